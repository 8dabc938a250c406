#include "sheets/sandbox.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <libintl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "i18n/i18n.h"
#include "i18n/printable.h"
#include "sheets/xml_chunks.h"

#if defined(__SANITIZE_ADDRESS__)
#define APART_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define APART_UNDER_ASAN 1
#endif
#endif

namespace roster {
namespace {

// The child's exit codes beyond 0 (a sheet or a reason was sent).
// 88: the program was started with arguments it does not know.
constexpr int kOutOfMemory = 86, kNoFilter = 87, kBadCall = 88;
// The result pipe's size, and what each side writes or reads of it at once: larger pieces
// gain nothing once the pipe holds many of them, and would stand in both processes' memory.
constexpr int kPipeBytes = 1 << 20;
constexpr std::size_t kPieceBytes = 1u << 16;

// What the child sends: records of a tag byte and their fields, integers little-endian.
// A sheet starts with its name and a byte of flags; its note and cells follow.
enum Tag : char { kName = 'N', kNote = 'T', kCell = 'C', kProgress = 'P', kDone = 'D', kRefused = 'E' };
enum Flag : unsigned char { kHidden = 1, kChosen = 2 };

class Writer {
public:
    explicit Writer(int fd) : fd_(fd), buffer_(2 * kPieceBytes) {}
    void byte(char c) { put(&c, 1); }
    void u32(std::uint32_t v) {
        char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
        put(b, 4);
    }
    void text(const std::string& s) {
        u32(static_cast<std::uint32_t>(s.size()));
        put(s.data(), s.size());
    }
    /// A cell's record: written whole where it goes in the buffer when it is short, as nearly
    /// every cell's is, rather than field by field.
    void cell(std::uint32_t row, const Cell& cell) {
        constexpr std::size_t kFixed = 1 + 4 + 4 + 1 + 3 * 4;
        std::size_t size = kFixed + cell.text.size() + cell.formula.size() + cell.shown.size();
        if (size > kPieceBytes) {
            byte(kCell), u32(row), u32(static_cast<std::uint32_t>(cell.column));
            byte(static_cast<char>(cell.type)), text(cell.text), text(cell.formula), text(cell.shown);
            return;
        }
        char* at = buffer_.data() + used_;
        *at++ = kCell;
        at = le32(at, row);
        at = le32(at, static_cast<std::uint32_t>(cell.column));
        *at++ = static_cast<char>(cell.type);
        for (const std::string* s : {&cell.text, &cell.formula, &cell.shown}) {
            at = le32(at, static_cast<std::uint32_t>(s->size()));
            std::memcpy(at, s->data(), s->size());
            at += s->size();
        }
        wrote(size);
    }
    void flush() {
        for (std::size_t at = 0; at < used_;) {
            ssize_t n = ::write(fd_, buffer_.data() + at, used_ - at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                _exit(1);
            at += static_cast<std::size_t>(n);
        }
        used_ = 0;
    }

private:
    static char* le32(char* at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            *at++ = static_cast<char>(v >> (8 * k));
        return at;
    }
    // Below kPieceBytes are held between writes, so that a record of up to kPieceBytes always
    // fits behind them.
    void wrote(std::size_t n) {
        used_ += n;
        if (used_ >= kPieceBytes)
            flush();
    }
    void put(const char* p, std::size_t n) {
        while (n > 0) {
            std::size_t piece = std::min(n, kPieceBytes);
            std::memcpy(buffer_.data() + used_, p, piece);
            wrote(piece);
            p += piece, n -= piece;
        }
    }
    int fd_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

// The records of each sheet and row, written as the reader hands them on.
class PipeStream : public SheetStream {
public:
    explicit PipeStream(Writer& out) : out_(out) {}
    void sheet(Sheet header) override {
        out_.byte(kName);
        out_.text(header.name);
        out_.byte(static_cast<char>((header.hidden ? kHidden : 0) | (header.chosen ? kChosen : 0)));
        if (!header.note.empty()) {
            out_.byte(kNote);
            out_.text(header.note);
        }
        for (auto& row : header.rows)
            PipeStream::row(std::move(row));
    }
    void progress(std::uint64_t done, std::uint64_t total) override {
        while (total > 0xFFFFFFFFu) // the share is what counts
            done >>= 1, total >>= 1;
        out_.byte(kProgress);
        out_.u32(static_cast<std::uint32_t>(std::min(done, total)));
        out_.u32(static_cast<std::uint32_t>(total));
    }
    void row(SheetRow row) override { PipeStream::lendRow(row); }
    void lendRow(SheetRow& row) override {
        for (const auto& cell : row.cells)
            out_.cell(static_cast<std::uint32_t>(row.number), cell);
    }

private:
    Writer& out_;
};

void finish(Writer& out, bool read, const std::string& error) {
    if (read) {
        out.byte(kDone);
    } else {
        out.byte(kRefused);
        out.text(error);
    }
    out.flush();
}

// The parent's reading of what the child sent, as strict as the reading of a file: records
// complete, rows rising, columns rising within a row, cells only in a sheet that was read,
// every bound of a sheet kept for each. Each row is handed on once the next one starts.
class Reader {
public:
    Reader(SheetStream& out, std::size_t sheetLimit) : out_(out), sheetLimit_(sheetLimit) {}
    /// Takes the complete records at the front of `bytes`; false when one is malformed.
    bool take(std::string& bytes) {
        std::size_t at = 0;
        while (at < bytes.size() && !ended()) {
            std::size_t next = at;
            bool complete = true;
            if (!record(bytes, next, complete))
                return false;
            if (!complete)
                break;
            sheetBytes_ += next - at; // a sheet's name starts its count again
            if (sheetBytes_ > sheetLimit_)
                return sheetTooLarge = true, false;
            at = next;
        }
        bytes.erase(0, at);
        return !ended() || bytes.empty();
    }
    bool ended() const { return done || refused; }
    bool done = false, refused = false, sheetTooLarge = false;
    std::string reason;

private:
    static bool u32(const std::string& b, std::size_t& at, std::uint32_t& v, bool& complete) {
        if (at + 4 > b.size())
            return complete = false, true;
        v = 0;
        for (int k = 3; k >= 0; --k)
            v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(k)]);
        at += 4;
        return true;
    }
    static bool text(const std::string& b, std::size_t& at, std::string& s, bool& complete,
                     std::size_t limit) {
        std::uint32_t n = 0;
        if (!u32(b, at, n, complete) || !complete)
            return true;
        if (n > limit)
            return false;
        if (at + n > b.size())
            return complete = false, true;
        s.assign(b, at, n);
        at += n;
        return true;
    }
    bool record(const std::string& b, std::size_t& at, bool& complete) {
        char tag = b[at++];
        if (tag == kDone)
            return handOnRow(), done = true;
        if (tag == kRefused) // before any sheet, or after some when the reader failed past them
            return text(b, at, reason, complete, 1 << 20) && (refused = complete, true);
        if (tag == kName)
            return name(b, at, complete);
        if (tag == kProgress)
            return progress(b, at, complete);
        if (tag == kNote) // at most one a sheet, after its name
            return sheets_ > 0 && !headerSent_ && header_.note.empty() &&
                   text(b, at, header_.note, complete, bounds::kCellTextBytes);
        return tag == kCell && sheets_ > 0 && header_.chosen && cell(b, at, complete);
    }
    bool name(const std::string& b, std::size_t& at, bool& complete) {
        Sheet sheet;
        if (!text(b, at, sheet.name, complete, bounds::kCellTextBytes) || !complete)
            return !complete;
        if (at >= b.size())
            return complete = false, true;
        auto flags = static_cast<unsigned char>(b[at++]);
        if ((flags & ~(kHidden | kChosen)) != 0 || sheets_ >= kMaxApartSheets)
            return false;
        handOnRow();
        sheet.hidden = (flags & kHidden) != 0;
        sheet.chosen = (flags & kChosen) != 0;
        header_ = std::move(sheet);
        headerSent_ = false, row_.number = 0, used_ = 0;
        ++sheets_;
        cells_ = 0, textBytes_ = 0, sheetBytes_ = 0;
        return true;
    }
    bool progress(const std::string& b, std::size_t& at, bool& complete) {
        std::uint32_t done = 0, total = 0;
        if (!u32(b, at, done, complete) || !u32(b, at, total, complete) || !complete)
            return true;
        out_.progress(done, total);
        return true;
    }
    bool cell(const std::string& b, std::size_t& at, bool& complete) {
        std::uint32_t row = 0, column = 0;
        Cell& c = cell_;
        if (!u32(b, at, row, complete) || !u32(b, at, column, complete) || !complete)
            return true;
        if (at >= b.size())
            return complete = false, true;
        auto type = static_cast<unsigned char>(b[at++]);
        for (std::string* field : {&c.text, &c.formula, &c.shown})
            if (!text(b, at, *field, complete, bounds::kCellTextBytes) || !complete)
                return !complete;
        if (type > static_cast<unsigned char>(CellType::Error) || row < 1 || row > 1048576 ||
            column >= 16384 || ++cells_ > bounds::kSheetCells ||
            (textBytes_ += c.text.size() + c.formula.size() + c.shown.size()) > bounds::kSheetTextBytes)
            return false;
        c.type = static_cast<CellType>(type);
        c.column = column;
        if (row_.number < static_cast<long>(row)) {
            handOnRow();
            row_.number = static_cast<long>(row);
        } else if (row_.number != static_cast<long>(row) ||
                   (used_ > 0 && row_.cells[used_ - 1].column >= column)) {
            return false;
        }
        // Swapped into the row's next place, whose texts are overwritten by the next cell read:
        // the texts' room goes round between the rows lent and this reader.
        if (used_ == row_.cells.size())
            row_.cells.emplace_back();
        std::swap(row_.cells[used_++], c);
        return true;
    }
    // The sheet begun last, once, and its row read last.
    void handOnRow() {
        if (sheets_ == 0)
            return;
        if (!headerSent_)
            out_.sheet(std::move(header_)), headerSent_ = true;
        if (used_ > 0) {
            row_.cells.resize(used_);
            out_.lendRow(row_);
        }
        used_ = 0;
    }
    SheetStream& out_;
    Sheet header_;
    // The row being read: its first used_ cells; the places after them hold texts to reuse.
    SheetRow row_{0, {}};
    std::size_t used_ = 0;
    Cell cell_; // the cell being read
    bool headerSent_ = true;
    std::size_t sheetLimit_, sheets_ = 0, cells_ = 0, textBytes_ = 0, sheetBytes_ = 0;
};

// The flags the C library starts a thread with, and no other: the thread shares this process's
// memory, files and signal handlers and is counted in it (its memory, its processor time, and a
// SIGKILL ends it with the rest). Without CLONE_THREAD, or with any flag more (a namespace, a
// vfork), clone would make another process, and fails.
constexpr std::uint32_t kThreadFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SYSVSEM | CLONE_SIGHAND |
                                       CLONE_THREAD | CLONE_SETTLS | CLONE_PARENT_SETTID |
                                       CLONE_CHILD_CLEARTID;

// clone(flags, ...): only as a thread is started. The kernel takes the flags' low 32 bits alone.
// clone3 keeps its flags in memory, out of the filter's sight: it fails as a kernel without it
// would, and the C library then starts its threads with clone.
// A thread's own attributes (pthread_getattr_np, which AddressSanitizer asks for each new
// thread's stack) ask for its processor affinity too, and go without it on a kernel that has none.
void allowThreads(std::vector<sock_filter>& f, std::uint32_t deny) {
    for (std::uint32_t nr : {SYS_clone3, SYS_sched_getaffinity}) {
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1));
        f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
    }
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 4));
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kThreadFlags, 0, 1));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, deny));
}

