#include "intake/roster_file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "i18n/i18n.h"
#include "intake/report.h"
#include "sheets/lookalike.h"
#include "sheets/workbook_reader.h"
#include "text/utf8.h"

namespace roster {
namespace {

volatile std::sig_atomic_t g_stop = 0;
constexpr int kStopPollMs = 100;

// Waits until `fd` has bytes (or its end, or an error for read() to tell), or a stop is asked.
bool readableUnlessStopped(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (g_stop == 0) {
        int ready = poll(&p, 1, kStopPollMs);
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return true;
    }
    return false;
}

// Opens a private file at `path` that loses its name at once: only the descriptor reaches it.
int openNameless(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        unlink(path.c_str());
    return fd;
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

void requestStop() {
    g_stop = 1;
}

bool stopRequested() {
    return g_stop != 0;
}

RosterFile::RosterFile(const std::string& path, const std::string& spoolPath,
                       intake::ProgressSink* progress) {
    int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC); // a FIFO waits for its writer
    if (fd < 0) {
        error_ = stopRequested() ? _("stopped by a signal; nothing was written")
                                 : because(_("cannot be read"), errno);
        return;
    }
    if (fstat(fd, &opened_) != 0 || S_ISDIR(opened_.st_mode)) {
        error_ = S_ISDIR(opened_.st_mode) ? _("is a directory, not a roster")
                                          : because(_("cannot be read"), errno);
        close(fd);
        return;
    }
    if (!S_ISREG(opened_.st_mode) && !spool(fd, spoolPath, progress))
        return;
    if (!takeKind(fd, spoolPath + "-utf-8"))
        return;
    file_ = fdopen(fd, "rb");
    if (file_ == nullptr) {
        error_ = because(_("cannot be read"), errno);
        close(fd);
    }
}

RosterFile::~RosterFile() {
    if (file_ != nullptr)
        std::fclose(file_);
}

// Copies a pipe into a private file, whose descriptor then stands for the roster in `from`.
// Stops at once when asked, and past kMaxPipedBytes.
bool RosterFile::spool(int from, const std::string& spoolPath, intake::ProgressSink* progress) {
    int to = openNameless(spoolPath);
    if (to < 0) {
        error_ = because(_("cannot be copied for reading"), errno);
        close(from);
        return false;
    }
    char buf[1 << 16];
    ssize_t n = 0;
    long long copied = 0;
    while (copied <= kMaxPipedBytes && readableUnlessStopped(from) &&
           ((n = read(from, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0 && (copied += n) <= kMaxPipedBytes) {
            if (!writeAll(to, buf, static_cast<std::size_t>(n)))
                break;
            if (progress != nullptr)
                progress->step(intake::Step::Copying, copied);
        }
    int err = errno;
    bool ended = n == 0 && !stopRequested() && copied <= kMaxPipedBytes;
    bool ok = ended && dup2(to, from) >= 0 && fstat(from, &opened_) == 0;
    close(to);
    if (!ok) {
        error_ = stopRequested() ? _("stopped by a signal; nothing was written")
                 : copied > kMaxPipedBytes
                     ? fill(_("brings more than {size} through a pipe, more than any roster: "
                              "save the roster as a file and name that file"),
                            {{"size", "1 GiB"}})
                     : because(_("cannot be copied for reading"), err);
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
        error_ = because(_("cannot be read"), errno);
        return std::nullopt;
    }
    return check.valid() ? "utf-8" : "gbk";
}

RosterKind kindOfRoster(std::string_view head) {
    if (hasWorkbookSignature(head) || markupKind(head))
        return RosterKind::Workbook;
    if (foreignFile(head))
        return RosterKind::Foreign;
    if (head.starts_with("\xFF\xFE"))
        return RosterKind::Utf16LittleEndian;
    if (head.starts_with("\xFE\xFF"))
        return RosterKind::Utf16BigEndian;
    return RosterKind::Text;
}

// A workbook is left to the workbook reader and a file of another kind refused, with what it
// is; UTF-16 text is replaced by its UTF-8 in a private file.
bool RosterFile::takeKind(int& fd, const std::string& utf8Path) {
    char buf[kSniffBytes];
    ssize_t n = pread(fd, buf, sizeof buf, 0);
    std::string_view head(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    RosterKind kind = kindOfRoster(head);
    if (kind == RosterKind::Text)
        return true;
    if (kind == RosterKind::Foreign) {
        error_ = *foreignFile(head);
        close(fd);
        return false;
    }
    if (kind == RosterKind::Workbook) {
        workbook_ = true; // read whole by the workbook reader, through this same descriptor
        return true;
    }
    return transcode(fd, kind == RosterKind::Utf16BigEndian, utf8Path);
}

namespace {

// Whole UTF-16 units of `pending` that can be turned into UTF-8 now: a high surrogate at the
// end waits for its pair in the next block.
std::size_t convertible(const std::string& pending, bool bigEndian) {
    std::size_t n = pending.size() & ~std::size_t{1};
    if (n < 2)
        return n;
    auto hi = static_cast<unsigned char>(pending[n - (bigEndian ? 2 : 1)]);
    return hi >= 0xD8 && hi <= 0xDB ? n - 2 : n;
}

} // namespace

// UTF-16 turned into UTF-8 block by block, into a file without a name: memory stays small
// whatever the file declares, and the file may be no larger than a pipe may bring.
bool RosterFile::transcode(int& fd, bool bigEndian, const std::string& utf8Path) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_size > kMaxPipedBytes) {
        error_ =
            fill(_("is Unicode text (UTF-16) of more than {limit} MiB, more than any roster needs: if it "
                   "is one, save it from the spreadsheet as CSV"),
                 {{"limit", std::to_string(kMaxPipedBytes >> 20)}});
        close(fd);
        return false;
    }
    int to = openNameless(utf8Path);
    int err = to < 0 ? errno : 0;
    bool damaged = false;
    std::string pending, head;
    char buf[1 << 16];
    ssize_t n = 0;
    for (off_t at = 2; to >= 0 && !damaged && err == 0;) {
        n = pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            err = errno;
        if (n <= 0)
            break;
        at += n;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t ready = convertible(pending, bigEndian);
        auto utf8 = text::utf16ToUtf8(std::string_view(pending).substr(0, ready), bigEndian);
        damaged = !utf8;
        if (utf8 && !writeAll(to, utf8->data(), utf8->size()))
            err = errno;
        if (utf8 && head.size() < kSniffBytes)
            head += utf8->substr(0, kSniffBytes - head.size());
        pending.erase(0, ready);
    }
    damaged = damaged || !pending.empty(); // an odd byte, or a high surrogate without its pair
    bool ok = to >= 0 && err == 0 && !damaged && dup2(to, fd) >= 0 && fstat(fd, &opened_) == 0;
    err = err != 0 ? err : errno;
    if (to >= 0)
        close(to);
    if (!ok) {
        error_ = n < 0     ? because(_("cannot be read"), err)
                 : damaged ? std::string(_("is Unicode text (UTF-16) that is damaged: save it from the "
                                           "spreadsheet again, as \"CSV UTF-8\" or \"Unicode text\""))
                           : because(_("cannot be copied for reading"), err);
        close(fd);
        return false;
    }
    transcodedFrom_ = bigEndian ? "utf-16be" : "utf-16le";
    workbook_ = markupKind(head).has_value(); // a web page saved as Unicode, now UTF-8
    return true;
}

char RosterFile::delimiter() {
    std::FILE* in = rewound();
    long tabs = 0, commas = 0, lines = 0;
    for (int c = 0; in != nullptr && lines < 10 && (c = std::fgetc(in)) != EOF;) {
        tabs += c == '\t';
        commas += c == ',';
        lines += c == '\n';
    }
    return tabs > commas ? '\t' : ',';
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
