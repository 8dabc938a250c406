#pragma once
// SQLite's temporary files (the sort that builds an index, a temporary table) of one
// connection kept in a folder of the caller's choosing instead of the system's temporary
// folder: a table built in a private folder keeps its scratch data there too, so that a full
// or shared TMPDIR can neither stop the build nor see its data. SQLite's own ways are global
// to the process (sqlite3_temp_directory, not safe to set while other connections run) or
// read once at its first use (SQLITE_TMPDIR); a VFS of the connection's own is neither.

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

#include <sqlite3.h>

namespace store {

class TempFolderVfs {
public:
    /// Temporary files are made as `prefix` followed by a number, and unlinked as soon as
    /// they are open (SQLite's own rule for them), so that nothing of them outlives a kill.
    explicit TempFolderVfs(std::string prefix);
    /// Only once every connection opened through it is closed.
    ~TempFolderVfs();
    TempFolderVfs(const TempFolderVfs&) = delete;
    TempFolderVfs& operator=(const TempFolderVfs&) = delete;

    /// The name to open a connection with (sqlite3_open_v2's last argument); empty when the
    /// VFS could not be made, and the connection then keeps SQLite's own temporary folder.
    const std::string& name() const { return name_; }

private:
    static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags);

    // SQLite's VFS as it is, but for opening: its methods get this as their VFS and read its
    // pAppData, which therefore stays SQLite's own; the owner is found as what follows it.
    struct Shim {
        sqlite3_vfs vfs;
        TempFolderVfs* owner;
    };

    std::string prefix_, name_;
    Shim shim_{};
    sqlite3_vfs* real_ = nullptr;
    std::mutex mutex_;
    std::deque<std::string> names_; // SQLite keeps a file's name for as long as the file is open
    std::atomic<long> next_ = 0;
};

} // namespace store