// The filter: reading, writing to what is open already, memory, the clock, threads of its own,
// ending itself, and opening files for reading (FreeXL opens its input by name, iconv its
// tables). Everything else (opening for writing, sockets, new processes, exec, ptrace, ...)
// fails with EPERM; so does making a file in memory, whose pages the watch of its resident
// memory would not see.
bool installFilter() {
    constexpr std::uint32_t kAllowed[] = {
        SYS_read,
        SYS_pread64,
        SYS_readv,
        SYS_write,
        SYS_writev,
        SYS_close,
        SYS_fstat,
        SYS_newfstatat,
        SYS_lseek,
        SYS_mmap,
        SYS_munmap,
        SYS_mremap,
        SYS_brk,
        SYS_madvise,
        SYS_mprotect,
        SYS_rt_sigreturn,
        SYS_rt_sigprocmask,
        SYS_rt_sigaction,
        SYS_sigaltstack,
        SYS_futex,
        SYS_exit,
        SYS_exit_group,
        SYS_getpid,
        SYS_gettid,
        SYS_tgkill,
        SYS_clock_gettime,
        SYS_gettimeofday,
        SYS_getrandom,
        SYS_sched_yield,
        SYS_fcntl,
        // A new thread registers its own restartable sequences (the C library ends the process
        // when it cannot) and its list of robust locks.
        SYS_rseq,
        SYS_set_robust_list,
        // The sanitizers test whether memory may be read by writing it into a pipe of their own.
        SYS_pipe,
        SYS_pipe2,
    };
    constexpr std::uint32_t kWriting = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_TMPFILE;
    const std::uint32_t kDeny = SECCOMP_RET_ERRNO | EPERM;
    std::vector<sock_filter> f = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (std::uint32_t nr : kAllowed) {
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1));
        f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    allowThreads(f, kDeny);
    // openat(dir, name, flags): only without a flag that writes or creates.
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 4));
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])));
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kWriting, 1, 0));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, kDeny));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, kDeny));
    sock_fprog program{static_cast<unsigned short>(f.size()), f.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

void limit(int resource, rlim_t value) {
    rlimit r{value, value};
    ::setrlimit(resource, &r);
}

#ifndef APART_UNDER_ASAN
// The address space this process has mapped.
std::size_t virtualBytes() {
    unsigned long size = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "re")) {
        if (std::fscanf(f, "%lu", &size) != 1)
            size = 0;
        std::fclose(f);
    }
    return size * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}
