#include "roster/roster_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "text/utf8.h"

namespace roster {
namespace {

std::string because(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

bool writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w, n -= static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace

RosterFile::RosterFile(const std::string& path, const std::string& spoolPath) {
    int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error_ = because("cannot be read", errno);
        return;
    }
    if (fstat(fd, &opened_) != 0 || S_ISDIR(opened_.st_mode)) {
        error_ = S_ISDIR(opened_.st_mode) ? "is a directory, not a roster" : because("cannot be read", errno);
        close(fd);
        return;
    }
    if (!S_ISREG(opened_.st_mode) && !spool(fd, spoolPath))
        return;
    file_ = fdopen(fd, "rb");
    if (file_ == nullptr) {
        error_ = because("cannot be read", errno);
        close(fd);
    }
}

RosterFile::~RosterFile() {
    if (file_ != nullptr)
        std::fclose(file_);
}

// Copies a pipe into a private file, whose descriptor then stands for the roster in `from`.
bool RosterFile::spool(int from, const std::string& spoolPath) {
    int to = open(spoolPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (to < 0) {
        error_ = because("cannot be copied for reading", errno);
        close(from);
        return false;
    }
    char buf[1 << 16];
    ssize_t n = 0;
    while ((n = read(from, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0 && !writeAll(to, buf, static_cast<std::size_t>(n)))
            break;
    int err = errno;
    bool ok = n == 0 && dup2(to, from) >= 0 && fstat(from, &opened_) == 0;
    close(to);
    if (!ok) {
        error_ = because("cannot be copied for reading", err);
        close(from);
    }
    return ok;
}

std::optional<std::string> RosterFile::detectEncoding() {
    std::FILE* in = rewound();
    if (in == nullptr)
        return std::nullopt;
    text::Utf8Check check;
    char buf[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        check.feed(std::string_view(buf, n));
    if (std::ferror(in)) {
        error_ = because("cannot be read", errno);
        return std::nullopt;
    }
    return check.valid() ? "utf-8" : "gbk";
}

std::FILE* RosterFile::rewound() {
    if (file_ == nullptr || std::fseek(file_, 0, SEEK_SET) != 0)
        return nullptr;
    return file_;
}

bool RosterFile::unchanged() const {
    struct stat now {};
    return file_ != nullptr && fstat(fileno(file_), &now) == 0 && now.st_size == opened_.st_size &&
           now.st_mtim.tv_sec == opened_.st_mtim.tv_sec && now.st_mtim.tv_nsec == opened_.st_mtim.tv_nsec;
}

} // namespace roster
