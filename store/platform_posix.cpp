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
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace store::platform {
namespace {

constexpr std::string_view kTempInfix = ".new-";
constexpr std::string_view kJournalSuffix = "-journal";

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

std::string randomSuffix() {
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return std::to_string(getpid());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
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

// Removes `path` unless its maker still holds the lock on `owner`.
void removeIfOwnerGone(const std::string& path, const std::string& owner) {
    int fd = open(owner.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            unlink(path.c_str());
        return;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        unlink(path.c_str());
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
    // A cleanup by another start may remove the file between its creation and our lock;
    // the identity check after locking catches that, and we try a fresh name. The file is
    // created like any other (mode 0666 less the umask), as it becomes the table itself.
    for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
        path_ = target + std::string(kTempInfix) + randomSuffix();
        int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return;
        if (flock(fd, LOCK_EX) == 0 && sameFile(fd, path_)) {
            fd_ = fd;
            return;
        }
        close(fd);
    }
}

LockedTempFile::~LockedTempFile() {
    if (fd_ >= 0)
        close(fd_);
}

bool LockedTempFile::sync() const {
    return fd_ >= 0 && fsync(fd_) == 0;
}

void LockedTempFile::remove() const {
    if (fd_ < 0)
        return;
    unlink(path_.c_str());
    unlink((path_ + std::string(kJournalSuffix)).c_str());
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
