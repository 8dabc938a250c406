// A reader program for the sandbox's tests: started as the workbook reader is, under the same
// limits and filter (serveApart), it misbehaves as its mode says: crashes, spins, eats memory,
// tries to write a file or to start a program, hangs, sends what no reader would, prints.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <thread>

#include <fcntl.h>
#include <linux/sched.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "sheets/sandbox.h"
#include "sheets/workbook_reader.h"
#include "tests/support/apart_sheets.h"

namespace {

using roster::CellType;
using roster::Sheet;
using roster::SheetStream;
using Work = roster::ApartWork;

// Processor time spent until the process is ended.
[[noreturn]] void spin() {
    for (volatile unsigned long i = 0;;) // volatile: the loop is not optimised away
        i = i + 1;
}

// Waits for what never comes, using no processor time.
[[noreturn]] void hang() {
    std::promise<void>().get_future().wait();
    spin();
}

bool send(std::vector<Sheet> sheets, SheetStream& out) {
    for (auto& sheet : sheets)
        out.sheet(std::move(sheet));
    return true;
}

std::size_t number(const Work& work, std::size_t i) {
    return i < work.args.size() ? std::stoul(work.args[i]) : 0;
}

using Mode = std::function<bool(Work&, SheetStream&, std::string&)>;

const std::map<std::string, Mode>& modes() {
    static const std::map<std::string, Mode> all = {
        {"sheet",
         [](Work&, SheetStream& out, std::string&) { return send({testing_support::apartSheet()}, out); }},
        {"sheets",
         [](Work&, SheetStream& out, std::string&) { return send(testing_support::apartSheets(), out); }},
        // ARGS: count, bytes of text in each
        {"sheets of",
         [](Work& w, SheetStream& out, std::string&) {
             return send(testing_support::apartSheetsOf(number(w, 0), number(w, 1)), out);
         }},
        // ARGS: the bytes of shared strings held in memory; the handed bytes read as an .xlsx,
        // the strings past them in the scratch file it was handed
        {"xlsx",
         [](Work& w, SheetStream& out, std::string& why) {
             roster::Workbook book{roster::WorkbookKind::Ooxml, std::move(w.bytes)};
             return roster::streamSheetsHere(book, {}, out, why, {w.scratchFd, number(w, 0)});
         }},
        {"echo", // the bytes it was handed, as one cell
         [](Work& w, SheetStream& out, std::string&) {
             out.sheet({"名单", {{1, {{CellType::Text, std::string(w.bytes.view()), "", 0}}}}, false, true});
             return true;
         }},
        {"refuses", [](Work&, SheetStream&, std::string& why) { return why = "has no sheet", false; }},
        {"holds memory in files", // 320 MiB in files in memory, none of it mapped, then a sheet
         [](Work&, SheetStream& out, std::string& why) {
             const std::string piece(16 << 20, 'x');
             for (int i = 0; i < 20; ++i) {
                 int fd = ::memfd_create("hold", 0);
                 if (fd < 0)
                     return why = std::string("memfd_create: ") + std::strerror(errno), false;
                 if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size()))
                     return why = std::string("write: ") + std::strerror(errno), false;
             }
             return send({testing_support::apartSheet()}, out);
         }},
        // ARGS: the reason it gives
        {"refuses with", [](Work& w, SheetStream&, std::string& why) { return why = w.args.at(0), false; }},
        {"crashes",
         [](Work&, SheetStream&, std::string&) {
             std::raise(SIGSEGV);
             return true;
         }},
        {"spins", [](Work&, SheetStream&, std::string&) -> bool { spin(); }},
        {"hangs", [](Work&, SheetStream&, std::string&) -> bool { hang(); }},
        {"eats memory",
         [](Work&, SheetStream&, std::string&) {
             std::vector<std::string> held;
             for (;;)
                 held.emplace_back(1 << 20, 'x');
             return true;
         }},
        {"writes a file",
         [](Work&, SheetStream&, std::string& why) {
             int fd = ::open("/tmp/applicant-sandbox-escape", O_WRONLY | O_CREAT, 0600);
             why = fd < 0 ? std::string("open: ") + std::strerror(errno) : "opened";
             return false;
         }},
        {"runs a program",
         [](Work&, SheetStream&, std::string& why) {
             why = ::fork() < 0 ? std::string("fork: ") + std::strerror(errno) : "forked";
             return false;
         }},
        {"starts threads", // two threads, each of which counts its part of the rows
         [](Work&, SheetStream& out, std::string&) {
             long counted[2] = {0, 0};
             std::thread first([&] { counted[0] = 2; }), second([&] { counted[1] = 3; });
             first.join(), second.join();
             out.sheet({"名单", {}, false, true});
             for (long r = 1; r <= counted[0] + counted[1]; ++r)
                 out.row({r, {{CellType::Text, "张三", "", 0}}});
             return true;
         }},
        {"starts processes", // what each way of starting another process gave
         [](Work&, SheetStream&, std::string& why) {
             auto tried = [&](const char* how, long result) {
                 if (result == 0)
                     _exit(0); // a child let through ends at once
                 why += std::string(why.empty() ? "" : "; ") + how + ": " +
                        (result < 0 ? std::strerror(errno) : "started");
             };
             tried("fork", ::fork());
             tried("clone as fork", ::syscall(SYS_clone, SIGCHLD, 0, nullptr, nullptr, 0));
             // The kernel itself refuses these flags; the filter must refuse them first.
             tried("clone of a thread that leaves its process",
                   ::syscall(SYS_clone, CLONE_THREAD | CLONE_SIGHAND | CLONE_VM | CLONE_NEWUSER, 0, nullptr,
                             nullptr, 0));
             tried("clone of a bare thread", ::syscall(SYS_clone, CLONE_THREAD, 0, nullptr, nullptr, 0));
             clone_args args{};
             args.exit_signal = SIGCHLD;
             tried("clone3", ::syscall(SYS_clone3, &args, sizeof args));
             return false;
         }},
        {"cells of a sheet not read",
         [](Work&, SheetStream& out, std::string&) {
             auto s = testing_support::apartSheets();
             s[1].rows = {{1, {{CellType::Text, "x", "", 0}}}};
             return send(s, out);
         }},
        {"rows falling within a sheet",
         [](Work&, SheetStream& out, std::string&) {
             auto s = testing_support::apartSheets();
             s[2].rows.push_back({1, {{CellType::Text, "y", "", 0}}}); // A1 twice
             return send(s, out);
         }},
        {"more sheets than a workbook holds",
         [](Work&, SheetStream& out, std::string&) {
             return send(std::vector<Sheet>(roster::kMaxApartSheets + 1), out);
         }},
        // ARGS: rows
        {"rows",
         [](Work& w, SheetStream& out, std::string&) {
             out.sheet({"名单", {}, false, true});
             for (long r = 1; r <= static_cast<long>(number(w, 0)); ++r)
                 out.row({r, {{CellType::Text, "张三", "", 0}}});
             return true;
         }},
        {"busy", // 150 ms of processor time, then a row
         [](Work&, SheetStream& out, std::string&) {
             timespec used{};
             while (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) == 0 && used.tv_nsec < 150'000'000) {
             }
             out.sheet({"名单", {}, false, true});
             out.row({1, {{CellType::Text, "张三", "", 0}}});
             return true;
         }},
        {"endless",
         [](Work&, SheetStream& out, std::string&) -> bool {
             out.sheet({"名单", {}, false, true});
             for (long r = 1; r <= 5000; ++r)
                 out.row({r, {{CellType::Text, std::string(100, 'x'), "", 0}}});
             spin();
         }},
        {"fails late",
         [](Work&, SheetStream& out, std::string& why) {
             out.sheet({"一岗", {}, false, true});
             out.row({1, {{CellType::Text, "姓名", "", 0}}});
             out.sheet({"二岗", {}, false, true});
             why = "has more than 256 MiB of text in its sheet 二岗: save the roster as CSV";
             return false;
         }},
        {"prints", // on its standard output and error, through stdio and past it, then a sheet
         [](Work&, SheetStream& out, std::string&) {
             std::fprintf(stdout, "%s\n", testing_support::kApartNoise);
             std::fflush(stdout);
             std::fprintf(stderr, "%s\n", testing_support::kApartNoise);
             (void)!::write(2, testing_support::kApartNoise, std::strlen(testing_support::kApartNoise));
             return send({testing_support::apartSheet()}, out);
         }},
        {"waits", // rows enough to fill its first piece, then it waits: for a look at the running child
         [](Work&, SheetStream& out, std::string&) -> bool {
             out.sheet({"名单", {}, false, true});
             for (long r = 1; r <= 1000; ++r)
                 out.row({r, {{CellType::Text, std::string(100, 'x'), "", 0}}});
             hang();
         }},
    };
    return all;
}

} // namespace

int main(int argc, char** argv) {
    roster::serveApart(argc, argv, [](Work& work, SheetStream& out, std::string& error) {
        auto mode = modes().find(work.mode);
        if (mode == modes().end())
            return error = "no mode " + work.mode, false;
        return mode->second(work, out, error);
    });
}
