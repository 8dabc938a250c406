#include "sheets/sandbox.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "i18n/i18n.h"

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
constexpr int kOutOfMemory = 86, kNoFilter = 87;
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
    explicit Writer(int fd) : fd_(fd) {}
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
    void flush() {
        for (std::size_t at = 0; at < buffer_.size();) {
            ssize_t n = ::write(fd_, buffer_.data() + at, buffer_.size() - at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                _exit(1);
            at += static_cast<std::size_t>(n);
        }
        buffer_.clear();
    }

private:
    void put(const char* p, std::size_t n) {
        buffer_.append(p, n);
        if (buffer_.size() >= kPieceBytes)
            flush();
    }
    int fd_;
    std::string buffer_;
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
    void row(SheetRow row) override {
        for (const auto& cell : row.cells) {
            out_.byte(kCell);
            out_.u32(static_cast<std::uint32_t>(row.number));
            out_.u32(static_cast<std::uint32_t>(cell.column));
            out_.byte(static_cast<char>(cell.type));
            out_.text(cell.text);
            out_.text(cell.formula);
            out_.text(cell.shown);
        }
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
        headerSent_ = false, row_ = SheetRow{0, {}};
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
        Cell c;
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
        } else if (row_.number != static_cast<long>(row) || row_.cells.back().column >= column) {
            return false;
        }
        row_.cells.push_back(std::move(c));
        return true;
    }
    // The sheet begun last, once, and its row read last.
    void handOnRow() {
        if (sheets_ == 0)
            return;
        if (!headerSent_)
            out_.sheet(std::move(header_)), headerSent_ = true;
        std::size_t width = row_.cells.size();
        if (!row_.cells.empty())
            out_.row(std::move(row_));
        row_.cells.clear();
        row_.cells.reserve(width); // the next row is as wide, as a rule: grown once, not cell by cell
    }
    SheetStream& out_;
    Sheet header_;
    SheetRow row_{0, {}};
    bool headerSent_ = true;
    std::size_t sheetLimit_, sheets_ = 0, cells_ = 0, textBytes_ = 0, sheetBytes_ = 0;
};

// The filter: reading, writing to what is open already, memory, the clock, ending itself, and
// opening files for reading (FreeXL opens its input by name, iconv its tables). Everything else
// (opening for writing, sockets, new processes, exec, ptrace, ...) fails with EPERM.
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
        SYS_memfd_create,
        SYS_sched_yield,
        SYS_fcntl,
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

[[noreturn]] void child(const SheetsStreamer& reader, const ApartLimits& limits, int out, pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        _exit(1);
    // Nothing of the parent's open files but the result pipe and the error output.
    ::dup2(2, 1);
    ::close(0);
    ::close_range(3, static_cast<unsigned>(out) - 1, 0);
    ::close_range(static_cast<unsigned>(out) + 1, ~0u, 0);
    rlimit cpu{limits.cpuSeconds, limits.cpuSeconds + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);
    limit(RLIMIT_FSIZE, limits.fileBytes);
    limit(RLIMIT_CORE, 0);
#ifndef APART_UNDER_ASAN
    // Beyond what the child shares with the parent at its start. AddressSanitizer reserves
    // terabytes of shadow memory; there the parent watches the child's resident memory instead.
    limit(RLIMIT_AS, virtualBytes() + limits.addressSpace);
#endif
    std::set_new_handler([] { _exit(kOutOfMemory); });
    if (!installFilter())
        _exit(kNoFilter);
    std::string error;
    Writer writer(out);
    PipeStream stream(writer);
    bool read = reader(stream, error);
    finish(writer, read, error);
    _exit(0);
}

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

// The time the child has spent ready to run while other work had the processors (0 where the
// kernel does not keep it).
// The time the child has run on a processor and the time it has waited for one, from the
// scheduler's own accounting (zero when it cannot be read).
struct Scheduled {
    std::chrono::nanoseconds ran{}, waited{};
};
Scheduled scheduled(pid_t pid) {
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
    return {std::chrono::nanoseconds(ran), std::chrono::nanoseconds(waited)};
}

