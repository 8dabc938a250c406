#include "store/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

namespace store::platform {
namespace {

constexpr std::string_view kTempInfix = ".new-";
constexpr std::string_view kJournalSuffix = "-journal";
constexpr const char* kBuildName = "table";
constexpr const char* kBackupCopy = "backup";
constexpr int kLockPollMs = 50;
constexpr std::string_view kThroughDescriptor = "/proc/self/fd/";

std::string directoryOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool sameFile(int fd, const std::string& path) {
    struct stat byFd {};
    struct stat byName {};
    return fstat(fd, &byFd) == 0 && lstat(path.c_str(), &byName) == 0 && byFd.st_dev == byName.st_dev &&
           byFd.st_ino == byName.st_ino;
}

bool syncDirectory(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

bool isNoLinkError(int err) {
    return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK;
}

bool hasPrefix(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool hasSuffix(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Removes everything in the directory open as `dirFd`, then the directory `dir` (none when
// empty).
void removeDirectory(int dirFd, const std::string& dir) {
    int fd = dup(dirFd);
    DIR* d = fd < 0 ? nullptr : fdopendir(fd);
    if (d == nullptr) {
        if (fd >= 0)
            close(fd);
        return;
    }
    rewinddir(d); // the copy shares its position with `dirFd`, which an earlier pass moved
    std::vector<std::string> names;
    while (const dirent* entry = readdir(d))
        if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..")
            names.emplace_back(entry->d_name);
    for (const auto& name : names)
        unlinkat(dirFd, name.c_str(), 0);
    closedir(d);
    if (!dir.empty())
        rmdir(dir.c_str());
}

// Removes `path` unless its maker still holds the lock on `owner`. A private build directory
// is its own owner; one we may not open belongs to another user and stays.
void removeIfOwnerGone(const std::string& path, const std::string& owner) {
    int fd = open(owner.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            unlink(path.c_str());
        return;
    }
    struct stat st {};
    bool isDir = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        if (path != owner || !isDir)
            unlink(path.c_str()); // a journal beside a dead maker, or an old temporary file
        else if (st.st_uid == geteuid())
            removeDirectory(fd, path);
    }
    close(fd);
}

// SQLite follows every link in a file's name before it opens the file, /proc/self/fd/N too,
// and would so reach a private folder by its name again. Names through a descriptor are
// taken as they are; every other name as SQLite's own file system layer takes it.
sqlite3_vfs* g_sqliteFiles = nullptr;
sqlite3_vfs g_keepingDescriptorNames{};

int fullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    std::string_view given(name);
    if (!given.starts_with(kThroughDescriptor))
        return g_sqliteFiles->xFullPathname(g_sqliteFiles, name, size, out);
    if (given.size() >= static_cast<std::size_t>(size))
        return SQLITE_CANTOPEN;
    std::memcpy(out, name, given.size() + 1);
    return SQLITE_OK;
}

void keepDescriptorNamesInSqlite() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_sqliteFiles = sqlite3_vfs_find(nullptr);
        if (g_sqliteFiles == nullptr)
            return;
        g_keepingDescriptorNames = *g_sqliteFiles;
        g_keepingDescriptorNames.zName = "unix-private-folder";
        g_keepingDescriptorNames.xFullPathname = fullPathname;
        sqlite3_vfs_register(&g_keepingDescriptorNames, 1);
    });
}

// Whether the folder open as `fd` is one this user just made: a folder, this user's, 0700,
// and still at `name` (another user may have put something of theirs there meanwhile). In a
// setgid folder (the office group's) it inherits the setgid bit, which only gives what is made
// in it that group; with 0700 the group still reaches nothing.
bool isFreshPrivateFolder(int fd, const std::string& name) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 05777) == 0700 && sameFile(fd, name);
}

} // namespace

bool fileExists(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0)
        return true;
    return errno != ENOENT && errno != ENOTDIR;
}

