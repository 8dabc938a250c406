#include "roster/roster_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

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

// A streaming UTF-8 check: valid sequences, no overlong forms, no surrogates.
class Utf8Check {
public:
    void feed(const unsigned char* p, std::size_t n) {
        for (std::size_t i = 0; i < n && valid_; ++i)
            step(p[i]);
    }
    bool valid() const { return valid_ && need_ == 0; }

private:
    void step(unsigned char b) {
        if (need_ > 0) {
            if ((b & 0xC0) != 0x80 || (lowLimit_ && b < lowLimit_) || (highLimit_ && b > highLimit_)) {
                valid_ = false;
                return;
            }
            lowLimit_ = highLimit_ = 0;
            --need_;
            return;
        }
        if (b < 0x80)
            return;
        if (b >= 0xC2 && b <= 0xDF)
            need_ = 1;
        else if (b >= 0xE0 && b <= 0xEF)
            need_ = 2, lowLimit_ = b == 0xE0 ? 0xA0 : 0, highLimit_ = b == 0xED ? 0x9F : 0;
        else if (b >= 0xF0 && b <= 0xF4)
            need_ = 3, lowLimit_ = b == 0xF0 ? 0x90 : 0, highLimit_ = b == 0xF4 ? 0x8F : 0;
        else
            valid_ = false;
    }
    int need_ = 0;
    unsigned char lowLimit_ = 0, highLimit_ = 0;
    bool valid_ = true;
};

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
    Utf8Check check;
    unsigned char buf[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        check.feed(buf, n);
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