std::chrono::nanoseconds waitedForProcessor(pid_t pid) {
    return scheduled(pid).waited;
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

enum class End { Exited, Stopped, Memory, Time, Stuck, SheetTooMuch, TooMuch };

// How long a child may neither run nor send before it counts as stuck, and how many children
// a reading may start in all because earlier ones were stuck.
constexpr std::chrono::seconds kStuck{3};
constexpr int kAttempts = 5;

// Reads the child's records until it ends; kills it on a stop, past its memory, its time, or
// what it may send.
End collect(pid_t pid, int in, const ApartLimits& limits, const std::function<bool()>& stopped,
            Reader& reader, bool& malformed, std::size_t inherited) {
    const std::chrono::nanoseconds bound = std::chrono::seconds(4 * limits.cpuSeconds + 10);
    OwnTime time(pid);
    std::string pending;
    std::size_t received = 0;
    // Until its first bytes come, a child that neither runs nor waits to run is stuck: forked
    // while another thread held a lock (an allocator's), it waits for it for ever.
    std::chrono::nanoseconds ran = scheduled(pid).ran, idleSince = time.used();
    std::vector<char> buffer(kPieceBytes);
    for (;;) {
        if (stopped && stopped())
            return End::Stopped;
        if (residentBytes(pid) > inherited + limits.memory)
            return End::Memory;
        if (time.used() > bound)
            return End::Time;
        if (received == 0) {
            if (auto now = scheduled(pid).ran; now != ran)
                ran = now, idleSince = time.used();
            else if (time.used() - idleSince > kStuck)
                return End::Stuck;
        }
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

} // namespace

bool readApart(const SheetReader& reader, const ApartLimits& limits, const std::function<bool()>& stopped,
               Sheet& sheet, std::string& error) {
    sheet = Sheet();
    std::vector<Sheet> sheets;
    auto one = [&reader](std::vector<Sheet>& read, std::string& why) {
        read.emplace_back();
        return reader(read.back(), why);
    };
    if (!readApart(one, limits, stopped, sheets, error))
        return false;
    if (sheets.size() != 1) {
        error = damaged(_("it gave cells that no sheet holds"));
        return false;
    }
    sheet = std::move(sheets.front());
    return true;
}

bool readApart(const SheetsReader& reader, const ApartLimits& limits, const std::function<bool()>& stopped,
               std::vector<Sheet>& sheets, std::string& error) {
    auto streamed = [&reader](SheetStream& out, std::string& why) {
        std::vector<Sheet> read;
        if (!reader(read, why))
            return false;
        for (auto& sheet : read)
            out.sheet(std::move(sheet));
        return true;
    };
    return readApart(SheetsStreamer(streamed), limits, stopped, sheets, error);
}

bool readApart(const SheetsStreamer& reader, const ApartLimits& limits, const std::function<bool()>& stopped,
               std::vector<Sheet>& sheets, std::string& error) {
    sheets.clear();
    SheetsKept kept(sheets);
    if (readApart(reader, limits, stopped, kept, error))
        return true;
    sheets.clear();
    return false;
}

bool readApart(const SheetsStreamer& reader, const ApartLimits& limits, const std::function<bool()>& stopped,
               SheetStream& sheets, std::string& error) {
    std::optional<Reader> received;
    bool malformed = false;
    End end = End::Stuck;
    int status = 0;
    // A stuck child has sent nothing, so nothing was handed on: another one may start afresh.
    for (int attempt = 0; end == End::Stuck && attempt < kAttempts; ++attempt) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            error = damaged(std::strerror(errno));
            return false;
        }
        // Room for a megabyte of rows, so that the reader goes on while the rows before are
        // checked (the default 64 KiB is filled by a few hundred rows). Where the system gives
        // no more, the default serves as well, only slower.
        ::fcntl(fds[0], F_SETPIPE_SZ, kPipeBytes);
        std::fflush(nullptr); // nothing buffered is written twice
        // The child starts with the parent's pages; its bound is what it takes beyond them.
        std::size_t inherited = residentBytes(::getpid());
        pid_t parent = ::getpid(), pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            child(reader, limits, fds[1], parent);
        }
        ::close(fds[1]);
        if (pid < 0) {
            ::close(fds[0]);
            error = damaged(std::strerror(errno));
            return false;
        }
        received.emplace(sheets, limits.resultBytes);
        malformed = false;
        end = collect(pid, fds[0], limits, stopped, *received, malformed, inherited);
        ::close(fds[0]);
        if (end != End::Exited)
            ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (end == End::Exited && !malformed && received->refused) {
        error = received->reason;
        return false;
    }
    if (end == End::Exited && !malformed && received->done && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    switch (end) {
    case End::Stopped:
        error = _("was not read to the end: reading it was stopped");
        break;
    case End::Memory:
        error = damaged(fill(_("it needed more than {limit} MiB of memory"),
                             {{"limit", std::to_string(limits.memory / bounds::kMiB)}}));
        break;
    case End::Time:
    case End::Stuck:
        error = damaged(_("it took too long"));
        break;
    case End::SheetTooMuch:
        error = damaged(_("it gave more cells than a sheet may hold"));
        break;
    case End::TooMuch:
        error = damaged(fill(_("it gave more than {limit} MiB of cells in all its sheets together"),
                             {{"limit", std::to_string(limits.totalResultBytes / bounds::kMiB)}}));
        break;
    default:
        error = damaged(malformed ? _("it gave cells that no sheet holds") : deathReason(status, limits));
    }
    return false;
}

} // namespace roster
