#include "store/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace store::platform {
namespace {

constexpr std::string_view kTempInfix = ".new-";
constexpr std::string_view kJournalSuffix = "-journal";
constexpr const char* kBuildName = "table";
constexpr int kLockPollMs = 50;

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

// Removes everything in the directory open as `dirFd`, then the directory.
void removeDirectory(int dirFd, const std::string& dir) {
    int fd = dup(dirFd);
    DIR* d = fd < 0 ? nullptr : fdopendir(fd);
    if (d == nullptr) {
        if (fd >= 0)
            close(fd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(d))
        if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..")
            names.emplace_back(entry->d_name);
    for (const auto& name : names)
        unlinkat(dirFd, name.c_str(), 0);
    closedir(d);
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

std::string cannotCreateReason(const std::string& path) {
    if (access(directoryOf(path).c_str(), W_OK | X_OK) != 0)
        return std::strerror(errno);
    return {};
}

LockedTempFile::LockedTempFile(const std::string& target) {
    // A cleanup by another start may remove the directory between its creation and our lock,
    // or hold its lock while it removes it; the identity check after locking catches the one,
    // the non-blocking lock the other, and we try a fresh name.
    error_ = EEXIST;
    for (int attempt = 0; attempt < 8 && dirFd_ < 0; ++attempt) {
        std::string templ = target + std::string(kTempInfix) + "XXXXXX";
        if (mkdtemp(templ.data()) == nullptr) {
            error_ = errno;
            return;
        }
        dir_ = templ;
        if (!lockFreshDirectory())
            return;
    }
    if (dirFd_ < 0)
        return;
    path_ = dir_ + "/" + kBuildName;
    fd_ = openat(dirFd_, kBuildName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        error_ = errno;
        remove();
    }
}

// False when the directory just made cannot be locked at all (it is removed again); true when
// it is locked, or when another start took it and a fresh name may do.
bool LockedTempFile::lockFreshDirectory() {
    dirFd_ = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool locked = dirFd_ >= 0 && flock(dirFd_, LOCK_EX | LOCK_NB) == 0;
    error_ = locked ? 0 : errno;
    if (locked && sameFile(dirFd_, dir_))
        return true;
    if (dirFd_ >= 0)
        close(dirFd_);
    dirFd_ = -1;
    if (locked || error_ == EWOULDBLOCK || error_ == ENOENT) {
        error_ = EEXIST;
        return true;
    }
    rmdir(dir_.c_str());
    return false;
}

LockedTempFile::~LockedTempFile() {
    if (fd_ >= 0)
        close(fd_);
    if (dirFd_ >= 0)
        close(dirFd_);
}

std::string LockedTempFile::scratchPath(const std::string& name) const {
    return dir_ + "/" + name;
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

void LockedTempFile::remove() const {
    if (dirFd_ >= 0)
        removeDirectory(dirFd_, dir_);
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

PublishResult publishNoReplace(const std::string& from, const std::string& to) {
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
    } else if (errno == EEXIST) {
        return PublishResult::TargetExists;
    } else if (!isNoLinkError(errno)) {
        return PublishResult::Failed;
    } else if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        return errno == EEXIST ? PublishResult::TargetExists : PublishResult::Failed;
    }
    syncDirectory(directoryOf(to));
    return PublishResult::Published;
}

PublishResult replaceKeepingBackup(const std::string& from, const std::string& to,
                                   const std::string& backup) {
    if (link(to.c_str(), backup.c_str()) != 0)
        return errno == EEXIST ? PublishResult::TargetExists : PublishResult::Failed;
    if (rename(from.c_str(), to.c_str()) != 0) {
        unlink(backup.c_str()); // the old table is still in place under its own name
        return PublishResult::Failed;
    }
    syncDirectory(directoryOf(to));
    return PublishResult::Published;
}

void removeStaleTempFiles(const std::string& target) {
    std::string dir = directoryOf(target);
    std::string prefix = baseNameOf(target) + std::string(kTempInfix);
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

} // namespace store::platform
