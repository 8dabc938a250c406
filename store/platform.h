#pragma once
// The few file-system calls the store needs beyond SQLite, kept in one file so that a port
// to another system replaces only platform_posix.cpp. Calls that fail leave errno set, so
// that a caller can say why.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace store::platform {

/// True when anything (file, directory, link, even a dangling one) stands at `path`.
bool fileExists(const std::string& path);

/// The first `size` bytes of a regular file, or nothing (missing, not regular, shorter).
/// Then `why` (when given) gets the reason: the system's message, or empty for a shorter file.
std::optional<std::string> readPrefix(const std::string& path, std::size_t size, std::string* why = nullptr);

/// Why no file can be made at `path` (the system's error number), or 0 when nothing stops it.
int cannotCreateError(const std::string& path);

/// The processor cores this process may run on (fewer than the machine has under taskset or
/// a container's limit); at least 1.
unsigned usableCores();

/// Who may read a file: its permission bits, owner and group.
struct FileOwner {
    unsigned mode = 0;
    unsigned uid = 0, gid = 0;
};

enum class PublishResult {
    Published,
    TargetExists,
    Moved, ///< the private folder's name no longer leads to it: someone moved it away
    Failed,
};

/// A folder only this user may enter (mode 0700), made under a fresh name `<prefix>XXXXXX`,
/// held open and locked for as long as this object lives, then removed with everything in it.
/// What is inside is reached only through the open folder, never by the folder's name again:
/// another user who may write the folder around it can rename it away and put a link in its
/// place, and would then choose where that name leads. A library that insists on a name gets
/// one through /proc/self/fd, which leads to this folder whatever it is called now (SQLite
/// takes such a name as it is given). Before a file leaves the folder for its final name, the
/// folder's name must still lead to it.
class PrivateFolder {
public:
    explicit PrivateFolder(const std::string& prefix);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool valid() const { return fd_ >= 0; }
    /// errno of the step that failed when not valid().
    int error() const { return error_; }
    /// The folder's name as it was made, for messages.
    const std::string& name() const { return name_; }
    /// A name for the folder that leads to it through the open descriptor.
    std::string path() const;
    /// A name for `entry` in the folder that leads there through the open descriptor.
    std::string pathOf(const std::string& entry) const;
    /// Opens `entry` (never through a link; a new one is 0600), or -1 with errno set.
    int open(const std::string& entry, int flags) const;
    /// True while the folder's name still leads to this folder.
    bool inPlace() const;
    /// Gives `entry` the name `to` unless something already stands there, then syncs the
    /// folder of `to`. Never replaces an existing `to`.
    PublishResult publish(const std::string& entry, const std::string& to) const;
    /// Gives `entry` the name `to` in place of the file there, then syncs the folder of `to`
    /// (Published even when that sync fails).
    PublishResult replace(const std::string& entry, const std::string& to) const;
    /// Removes everything in the folder, and the folder where its name still leads to it.
    void remove() const;

private:
    bool makeAndLock(const std::string& prefix);
    std::string name_;
    int fd_ = -1;
    int error_ = 0;
};

/// A new, empty file in a private folder beside `target` (`<target>.new-XXXXXX`), on the
/// target's file system, so that the file can be given the target's name in one step. The
/// lock on the folder tells other starts it is no leftover; no other user can read, lock or
/// plant anything in it (such as a journal that SQLite would play into the table).
class LockedTempFile {
public:
    explicit LockedTempFile(const std::string& target);
    ~LockedTempFile();
    LockedTempFile(const LockedTempFile&) = delete;
    LockedTempFile& operator=(const LockedTempFile&) = delete;

    bool valid() const { return fd_ >= 0; }
    /// errno of the step that failed when not valid().
    int error() const { return error_; }
    /// The file, through the folder's descriptor (see PrivateFolder); mode 0600 until giveModeOf().
    std::string path() const;
    /// Another name in the private folder, for scratch data of the same build.
    std::string scratchPath(const std::string& name) const;
    /// Gives the file the mode, owner and group of `like`; without `like`, the mode any new
    /// file gets (0666 less the umask). Where the owner cannot be given, no one but the
    /// owner may read it.
    bool giveModeOf(const FileOwner* like) const;
    /// Flushes the file's data to the medium.
    bool sync() const;
    /// Starts writing what the file holds so far to the medium, without waiting, so that the
    /// sync() at the end has less left to wait for; a hint where the system has no such call.
    void startWriting() const;
    /// Gives the file the name `to` unless something already stands there; see
    /// PrivateFolder::publish.
    PublishResult publish(const std::string& to) const;
    /// Gives the file the name `to` in place of the file there, whose contents stay reachable
    /// under the new name `backup` (which must not exist yet), then syncs the folder. Readers
    /// that still have the old file open keep reading the old contents.
    PublishResult replaceKeepingBackup(const std::string& to, const std::string& backup) const;
    /// Removes the private folder and everything in it.
    void remove() const;

private:
    PrivateFolder folder_;
    int fd_ = -1;
    int error_ = 0;
};

/// An existing table held for replacing: an exclusive lock on the file itself, so that one
/// replacement at a time runs per table, from the check of what stands there to the rename.
class TableLock {
public:
    enum class State { Held, Absent, NotRegular, Busy, Failed };
    /// Waits up to `waitMs` for another holder to let go. A symbolic link is NotRegular.
    TableLock(const std::string& path, int waitMs);
    ~TableLock();
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

    State state() const { return state_; }
    int error() const { return error_; }
    const FileOwner& owner() const { return owner_; }

private:
    State tryOnce(const std::string& path);
    int fd_ = -1;
    State state_ = State::Failed;
    int error_ = 0;
    FileOwner owner_;
};

/// Removes temporary files and directories of `target` (`<target><infix>XXXXXX`, see
/// LockedTempFile) whose maker is gone: a crash or a power loss leaves them behind. Those of
/// other users, and those still locked, stay.
void removeStaleTempFiles(const std::string& target, std::string_view infix = ".new-");

} // namespace store::platform