std::optional<std::string> readPrefix(const std::string& path, std::size_t size, std::string* why) {
    auto fail = [why](std::string reason) {
        if (why != nullptr)
            *why = std::move(reason);
        return std::nullopt;
    };
    // Non-blocking, so that a FIFO standing in for the file cannot hang the open.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return fail(std::strerror(errno));
    std::string buf(size, '\0');
    struct stat st {};
    std::size_t got = 0;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    while (regular && got < size) {
        ssize_t n = read(fd, buf.data() + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    if (!regular)
        return fail(S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "Not a regular file");
    if (got < size)
        return fail("");
    return buf;
}

int cannotCreateError(const std::string& path) {
    return access(directoryOf(path).c_str(), W_OK | X_OK) != 0 ? errno : 0;
}

PrivateFolder::PrivateFolder(const std::string& prefix) {
    keepDescriptorNamesInSqlite();
    // A cleanup by another start may remove the folder between its creation and our lock, or
    // hold its lock while it removes it; the checks after locking catch the one, the
    // non-blocking lock the other, and we try a fresh name.
    error_ = EEXIST;
    for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt)
        if (!makeAndLock(prefix))
            return;
}

// False when no folder can be made, or the one just made cannot be locked at all (it is
// removed again); true when it is ours and locked, or when a fresh name may do.
bool PrivateFolder::makeAndLock(const std::string& prefix) {
    std::string name = prefix + "XXXXXX";
    if (mkdtemp(name.data()) == nullptr) {
        error_ = errno;
        return false;
    }
    int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    error_ = locked ? 0 : errno;
    if (locked && isFreshPrivateFolder(fd, name)) {
        fd_ = fd;
        name_ = name;
        return true;
    }
    if (fd >= 0)
        close(fd);
    if (locked || error_ == EWOULDBLOCK || error_ == ENOENT || error_ == ELOOP || error_ == ENOTDIR) {
        error_ = EEXIST;
        return true;
    }
    rmdir(name.c_str());
    return false;
}

PrivateFolder::~PrivateFolder() {
    remove();
    if (fd_ >= 0)
        close(fd_);
}

std::string PrivateFolder::path() const {
    return std::string(kThroughDescriptor) + std::to_string(fd_);
}

std::string PrivateFolder::pathOf(const std::string& entry) const {
    return path() + "/" + entry;
}

int PrivateFolder::open(const std::string& entry, int flags) const {
    return openat(fd_, entry.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool PrivateFolder::inPlace() const {
    return fd_ >= 0 && sameFile(fd_, name_);
}

PublishResult PrivateFolder::publish(const std::string& entry, const std::string& to) const {
    if (!inPlace())
        return PublishResult::Moved;
    std::string from = pathOf(entry);
    if (link(from.c_str(), to.c_str()) == 0) {
        unlinkat(fd_, entry.c_str(), 0);
    } else if (errno == EEXIST) {
        return PublishResult::TargetExists;
    } else if (!isNoLinkError(errno)) {
        return PublishResult::Failed;
    } else if (renameat2(fd_, entry.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        return errno == EEXIST ? PublishResult::TargetExists : PublishResult::Failed;
    }
    syncDirectory(directoryOf(to));
    return PublishResult::Published;
}

PublishResult PrivateFolder::replace(const std::string& entry, const std::string& to) const {
    if (!inPlace())
        return PublishResult::Moved;
    if (renameat(fd_, entry.c_str(), AT_FDCWD, to.c_str()) != 0)
        return PublishResult::Failed;
    syncDirectory(directoryOf(to));
    return PublishResult::Published;
}

void PrivateFolder::remove() const {
    if (fd_ >= 0)
        removeDirectory(fd_, inPlace() ? name_ : "");
}

LockedTempFile::LockedTempFile(const std::string& target) : folder_(target + std::string(kTempInfix)) {
    error_ = folder_.error();
    if (!folder_.valid())
        return;
    fd_ = folder_.open(kBuildName, O_RDWR | O_CREAT | O_EXCL);
    if (fd_ < 0) {
        error_ = errno;
        folder_.remove();
    }
}

LockedTempFile::~LockedTempFile() {
    if (fd_ >= 0)
        close(fd_);
}

std::string LockedTempFile::path() const {
    return folder_.pathOf(kBuildName);
}

std::string LockedTempFile::scratchPath(const std::string& name) const {
    return folder_.pathOf(name);
}

bool LockedTempFile::giveModeOf(const FileOwner* like) const {
    if (like == nullptr) {
        mode_t mask = umask(0);
        umask(mask);
        return fchmod(fd_, 0666 & ~mask) == 0;
    }
    mode_t mode = like->mode & 07777;
    if (fchown(fd_, like->uid, like->gid) != 0 && fchown(fd_, static_cast<uid_t>(-1), like->gid) != 0)
        mode &= 0700; // another group than the old one's: it gets nothing
    return fchmod(fd_, mode) == 0;
}

bool LockedTempFile::sync() const {
    return fd_ >= 0 && fsync(fd_) == 0;
}

void LockedTempFile::startWriting() const {
#ifdef SYNC_FILE_RANGE_WRITE
    if (fd_ >= 0)
        sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

PublishResult LockedTempFile::publish(const std::string& to) const {
    return folder_.publish(kBuildName, to);
}

namespace {

// A copy of the file `from` as `entry` of the folder, with its mode, written to the medium; false
// with errno set.
bool copyInto(const PrivateFolder& folder, const std::string& from, const char* entry) {
    int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    int out = in >= 0 ? folder.open(entry, O_WRONLY | O_CREAT | O_EXCL) : -1;
    struct stat st {};
    bool ok = out >= 0 && fstat(in, &st) == 0;
    std::vector<char> block(1 << 20);
    for (ssize_t n = 1; ok && n > 0;) {
        n = read(in, block.data(), block.size());
        for (ssize_t at = 0; ok && n > 0 && at < n;) {
            ssize_t written = write(out, block.data() + at, static_cast<std::size_t>(n - at));
            ok = written > 0;
            at += written;
        }
        ok = ok && n >= 0;
    }
    ok = ok && fchmod(out, st.st_mode & 07777) == 0 && fsync(out) == 0;
    int err = errno;
    if (in >= 0)
        close(in);
    if (out >= 0)
        close(out);
    errno = err;
    return ok;
}

// The old table kept under the name `backup`: a second name of the file itself, or, where the
// system lets no one but the file's owner give it one (protected hard links, a table another
// clerk or root published), a copy of it made in the private folder first. Moving the old file
// away instead would leave its readers without a table for a moment.
PublishResult keepBackup(const PrivateFolder& folder, const std::string& to, const std::string& backup) {
    if (link(to.c_str(), backup.c_str()) == 0)
        return PublishResult::Published;
    if (errno != EPERM)
        return errno == EEXIST ? PublishResult::TargetExists : PublishResult::Failed;
    if (!copyInto(folder, to, kBackupCopy) || link(folder.pathOf(kBackupCopy).c_str(), backup.c_str()) != 0)
        return errno == EEXIST ? PublishResult::TargetExists : PublishResult::Failed;
    return PublishResult::Published;
}

} // namespace

PublishResult LockedTempFile::replaceKeepingBackup(const std::string& to, const std::string& backup) const {
    if (!folder_.inPlace())
        return PublishResult::Moved;
    if (PublishResult kept = keepBackup(folder_, to, backup); kept != PublishResult::Published)
        return kept;
    PublishResult r = folder_.replace(kBuildName, to);
    if (r != PublishResult::Published)
        unlink(backup.c_str()); // the old table is still in place under its own name
    return r;
}

void LockedTempFile::remove() const {
    folder_.remove();
}

TableLock::TableLock(const std::string& path, int waitMs) {
    for (int waited = 0;; waited += kLockPollMs) {
        state_ = tryOnce(path);
        if (state_ != State::Busy || waited >= waitMs)
            return;
        usleep(kLockPollMs * 1000);
    }
}

TableLock::~TableLock() {
    if (fd_ >= 0)
        close(fd_);
}

TableLock::State TableLock::tryOnce(const std::string& path) {
    if (fd_ >= 0)
        close(fd_);
    fd_ = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    error_ = errno;
    if (fd_ < 0)
        return errno == ENOENT ? State::Absent : errno == ELOOP ? State::NotRegular : State::Failed;
    struct stat st {};
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
        return State::NotRegular;
    owner_ = {st.st_mode, st.st_uid, st.st_gid};
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        error_ = errno;
        return errno == EWOULDBLOCK ? State::Busy : State::Failed;
    }
    // The holder before us may have put a new file in its place: lock that one instead.
    return sameFile(fd_, path) ? State::Held : tryOnce(path);
}

void removeStaleTempFiles(const std::string& target, std::string_view infix) {
    std::string dir = directoryOf(target);
    std::string prefix = baseNameOf(target) + std::string(infix);
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(d))
        if (hasPrefix(entry->d_name, prefix))
            names.emplace_back(entry->d_name);
    closedir(d);
    for (const auto& name : names) {
        std::string owner =
            hasSuffix(name, kJournalSuffix) ? name.substr(0, name.size() - kJournalSuffix.size()) : name;
        removeIfOwnerGone(dir + "/" + name, dir + "/" + owner);
    }
}

unsigned usableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1U, std::thread::hardware_concurrency());
}

} // namespace store::platform
