#pragma once
// The few file-system calls the store needs beyond SQLite, kept in one file so that a port
// to another system replaces only platform_posix.cpp. Calls that fail leave errno set, so
// that a caller can say why.

#include <cstddef>
#include <optional>
#include <string>

namespace store::platform {

/// True when anything (file, directory, link, even a dangling one) stands at `path`.
bool fileExists(const std::string& path);

/// The first `size` bytes of a regular file, or nothing (missing, not regular, shorter).
/// Then `why` (when given) gets the reason: the system's message, or empty for a shorter file.
std::optional<std::string> readPrefix(const std::string& path, std::size_t size, std::string* why = nullptr);

/// Why no file can be made at `path` (the system's reason), or empty when nothing stops it.
std::string cannotCreateReason(const std::string& path);

/// Who may read a file: its permission bits, owner and group.
struct FileOwner {
    unsigned mode = 0;
    unsigned uid = 0, gid = 0;
};

/// A new, empty file in a private directory beside `target`: the directory
/// `<target>.new-XXXXXX` is made 0700 and locked for as long as this object lives, so that
/// no other process takes it for a leftover, and no other user can read, lock or plant
/// anything in it (such as a journal that SQLite would play into the table). It is on the
/// target's filesystem, so the file can be given the target's name in one step.
class LockedTempFile {
public:
    explicit LockedTempFile(const std::string& target);
    ~LockedTempFile();
    LockedTempFile(const LockedTempFile&) = delete;
    LockedTempFile& operator=(const LockedTempFile&) = delete;

    bool valid() const { return fd_ >= 0; }
    /// errno of the step that failed when not valid().
    int error() const { return error_; }
    /// The file, mode 0600 until giveModeOf().
    const std::string& path() const { return path_; }
    /// Another name in the private directory, for scratch data of the same build.
    std::string scratchPath(const std::string& name) const;
    /// Gives the file the mode, owner and group of `like`; without `like`, the mode any new
    /// file gets (0666 less the umask). Where the owner cannot be given, no one but the
    /// owner may read it.
    bool giveModeOf(const FileOwner* like) const;
    /// Flushes the file's data to the medium.
    bool sync() const;
    /// Removes the private directory and everything in it.
    void remove() const;

private:
    bool lockFreshDirectory();
    std::string dir_, path_;
    int dirFd_ = -1, fd_ = -1;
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

enum class PublishResult { Published, TargetExists, Failed };

/// Gives `from` the name `to` unless something already stands at `to`, then removes the name
/// `from` and syncs the directory. Never replaces an existing `to`.
PublishResult publishNoReplace(const std::string& from, const std::string& to);

/// Gives `from` the name `to` in place of the file there, whose contents stay reachable under
/// the new name `backup` (which must not exist yet), then syncs the directory. Readers that
/// still have the old file open keep reading the old contents.
PublishResult replaceKeepingBackup(const std::string& from, const std::string& to, const std::string& backup);

/// Removes temporary files and directories of `target` (see LockedTempFile) whose maker is
/// gone; those of other users, and those still locked, stay.
void removeStaleTempFiles(const std::string& target);

} // namespace store::platform