#endif

std::size_t residentBytes(pid_t pid) {
    char path[64], text[128] = {};
    std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    unsigned long size = 0, resident = 0;
    if (n <= 0 || std::sscanf(text, "%lu %lu", &size, &resident) != 2)
        return 0;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The time the child has spent ready to run while other work had the processors, from the
// scheduler's own accounting (zero when it cannot be read).
std::chrono::nanoseconds waitedForProcessor(pid_t pid) {
    char path[64], text[128] = {};
    std::snprintf(path, sizeof path, "/proc/%d/schedstat", static_cast<int>(pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    unsigned long long ran = 0, waited = 0;
    if (n <= 0 || std::sscanf(text, "%llu %llu", &ran, &waited) != 2)
        return {};
    return std::chrono::nanoseconds(waited);
}

// The child's time on the wall clock, counting only what is its own: not the parent's handling
// of the rows it sent (the child may wait for the pipe meanwhile), nor the child's waiting for a
// processor on a loaded machine. A child that sleeps or waits for what never comes uses it up; its
// processor time is the kernel's to bound.
class OwnTime {
public:
    explicit OwnTime(pid_t pid) : pid_(pid), queued_(waitedForProcessor(pid)) {}
    /// Waits up to 50 ms for the child to send something.
    int poll(pollfd& p) {
        auto start = std::chrono::steady_clock::now();
        int ready = ::poll(&p, 1, 50);
        waited_ += std::chrono::steady_clock::now() - start;
        return ready;
    }
    std::chrono::nanoseconds used() const { return waited_ - (waitedForProcessor(pid_) - queued_); }

private:
    pid_t pid_;
    std::chrono::nanoseconds queued_, waited_{};
};

enum class End { Exited, Stopped, Memory, Time, SheetTooMuch, TooMuch };

std::chrono::nanoseconds wallBound(const ApartLimits& limits) {
    return std::chrono::seconds(limits.wallSeconds != 0 ? limits.wallSeconds : 4 * limits.cpuSeconds + 10);
}

// Reads the child's records until it ends; kills it on a stop, past its memory, its time, or
// what it may send.
End collect(pid_t pid, int in, const ApartLimits& limits, const std::function<bool()>& stopped,
            Reader& reader, bool& malformed) {
    const std::chrono::nanoseconds bound = wallBound(limits);
    OwnTime time(pid);
    std::string pending;
    std::size_t received = 0;
    std::vector<char> buffer(kPieceBytes);
    for (;;) {
        if (stopped && stopped())
            return End::Stopped;
        if (residentBytes(pid) > limits.memory)
            return End::Memory;
        if (time.used() > bound)
            return End::Time;
        pollfd p{in, POLLIN, 0};
        if (time.poll(p) <= 0)
            continue;
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return End::Exited;
        received += static_cast<std::size_t>(n);
        if (received > limits.totalResultBytes)
            return End::TooMuch;
        pending.append(buffer.data(), static_cast<std::size_t>(n));
        if (!malformed && !reader.take(pending))
            malformed = true;
        if (reader.sheetTooLarge)
            return End::SheetTooMuch;
    }
}

std::string damaged(const std::string& reason) {
    return fill(
        _("is damaged: reading it failed in the workbook reader ({reason}); open it in the spreadsheet "
          "program and save it again, or save the roster as CSV"),
        {{"reason", reason}});
}

// The reason for a child that did not hand back a sheet or its reason.
std::string deathReason(int status, const ApartLimits& limits) {
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)
        return fill(_("it took more than {seconds} seconds of processor time"),
                    {{"seconds", std::to_string(limits.cpuSeconds)}});
    if (WIFSIGNALED(status))
        return fill(_("it ended on signal {signal}, {name}"),
                    {{"signal", std::to_string(WTERMSIG(status))}, {"name", ::strsignal(WTERMSIG(status))}});
    if (WIFEXITED(status) && WEXITSTATUS(status) == kOutOfMemory)
        return fill(_("it needed more than {limit} MiB of memory"),
                    {{"limit", std::to_string(limits.memory / bounds::kMiB)}});
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoFilter)
        return _("the reader could not be shut off from the system (seccomp)");
    return fill(_("it ended with exit status {code}"), {{"code", std::to_string(WEXITSTATUS(status))}});
}

std::string endReason(End end, bool malformed, int status, const ApartLimits& limits) {
    switch (end) {
    case End::Stopped:
        return _("was not read to the end: reading it was stopped");
    case End::Memory:
        return damaged(fill(_("it needed more than {limit} MiB of memory"),
                            {{"limit", std::to_string(limits.memory / bounds::kMiB)}}));
    case End::Time:
        return damaged(_("it took too long"));
    case End::SheetTooMuch:
        return damaged(_("it gave more cells than a sheet may hold"));
    case End::TooMuch:
        return damaged(fill(_("it gave more than {limit} MiB of cells in all its sheets together"),
                            {{"limit", std::to_string(limits.totalResultBytes / bounds::kMiB)}}));
    default:
        return damaged(malformed ? _("it gave cells that no sheet holds") : deathReason(status, limits));
    }
}

// The child's descriptors: each at a number of its own, known to both sides; nothing else of
// this process's open files reaches it.
constexpr int kWorkbookFd = 3; // the workbook's bytes, sealed
constexpr int kResultsFd = 4;  // the pipe the records go back through
constexpr int kScratchFd = 5;  // the scratch file, when there is one (ApartLimits::scratchFd)
constexpr int kProgramFd = 6;  // the program itself, started through /proc; it closes it first
constexpr int kFirstUnhanded = 7;

struct Handed {
    int fd; // here
    int as; // in the child
};

// Every descriptor the child gets: standard input, output and error on /dev/null (what the
// libraries print reaches no terminal, and no stray write reaches the results), the workbook
// the result pipe, the scratch file when there is one, and the program to start (opened and
// checked before, so that a rename meanwhile cannot swap it; the child closes it first).
std::vector<Handed> handOver(int nothing, int workbook, int results, int scratch, int program) {
    std::vector<Handed> handed = {
        {nothing, 0}, {nothing, 1}, {nothing, 2}, {workbook, kWorkbookFd}, {results, kResultsFd}};
    if (scratch >= 0)
        handed.push_back({scratch, kScratchFd});
    handed.push_back({program, kProgramFd});
    return handed;
}

// The child's whole environment: the locale and the message catalogue, so that its reasons are
// in the user's language, and under the sanitizers their options. Nothing else of the caller's
// (LD_PRELOAD, LD_LIBRARY_PATH, HOME, ...) reaches the program that reads a hostile file.
std::vector<std::string> childEnvironment() {
    std::vector<std::string> env;
    for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES"})
        if (const char* value = std::getenv(name))
            env.push_back(std::string(name) + "=" + value);
#ifdef APART_UNDER_ASAN
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            env.push_back(std::string(name) + "=" + value);
#endif
    // The reader program lives in another folder than the tools; it is told where their
    // catalogue is.
    if (const char* folder = ::bindtextdomain(kTextDomain, nullptr))
        env.push_back(std::string("APPLICANT_LOCALEDIR=") + folder);
    return env;
}

std::vector<std::string> childArguments(const std::string& program, const ApartCall& call,
                                        const ApartLimits& limits) {
    std::vector<std::string> args = {program,
                                     "--parent",
                                     std::to_string(::getpid()),
                                     "--cpu-seconds",
                                     std::to_string(limits.cpuSeconds),
                                     "--file-bytes",
                                     std::to_string(limits.fileBytes),
                                     "--address-space",
                                     std::to_string(limits.addressSpace),
                                     "--scratch",
                                     limits.scratchFd >= 0 ? "1" : "0",
                                     "--mode",
                                     call.mode,
                                     "--"};
    args.insert(args.end(), call.args.begin(), call.args.end());
    return args;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Starts the program handed at kProgramFd (by /proc/self/fd: what was checked is what runs) with only
// `handed`, its signals as a new program has them, in a process group of its own (a Ctrl-C at the terminal is
// the parent's to handle: it stops the child). The error number, or 0.
int spawn(std::vector<std::string> args, std::vector<std::string> env, const std::vector<Handed>& handed,
          pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    // Each raised above every number handed out first, so that putting one in its place never
    // overwrites another still to be handed.
    std::vector<int> raised;
    int failed = 0;
    for (const Handed& h : handed) {
        int fd = ::fcntl(h.fd, F_DUPFD_CLOEXEC, kFirstUnhanded);
        if (fd < 0) {
            failed = errno;
            break;
        }
        raised.push_back(fd);
        ::posix_spawn_file_actions_adddup2(&actions, fd, h.as);
    }
    ::posix_spawn_file_actions_addclosefrom_np(&actions, kFirstUnhanded);
    const std::string started = "/proc/self/fd/" + std::to_string(kProgramFd);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawnattr_setflags(&attributes,
                               POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    if (failed == 0)
        failed = ::posix_spawn(&pid, started.c_str(), &actions, &attributes, pointers(args).data(),
                               pointers(env).data());
    for (int fd : raised)
        ::close(fd);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    return failed;
}

// Owned by root or by us and writable by no one else (but root's group). A folder writable by
// others but sticky will do where `sticky` says so: no one else may rename or remove what is ours
// in it (but in the program's own folder another user could link a program of root's under its
// name, before ours is there).
bool mine(const struct stat& st, bool sticky = false) {
    bool othersWrite = (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0);
    sticky = sticky && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
    return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (!othersWrite || sticky);
}

// A program no other user may change or swap: the file open at `fd` a regular executable one
// that is ours, found at `path` itself (read back from the descriptor: no link on the way, whose
// target could be swapped in a folder not looked at here), and every folder from there up to /
// ours: another user who may change any of them could put another file under the same name.
bool trusted(int fd, const std::filesystem::path& path) {
    struct stat file = {};
    struct stat named = {};
    std::error_code ec;
    auto real = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || (file.st_mode & S_IXUSR) == 0 || !mine(file) ||
        ec || real != path || ::stat(real.c_str(), &named) != 0 || named.st_dev != file.st_dev ||
        named.st_ino != file.st_ino)
        return false;
    for (auto folder = real.parent_path();; folder = folder.parent_path()) {
        struct stat st = {};
        if (::stat(folder.c_str(), &st) != 0 || !mine(st, folder != real.parent_path()))
            return false;
        if (folder == folder.parent_path())
            return true;
    }
}

std::string missingReader(const std::string& looked) {
    return fill(_("cannot be read: the workbook reader {program} is missing or may be changed by other "
                  "users (looked for it as {places}); install the package applicant-lookup again, or "
                  "build the target {program} beside this program"),
                {{"program", kReaderProgramName}, {"places", looked}});
}

// What the child reads: its whole input up to a byte past the largest workbook read, mapped,
// never copied: the pages are those the parent holds. Only a sealed input, which no one can
// change or cut short while it is read.
std::optional<WorkbookBytes> mapHanded(int fd) {
    return WorkbookBytes::mapSealed(fd, bounds::kFileBytes + 1);
}

// What serveApart is asked on its command line (childArguments).
struct Asked {
    pid_t parent = 0;
    ApartLimits limits;
    ApartWork work;
};

std::optional<Asked> asked(int argc, char** argv) {
    Asked a;
    int i = 1;
    try {
        for (; i + 1 < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
            std::string name = argv[i], value = argv[i + 1];
            if (name == "--parent")
                a.parent = static_cast<pid_t>(std::stol(value));
            else if (name == "--cpu-seconds")
                a.limits.cpuSeconds = static_cast<unsigned>(std::stoul(value));
            else if (name == "--file-bytes")
                a.limits.fileBytes = std::stoull(value);
            else if (name == "--address-space")
                a.limits.addressSpace = std::stoull(value);
            else if (name == "--scratch")
                a.work.scratchFd = value == "1" ? kScratchFd : -1;
            else if (name == "--mode")
                a.work.mode = value;
            else
                return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (i >= argc || std::strcmp(argv[i], "--") != 0 || a.parent <= 0)
        return std::nullopt;
    a.work.args.assign(argv + i + 1, argv + argc);
    return a;
}

// Sets the limits the kernel keeps for this process.
void limitSelf(const ApartLimits& limits) {
    ::signal(SIGXFSZ, SIG_IGN); // a write past RLIMIT_FSIZE fails with EFBIG, for the reader to say
    rlimit cpu{limits.cpuSeconds, limits.cpuSeconds + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);
    limit(RLIMIT_FSIZE, limits.fileBytes);
    limit(RLIMIT_CORE, 0);
#ifndef APART_UNDER_ASAN
    // Beyond what the program has mapped at its start. AddressSanitizer reserves terabytes of
    // shadow memory; there the parent watches the child's resident memory alone.
    limit(RLIMIT_AS, virtualBytes() + limits.addressSpace);
#endif
}

} // namespace

std::optional<OpenProgram> readerProgram(std::string& looked) {
    looked.clear();
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return looked = "/proc/self/exe: " + ec.message(), std::nullopt;
    for (const char* folder : {".", APPLICANT_HELPERS_FROM_BINDIR}) {
        auto path = (exe.parent_path() / folder / kReaderProgramName).lexically_normal();
        int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd >= 0 && trusted(fd, path))
            return OpenProgram{path.string(), fd};
        if (fd >= 0)
            ::close(fd);
        looked += (looked.empty() ? "" : ", ") + path.string();
    }
    return std::nullopt;
}

bool readApart(const ApartCall& call, const ApartLimits& limits, const std::function<bool()>& stopped,
               std::vector<Sheet>& sheets, std::string& error) {
    sheets.clear();
    SheetsKept kept(sheets);
    if (readApart(call, limits, stopped, kept, error))
        return true;
    sheets.clear();
    return false;
}

bool readApart(const ApartCall& call, const ApartLimits& limits, const std::function<bool()>& stopped,
               SheetStream& sheets, std::string& error) {
    OpenProgram program{call.program};
    if (program.path.empty()) {
        std::string looked;
        auto found = readerProgram(looked);
        if (!found) {
            error = missingReader(looked);
            return false;
        }
        program = *found;
    } else {
        program.fd = ::open(program.path.c_str(), O_PATH | O_CLOEXEC);
    }
    int fds[2] = {-1, -1}, nothing = -1, workbook = -1;
    int failed = program.fd < 0 ? errno : 0;
    if (failed == 0 && (workbook = call.sealed >= 0 ? call.sealed : sealedCopy(call.bytes)) < 0)
        failed = errno;
    if (failed == 0 && (nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC)) < 0)
        failed = errno;
    if (failed == 0 && ::pipe2(fds, O_CLOEXEC) != 0)
        failed = errno;
    pid_t pid = -1;
    if (failed == 0) {
        // Room for a megabyte of rows, so that the reader goes on while the rows before are
        // checked (the default 64 KiB is filled by a few hundred rows). Where the system gives
        // no more, the default serves as well, only slower.
        ::fcntl(fds[0], F_SETPIPE_SZ, kPipeBytes);
        failed = spawn(childArguments(program.path, call, limits), childEnvironment(),
                       handOver(nothing, workbook, fds[1], limits.scratchFd, program.fd), pid);
    }
    for (int fd : {program.fd, call.sealed >= 0 ? -1 : workbook, nothing, fds[1]})
        if (fd >= 0)
            ::close(fd);
    if (failed != 0) {
        if (fds[0] >= 0)
            ::close(fds[0]);
        error =
            fill(_("cannot be read: the workbook reader {program} could not be started ({reason}); install "
                   "the package applicant-lookup again"),
                 {{"program", program.path}, {"reason", std::strerror(failed)}});
        return false;
    }
    Reader received(sheets, limits.resultBytes);
    bool malformed = false;
    End end = collect(pid, fds[0], limits, stopped, received, malformed);
    ::close(fds[0]);
    if (end != End::Exited)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (end == End::Exited && !malformed && received.refused) {
        // A child taken over by the file may say anything: nothing of it acts on a terminal.
        error = escaped(received.reason);
        return false;
    }
    if (end == End::Exited && !malformed && received.done && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    error = endReason(end, malformed, status, limits);
    return false;
}

void serveApart(int argc, char** argv, const ApartServer& serve) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    auto call = asked(argc, argv);
    if (!call)
        _exit(kBadCall);
    if (::getppid() != call->parent) // the parent ended before the line above
        _exit(1);
    ::close_range(kProgramFd, ~0u, 0);
    limitSelf(call->limits);
    std::set_new_handler([] { _exit(kOutOfMemory); });
    usableCores(); // asked of the kernel while the filter still lets it answer
    if (!installFilter())
        _exit(kNoFilter);
    Writer writer(kResultsFd);
    std::string error;
    auto handed = mapHanded(kWorkbookFd);
    bool read = handed.has_value();
    if (read)
        call->work.bytes = std::move(*handed);
    else
        error = damaged(std::string("mmap: ") + std::strerror(errno));
    PipeStream stream(writer);
    read = read && serve(call->work, stream, error);
    finish(writer, read, error);
    _exit(0);
}

} // namespace roster
