// Workbooks made to hurt: small files that would unpack or repeat into gigabytes, each refused
// within its bound with the reason; the readers run apart in a child that a crash, a bomb, a
// hang or a stop ends; cell references that overflow; text a spreadsheet does not show; a
// file of two kinds; a part left out of the archive's count. Every file is made here in code.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <sched.h>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "intake/intake.h"
#include "sheets/bounds.h"
#include "sheets/sandbox.h"
#include "sheets/workbook_reader.h"
#include "sheets/zip_check.h"
#include "store/platform.h"
#include "tests/support/import_run.h"
#include "tests/support/stored_zip.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_run.h"

using namespace testing_support;
using Entries = std::vector<std::pair<std::string, std::string>>;

namespace {

// A header row and one applicant whose score in C2 is 79.
const std::string kStrings = "<si><t>姓名</t></si><si><t>身份证号码</t></si><si><t>笔试成绩</t></si>"
                             "<si><t>张晓明</t></si><si><t>110105199001011232</t></si>";
const std::string kRows = R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>)"
                          R"(<c r="C1" t="s"><v>2</v></c></row><row r="2"><c r="A2" t="s"><v>3</v></c>)"
                          R"(<c r="B2" t="s"><v>4</v></c><c r="C2"><v>79</v></c>)";

std::string xlsx(const std::string& rows, const std::string& strings = kStrings, bool deflate = false) {
    return zipOf(xlsxParts(rows, strings), deflate);
}

std::string ods(const std::string& table) {
    return zipOf(
        {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
         {"content.xml",
          R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
          R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
          R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.3">)"
          R"(<office:body><office:spreadsheet><table:table table:name="名单">)" +
              table + "</table:table></office:spreadsheet></office:body></office:document-content>"}},
        true);
}

std::string repeated(const std::string& piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

void put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k)
        b[at + static_cast<std::size_t>(k)] = static_cast<char>(v >> (8 * k));
}

// The parts of `zip` whose names start with `prefix` made to declare `size` unpacked bytes in
// the central directory and in their own headers, and `packed` packed ones when that is not 0.
std::string declaring(std::string zip, const std::string& prefix, std::uint32_t size,
                      std::uint32_t packed = 0) {
    auto at16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(zip[at]) |
                                        static_cast<unsigned char>(zip[at + 1]) << 8);
    };
    for (auto at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4)) {
        if (zip.compare(at + 46, prefix.size(), prefix) != 0 || at16(at + 28) < prefix.size())
            continue;
        std::size_t local = at16(at + 42) | at16(at + 44) << 16;
        for (std::size_t field : {at + 24, local + 22})
            put32(zip, field, size);
        if (packed != 0)
            for (std::size_t field : {at + 20, local + 18})
                put32(zip, field, packed);
    }
    return zip;
}

struct Read {
    bool ok = false;
    roster::Sheet sheet;
    std::string error;
    double seconds = 0;
};

Read readBytes(std::string bytes) {
    Read r;
    auto start = std::chrono::steady_clock::now();
    auto book = roster::asWorkbook(std::move(bytes));
    if (!book) {
        r.error = "no workbook";
        return r;
    }
    r.ok = roster::readSheet(*book, "", r.sheet, r.error);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

const roster::Cell& cellAt(const roster::Sheet& sheet, long row, std::size_t column) {
    static const roster::Cell none;
    for (const auto& r : sheet.rows)
        if (r.number == row)
            return r.at(column);
    return none;
}

// Files of kilobytes that would cost gigabytes: each is refused with the bound it passes.
TEST(Bounds, SmallFilesThatWouldCostGigabytesAreRefusedWithTheBound) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"a sheet declaring 4 GiB",
         declaring(xlsx(kRows + "</row>", kStrings, true), "xl/worksheets/", 0xFFFFFFF0u),
         "its part xl/worksheets/sheet1.xml unpacks to 4096 MiB (at most 1024 MiB)"},
        {"8 MiB of blanks packed 1,000 times",
         xlsx(kRows + "</row>" + std::string(8 << 20, ' '), kStrings, true),
         "times larger than it is packed (at most 200 times)"},
        {"2 MiB of empty shared strings", xlsx(kRows + "</row>", repeated("<si><t/></si>", 160'000), true),
         "times larger than it is packed"},
        {"400 parts of 20 MB",
         declaring(zipOf(
                       [] {
                           Entries e = xlsxParts(kRows + "</row>", kStrings);
                           for (int i = 0; i < 400; ++i)
                               e.push_back({"xl/media/image" + std::to_string(i) + ".png", "x"});
                           return e;
                       }(),
                       true),
                   "xl/media/", 20'000'000),
         "its parts unpack to"},
        {"40 parts of 1 MiB of blanks, each too small for its own packing to count",
         zipOf(
             [] {
                 Entries e = xlsxParts(kRows + "</row>", kStrings);
                 for (int i = 0; i < 40; ++i)
                     e.push_back({"xl/media/image" + std::to_string(i) + ".png",
                                  std::string(roster::bounds::kMiB, ' ')});
                 return e;
             }(),
             true),
         "times larger than the file (at most 200 times)"},
        {"one long shared string in 20,000 cells",
         xlsx(repeated(R"(<row><c t="s"><v>5</v></c></row>)", 20'000),
              kStrings + "<si><t>" + std::string(30'000, 'x') + "</t></si>", true),
         "MiB of text in its sheet 名单"},
        {"a row of 16,384 long cells repeated 1,048,576 times",
         ods(R"(<table:table-row table:number-rows-repeated="1048576">)" +
             std::string(
                 R"(<table:table-cell table:number-columns-repeated="16384" office:value-type="string">)") +
             "<text:p>" + std::string(1000, 'x') + "</text:p></table:table-cell></table:table-row>"),
         "MiB of text in its sheet 名单"},
        // Found by the fuzzer: a stored part whose directory entry alone says 4 GiB are packed.
        {"a stored part declaring 4 GiB packed in its directory entry",
         [] {
             std::string zip = storedZip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                          {"content.xml", "<office:document-content/>"}});
             put32(zip, zip.rfind("PK\x01\x02") + 20, 0xFB00FEE3u);
             return zip;
         }(),
         "is damaged (the archive's directory"},
        {"200 runs of 1,024 spaces in one cell",
         ods("<table:table-row><table:table-cell><text:p>" + repeated(R"(<text:s text:c="1024"/>)", 200) +
             "</text:p></table:table-cell></table:table-row>"),
         "bytes of text in the cell 名单!A1"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Read r = readBytes(c.bytes);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
        EXPECT_LT(c.bytes.size(), 64'000u) << "the bomb is small";
        std::printf("%-55s %6zu bytes, refused in %.2f s\n", c.name, c.bytes.size(), r.seconds);
    }
}

// A sparse file of 6 GB that starts as a zip: only a byte past the bound is read, by the reader
// and by the tool, and the tool says why.
TEST(Bounds, AFileLargerThanAnyRosterIsReadOnlyToItsBound) {
    TempDir dir;
    const std::string path = dir.file("sparse.xlsx");
    writeBytes(path, xlsx(kRows + "</row>"));
    ASSERT_EQ(::truncate(path.c_str(), 6'000'000'000), 0);
    auto book = roster::loadWorkbook(path);
    ASSERT_TRUE(book);
    EXPECT_EQ(book->bytes.size(), roster::bounds::kFileBytes + 1);
    roster::Sheet sheet;
    std::string error;
    EXPECT_FALSE(roster::readSheet(*book, "", sheet, error));
    EXPECT_NE(error.find("is refused: it is larger than 256 MiB"), std::string::npos) << error;
    Outcome r = runImport(path, dir.file("t.edb"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("sparse.xlsx: error: is refused: it is larger than 256 MiB"), std::string::npos)
        << r.err;
    EXPECT_FALSE(store::platform::fileExists(dir.file("t.edb")));
}

// A call of the fake reader program in `mode`.
roster::ApartCall fake(const char* mode, std::vector<std::string> args = {}) {
    return {FAKE_SHEET_READER, mode, std::move(args), {}};
}

// The reader run apart: the cells come back as they were; a crash, a bomb, a hang, a write, a
// new process and a stop end the child, each with its reason, and the parent goes on.
TEST(Sandbox, TheChildsCellsComeBackAndItsFaultsBecomeReasons) {
    std::vector<roster::Sheet> got;
    std::string error;
    ASSERT_TRUE(roster::readApart(fake("sheet"), {}, {}, got, error)) << error;
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "名单");
    ASSERT_EQ(got[0].rows.size(), 2u);
    EXPECT_EQ(got[0].rows[0].at(2).formula, "=C1+1");
    EXPECT_EQ(got[0].rows[0].at(2).type, roster::CellType::Number);
    EXPECT_EQ(got[0].rows[1].number, 7);
    EXPECT_EQ(got[0].rows[1].at(16383).text, "TRUE");

    // What it is handed comes whole, NUL bytes and all.
    std::string bytes = std::string("PK\3\4\0", 5) + std::string(90'000, 'x');
    roster::ApartCall echo = fake("echo");
    echo.bytes = bytes;
    ASSERT_TRUE(roster::readApart(echo, {}, {}, got, error)) << error;
    EXPECT_TRUE(got.at(0).rows.at(0).at(0).text == bytes) << got[0].rows[0].at(0).text.size() << " bytes";

    // Threads of its own are let through; every other way of starting a process fails (below).
    ASSERT_TRUE(roster::readApart(fake("starts threads"), {}, {}, got, error)) << error;
    EXPECT_EQ(got.at(0).rows.size(), 5u);

    roster::ApartLimits small;
    small.cpuSeconds = 1;
    small.memory = 256 * roster::bounds::kMiB;
    struct Case {
        const char* mode;
        const char* reason;
    } cases[] = {
        {"refuses", "has no sheet"},
        {"crashes", "is damaged: reading it failed in the workbook reader (it ended"},
        {"spins", "processor time"},
        {"eats memory", "it needed more than 256 MiB of memory"},
        {"writes a file", "open: Operation not permitted"},
        {"runs a program", "fork: Operation not permitted"},
        {"starts processes",
         "fork: Operation not permitted; clone as fork: Operation not permitted; clone of a thread that "
         "leaves its process: Operation not permitted; clone of a bare thread: Operation not permitted; "
         "clone3: Function not implemented"},
        {"holds memory in files", "memfd_create: Operation not permitted"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_FALSE(roster::readApart(fake(c.mode), small, {}, got, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_TRUE(got.empty());
    }
    EXPECT_FALSE(store::platform::fileExists("/tmp/applicant-sandbox-escape"));

    // A child taken over by the file may give any reason: what a terminal would act on reaches
    // the user as \xNN, a Chinese reason as it is.
    EXPECT_FALSE(
        roster::readApart(fake("refuses with", {"\x1b[2J\x1b]0;读取\x07 \xc2\x9b"}), {}, {}, got, error));
    EXPECT_EQ(error, "\\x1B[2J\\x1B]0;读取\\x07 \\xC2\\x9B");

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(roster::readApart(
        fake("spins"), {},
        [&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(200); }, got,
        error));
    EXPECT_NE(error.find("reading it was stopped"), std::string::npos) << error;
}

// A workbook's sheets come back from the child as they were: each with its hidden and chosen
// flags, its note, and what each cell shows; a child that sends cells of a sheet it did not read,
// or more sheets than a workbook holds, is taken for damaged.
// What the child reads is what the tool read and checked, held once for both: the file
// rewritten, cut short or grown in place after it was read changes neither side's bytes.
TEST(Sandbox, TheChildReadsTheBytesTheToolReadThoughTheFileChangesAfter) {
    TempDir dir;
    const std::string path = dir.file("r.xlsx");
    const std::string read = std::string("PK\3\4", 4) + std::string(70'000, 'a');
    writeBytes(path, read);
    auto book = roster::loadWorkbook(path);
    ASSERT_TRUE(book);
    ASSERT_GE(book->bytes.sealed(), 0) << "a file's bytes stand in a sealed copy";
    struct Change {
        const char* name;
        std::string bytes;
    } changes[] = {
        {"rewritten", std::string("PK\3\4", 4) + std::string(70'000, 'b')},
        {"cut short", "PK\3\4"},
        {"grown", read + std::string(100'000, 'c')},
    };
    for (auto& c : changes) {
        SCOPED_TRACE(c.name);
        writeBytes(path, c.bytes);
        EXPECT_TRUE(book->bytes.view() == read) << book->bytes.size() << " bytes";
        roster::ApartCall echo = fake("echo");
        echo.bytes = book->bytes;
        echo.sealed = book->bytes.sealed();
        std::vector<roster::Sheet> got;
        std::string error;
        ASSERT_TRUE(roster::readApart(echo, {}, {}, got, error)) << error;
        EXPECT_TRUE(got.at(0).rows.at(0).at(0).text == read) << got[0].rows[0].at(0).text.size() << " bytes";
    }
}

// Only bytes no one can change or cut short are mapped: a mapping of a file that shrinks faults
// in whoever reads past its new end.
TEST(Sandbox, OnlyASealedCopyIsMapped) {
    struct Case {
        const char* name;
        unsigned seals;
        bool mapped;
    } cases[] = {
        {"no seal", 0, false},
        {"writing sealed only", F_SEAL_WRITE, false},
        {"may still shrink", F_SEAL_WRITE | F_SEAL_GROW, false},
        {"sealed against every change", F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = ::memfd_create("workbook", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "PK\3\4 cells", 10), 10);
        ASSERT_EQ(::fcntl(fd, F_ADD_SEALS, c.seals), 0);
        auto bytes = roster::WorkbookBytes::mapSealed(fd, 8);
        EXPECT_EQ(bytes.has_value(), c.mapped);
        if (bytes) {
            EXPECT_EQ(bytes->view(), std::string_view("PK\3\4 cel", 8)) << "at most the limit";
        }
    }
}

TEST(Sandbox, SeveralSheetsComeBackAndAreCheckedEachAsOne) {
    std::vector<roster::Sheet> got;
    std::string error;
    ASSERT_TRUE(roster::readApart(fake("sheets"), {}, {}, got, error)) << error;
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].note, "说明");
    EXPECT_EQ(got[0].rows.at(0).at(2).shown, "78.8");
    EXPECT_TRUE(got[0].chosen && !got[0].hidden);
    EXPECT_TRUE(got[1].hidden && !got[1].chosen && got[1].rows.empty());
    EXPECT_EQ(got[2].name, "二岗");
    EXPECT_EQ(got[2].rows.at(0).at(0).text, "姓名");

    for (const char* mode :
         {"cells of a sheet not read", "rows falling within a sheet", "more sheets than a workbook holds"}) {
        SCOPED_TRACE(mode);
        EXPECT_FALSE(roster::readApart(fake(mode), {}, {}, got, error));
        EXPECT_NE(error.find("it gave cells that no sheet holds"), std::string::npos) << error;
        EXPECT_TRUE(got.empty());
    }
}

// What the child may send is bounded sheet by sheet: several sheets each within the bound are
// read even when together they send more than one may, a sheet past it is refused as one, and
// all of them together have a bound of their own.
TEST(Sandbox, WhatTheChildSendsIsBoundedForEachSheet) {
    roster::ApartLimits limits;
    limits.resultBytes = 64 << 10;
    limits.totalResultBytes = 160 << 10;
    struct Case {
        const char* name;
        std::size_t sheets, textBytes;
        const char* refusal; // nullptr: read
    } cases[] = {
        {"one sheet within the bound", 1, 40 << 10, nullptr},
        {"two sheets, each within it, together past it", 2, 40 << 10, nullptr},
        {"one sheet past it", 1, 80 << 10, "it gave more cells than a sheet may hold"},
        {"a sheet past it after one within it", 2, 70 << 10, "it gave more cells than a sheet may hold"},
        {"five sheets within it, together past the total", 5, 40 << 10,
         "it gave more than 0 MiB of cells in all its sheets together"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<roster::Sheet> got;
        std::string error;
        bool read =
            roster::readApart(fake("sheets of", {std::to_string(c.sheets), std::to_string(c.textBytes)}),
                              limits, {}, got, error);
        if (c.refusal == nullptr) {
            ASSERT_TRUE(read) << error;
            ASSERT_EQ(got.size(), c.sheets);
            EXPECT_EQ(got.back().rows.size(), 4u);
            EXPECT_EQ(got.back().rows.back().at(0).text.size(), c.textBytes / 4);
        } else {
            EXPECT_FALSE(read);
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
            EXPECT_TRUE(got.empty());
        }
    }
}

// What the calling thread has started and not yet waited for, the first of them (0: none).
pid_t firstChild(pid_t thread) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/children");
    pid_t child = 0;
    return in >> child ? child : 0;
}

// Keeps the processor the calling thread runs on busy while `busy` says so, with the first child
// of `thread` moved onto it and given only what no other work wants: a child starved of the
// processor, as on a loaded machine. True when the child was starved.
bool starve(pid_t thread, const std::function<bool()>& busy) {
    pid_t child = 0;
    while (busy() && (child = firstChild(thread)) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(::sched_getcpu(), &one);
    sched_param idle{};
    bool starved = child != 0 && ::sched_setaffinity(0, sizeof one, &one) == 0 &&
                   ::sched_setaffinity(child, sizeof one, &one) == 0 &&
                   ::sched_setscheduler(child, SCHED_IDLE, &idle) == 0;
    while (starved && busy()) {
    }
    return starved;
}

// A child that waits for what never comes, using no processor time, is ended by the wall clock
// of its own time, within that bound.
TEST(Sandbox, AChildThatHangsIsEndedInTime) {
    roster::ApartLimits limits;
    limits.wallSeconds = 2;
    std::vector<roster::Sheet> got;
    std::string error;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(roster::readApart(fake("hangs"), limits, {}, got, error));
    EXPECT_NE(error.find("is damaged: reading it failed in the workbook reader (it took too long)"),
              std::string::npos)
        << error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "no child left";
}

// The wall clock that ends a child waiting for what never comes counts only the child's own
// time: one whose rows the parent is slow to take, and one starved of the processor, are read
// to the end though either takes longer on the wall clock than that bound.
TEST(Sandbox, OnlyTheChildsOwnTimeCountsAgainstItsWallClock) {
    roster::ApartLimits limits;
    limits.cpuSeconds = 1;
    const auto past = std::chrono::seconds(4 * limits.cpuSeconds + 10 + 2);
    std::string error;

    const long rows = past.count();
    struct Slow : roster::SheetStream {
        std::vector<long> rows;
        void sheet(roster::Sheet) override {}
        void row(roster::SheetRow r) override {
            rows.push_back(r.number);
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    } slow;
    EXPECT_TRUE(roster::readApart(fake("rows", {std::to_string(rows)}), limits, {}, slow, error)) << error;
    EXPECT_EQ(slow.rows.size(), static_cast<std::size_t>(rows));

    std::atomic<bool> read{false};
    auto until = std::chrono::steady_clock::now() + past;
    pid_t self = ::gettid();
    auto starved = std::async(std::launch::async, [&] {
        return starve(self, [&] { return !read && std::chrono::steady_clock::now() < until; });
    });
    std::vector<roster::Sheet> sheets;
    EXPECT_TRUE(roster::readApart(fake("busy"), limits, {}, sheets, error)) << error;
    read = true;
    EXPECT_TRUE(starved.get());
    EXPECT_EQ(sheets.size(), 1u);
}

// The child is a program started afresh, not a copy of this process: a lock another thread
// holds throughout (stdio's, of standard output and error) is not the child's, which uses
// its own. What it prints there reaches nothing: not this process's standard output or error
// (the user's terminal), nor the results.
TEST(Sandbox, TheChildNeitherWaitsOnOurLocksNorPrintsOnOurTerminal) {
    TempDir dir;
    std::fflush(nullptr);
    int terminal = ::open(dir.file("terminal").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int out = ::dup(1), err = ::dup(2);
    ASSERT_TRUE(terminal >= 0 && out >= 0 && err >= 0);
    ::dup2(terminal, 1), ::dup2(terminal, 2);
    std::promise<void> locked, release;
    std::thread holder([&] {
        ::flockfile(stdout), ::flockfile(stderr);
        locked.set_value();
        release.get_future().wait();
        ::funlockfile(stderr), ::funlockfile(stdout);
    });
    locked.get_future().wait();
    roster::ApartLimits limits;
    limits.wallSeconds = 10;
    std::vector<roster::Sheet> got;
    std::string error;
    bool read = roster::readApart(fake("prints"), limits, {}, got, error);
    release.set_value();
    holder.join();
    ::dup2(out, 1), ::dup2(err, 2);
    for (int fd : {terminal, out, err})
        ::close(fd);
    EXPECT_TRUE(read) << error;
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rows.size(), 2u);
    std::ifstream printed(dir.file("terminal"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(printed), {}), "");
}

// Descriptors and environment variables of this process do not reach the child: it has exactly
// its standard input, output and error on /dev/null, the sealed workbook and the result pipe, and
// of the environment only the locale, the catalogue and the sanitizers'
// options.
TEST(Sandbox, TheChildHasOnlyWhatItIsHanded) {
    TempDir dir;
    writeBytes(dir.file("secret"), "x");
    int leaked = ::open(dir.file("secret").c_str(), O_RDONLY); // no O_CLOEXEC, as a library may open it
    ASSERT_GE(leaked, 0);
    ::setenv("APPLICANT_SECRET", "1", 1);
    ::setenv("LD_PRELOAD", "libapplicant-absent.so", 1);
    std::map<int, std::string> fds;
    std::vector<std::string> environment;
    struct Rows : roster::SheetStream {
        std::size_t rows = 0;
        void sheet(roster::Sheet) override {}
        void row(roster::SheetRow) override { ++rows; }
    } seen;
    pid_t self = ::gettid();
    auto look = [&] {
        pid_t child = firstChild(self);
        if (seen.rows == 0 || child == 0)
            return false;
        std::string proc = "/proc/" + std::to_string(child);
        for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd"))
            fds[std::stoi(entry.path().filename())] = std::filesystem::read_symlink(entry.path()).string();
        std::ifstream in(proc + "/environ");
        std::string env(std::istreambuf_iterator<char>(in), {});
        for (std::size_t at = 0, end; at < env.size(); at = end + 1)
            environment.push_back(env.substr(at, (end = env.find('\0', at)) - at));
        return true;
    };
    std::string error;
    EXPECT_FALSE(roster::readApart(fake("waits"), {}, look, seen, error));
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("APPLICANT_SECRET");
    ::close(leaked);
    EXPECT_NE(error.find("reading it was stopped"), std::string::npos) << error;

    // The workbook (3) stays open under the child's mapping of it: the pages are the tool's too.
    ASSERT_EQ(fds.size(), 5u) << ::testing::PrintToString(fds);
    for (int fd : {0, 1, 2})
        EXPECT_EQ(fds[fd], "/dev/null") << fd;
    EXPECT_TRUE(fds[3].starts_with("/memfd:workbook")) << fds[3];
    EXPECT_TRUE(fds[4].starts_with("pipe:")) << fds[4];
    const std::set<std::string> kept = {"LANG",         "LANGUAGE",      "LC_ALL",
                                        "LC_CTYPE",     "LC_MESSAGES",   "ASAN_OPTIONS",
                                        "LSAN_OPTIONS", "UBSAN_OPTIONS", "APPLICANT_LOCALEDIR"};
    for (const auto& entry : environment)
        EXPECT_TRUE(kept.count(entry.substr(0, entry.find('=')))) << entry;
    EXPECT_NE(std::find(environment.begin(), environment.end(), "LANG=C.UTF-8"), environment.end())
        << ::testing::PrintToString(environment);
}

// Without its reader program beside it, or with one that another user may change, the tool
// reads no workbook: it says so in the user's language, names where it looked and what to do,
// imports nothing and never runs the planted program.
TEST(Sandbox, WithoutItsReaderProgramTheToolSaysSoAndImportsNothing) {
    ASSERT_TRUE(localesThere());
    TempDir dir;
    std::filesystem::create_directories(dir.file("bin"));
    std::filesystem::copy_file(APPLICANT_TABLE, dir.file("bin/applicant-table"));
    std::filesystem::create_directories(dir.file("share"));
    std::filesystem::create_directory_symlink(
        std::filesystem::path(APPLICANT_TABLE).parent_path() / "../share/locale", dir.file("share/locale"));
    writeBytes(dir.file("r.xlsx"), xlsx(kRows + "</row>"));
    const std::string planted = dir.file("bin/") + roster::kReaderProgramName;
    struct Case {
        const char* locale;
        bool plant;
        const char* said;
    } cases[] = {
        {"C.UTF-8", false,
         "r.xlsx: error: cannot be read: the workbook reader applicant-sheet-reader is missing or may be "
         "changed "
         "by other users"},
        {"zh_CN.UTF-8", false, "无法读取：表格读取程序 applicant-sheet-reader 缺失"},
        {"C.UTF-8", true, "install the package applicant-lookup again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + (c.plant ? ", planted" : ""));
        if (c.plant) {
            writeBytes(planted, "#!/bin/sh\ntouch " + dir.file("ran") + "\n");
            ::chmod(planted.c_str(), 0777);
        }
        Outcome r =
            runTool(dir.file("bin/applicant-table").c_str(),
                    {"import", dir.file("r.xlsx"), "--table", dir.file("t.edb")}, c.locale, dir.path());
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(dir.file("bin/applicant-sheet-reader")), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(dir.file("lib/applicant-lookup/applicant-sheet-reader")), std::string::npos)
            << r.err;
        EXPECT_FALSE(store::platform::fileExists(dir.file("t.edb")));
    }
    EXPECT_FALSE(store::platform::fileExists(dir.file("ran")));
}

// The reader program is taken only where no other user may put another under its name: not
// below a folder anyone may write (a level above the tool's own: its folder may be renamed
// away and another put in its place), not through a link (here to one that stands in such a
// folder). A sticky folder writable by all (as /tmp) lets no one rename what is ours in it:
// taken above the reader's own folder, not as that folder (where another could have linked a
// program of root's under its name first).
TEST(Sandbox, AReaderInAFolderOthersMayChangeIsNotTaken) {
    TempDir dir;
    namespace fs = std::filesystem;
    auto install = [&](const std::string& top, ::mode_t mode) {
        fs::create_directories(dir.file(top + "/bin"));
        fs::create_directories(dir.file(top + "/lib/applicant-lookup"));
        fs::copy_file(APPLICANT_TABLE, dir.file(top + "/bin/applicant-table"));
        fs::copy_file(SHEET_READER, dir.file(top + "/lib/applicant-lookup/applicant-sheet-reader"));
        ::chmod(dir.file(top).c_str(), mode);
        return dir.file(top + "/bin/applicant-table");
    };
    std::string linked = install("linked", 0755), open = install("open", 0777);
    std::string besideSticky = install("beside", 0755);
    fs::remove(dir.file("linked/lib/applicant-lookup/applicant-sheet-reader"));
    fs::rename(dir.file("beside/lib/applicant-lookup/applicant-sheet-reader"),
               dir.file("beside/bin/applicant-sheet-reader"));
    ::chmod(dir.file("beside/bin").c_str(), 01777);
    fs::create_symlink(dir.file("open/lib/applicant-lookup/applicant-sheet-reader"),
                       dir.file("linked/bin/applicant-sheet-reader"));
    writeBytes(dir.file("r.xlsx"), xlsx(kRows + "</row>"));
    struct Case {
        std::string tool;
        bool taken;
    } cases[] = {{open, false}, {linked, false}, {besideSticky, false}, {install("sticky", 01777), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        Outcome r = runTool(c.tool.c_str(), {"import", dir.file("r.xlsx"), "--table", dir.file("t.edb")},
                            "C.UTF-8", dir.path());
        EXPECT_EQ(r.err.find("may be changed by other users") == std::string::npos, c.taken) << r.err;
        if (!c.taken) {
            EXPECT_EQ(r.code, 1);
        }
    }
}

// Rows come to the parent as the child reads them, not once it has read everything: here the
// child never ends, and the parent has its first rows (in order) when it stops it. A reader
// that fails after some sheets gives its reason, and the sheets taken whole are then none.
TEST(Sandbox, RowsReachTheParentWhileTheChildStillReads) {
    struct Seen : roster::SheetStream {
        std::vector<std::string> names;
        std::vector<long> rows;
        void sheet(roster::Sheet s) override { names.push_back(s.name); }
        void row(roster::SheetRow r) override { rows.push_back(r.number); }
    } seen;
    std::string error;
    EXPECT_FALSE(roster::readApart(
        fake("endless"), {}, [&] { return seen.rows.size() >= 1000; }, seen, error));
    EXPECT_NE(error.find("reading it was stopped"), std::string::npos) << error;
    EXPECT_EQ(seen.names, std::vector<std::string>{"名单"});
    ASSERT_GE(seen.rows.size(), 1000u);
    for (std::size_t i = 0; i < seen.rows.size(); ++i)
        EXPECT_EQ(seen.rows[i], static_cast<long>(i) + 1);

    std::vector<roster::Sheet> whole(1);
    EXPECT_FALSE(roster::readApart(fake("fails late"), {}, {}, whole, error));
    EXPECT_EQ(error, "has more than 256 MiB of text in its sheet 二岗: save the roster as CSV");
    EXPECT_TRUE(whole.empty());
}

// A sheet's rows are read as a stream, so one that lists a row after a later one is refused
// with the cell that came too late, instead of being put back in order.
TEST(References, RowsOutOfOrderAreRefused) {
    Read r = readBytes(xlsx(kRows + R"(</row><row r="5"><c r="A5"><v>1</v></c></row>)"
                                    R"(<row r="4"><c r="B4"><v>2</v></c></row>)"));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("lists the cell 名单!B4 after rows below it"), std::string::npos) << r.error;
    Read same = readBytes(xlsx(kRows + R"(</row><row r="5"><c r="B5"><v>2</v></c></row>)"
                                       R"(<row r="5"><c r="A5"><v>1</v></c></row>)"));
    ASSERT_TRUE(same.ok) << same.error << ": a row given twice in a row is one row";
    EXPECT_EQ(cellAt(same.sheet, 5, 0).text, "1");
    EXPECT_EQ(cellAt(same.sheet, 5, 1).text, "2");
}

// A front end that asks to stop from the start: the child reading the workbook is killed, the
// import ends as stopped, and no child is left behind.
struct StopAtOnce : intake::ProblemSink, intake::ProgressSink, intake::Cancel {
    void problem(const intake::Problem&) override {}
    void notice(const std::string&) override {}
    void progress(double, long) override {}
    bool requested() const override { return true; }
};

TEST(Sandbox, AStoppedImportKillsTheChild) {
    TempDir dir;
    writeBytes(dir.file("r.ods"),
               ods(R"(<table:table-row table:number-rows-repeated="1048576">)"
                   R"(<table:table-cell table:number-columns-repeated="16384" office:value-type="string">)"
                   "<text:p>" +
                   std::string(1000, 'x') + "</text:p></table:table-cell></table:table-row>"));
    StopAtOnce front;
    intake::ImportOptions o;
    o.roster = dir.file("r.ods");
    o.table = dir.file("t.edb");
    auto start = std::chrono::steady_clock::now();
    intake::Result r = intake::importRoster(o, {front, front, front});
    EXPECT_EQ(r.outcome, intake::Outcome::Stopped) << r.reason;
    EXPECT_NE(r.reason.find("reading it was stopped"), std::string::npos) << r.reason;
    // Stopped, not read to its end; a loaded machine may take a while to end the child.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "not read to its end";
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "no child left";
    EXPECT_FALSE(store::platform::fileExists(o.table));
}

// Found by the fuzzer: an OLE2 header with a sector size and a first sector of 0xFF bytes, on
// which FreeXL's open reads 64 KiB below its own stack buffer (iconv). Run apart, the fault
// is the child's; the tool gets a reason and goes on.
std::string freexlBreaker() {
    std::string xls(1024, '\0');
    xls.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    xls[0x1A] = 0x3E;                    // minor version
    xls.replace(0x1C, 2, "\xFE\xFF", 2); // byte order
    xls[0x1E] = 9, xls[0x20] = 6;        // sector and mini sector shifts
    xls[0x1FB] = static_cast<char>(0x80);
    std::fill(xls.begin() + 0x200, xls.end(), static_cast<char>(0xFF));
    return xls;
}

TEST(Sandbox, AnXlsThatBreaksItsReaderIsRefusedWithAReason) {
    Read r = readBytes(freexlBreaker());
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    std::printf("%s\n", r.error.c_str());
}

// A reference past the sheet's last column or row is refused, not wrapped onto a cell.
TEST(References, PastTheSheetAreRefusedNotWrapped) {
    for (const char* ref : {"AATYHWUU2", "C4294967298", "XFE2", "C1048577"}) {
        SCOPED_TRACE(ref);
        Read r = readBytes(xlsx(kRows + R"(<c r=")" + ref + R"("><v>99</v></c></row>)"));
        EXPECT_FALSE(r.ok) << "C2 reads " << cellAt(r.sheet, 2, 2).text;
        EXPECT_NE(r.error.find(std::string("a cell reference \"") + ref + "\" is not valid"),
                  std::string::npos)
            << r.error;
    }
    Read last = readBytes(xlsx(kRows + R"(</row><row r="1048576"><c r="XFD1048576"><v>1</v></c></row>)"));
    EXPECT_TRUE(last.ok) << last.error;
    EXPECT_EQ(cellAt(last.sheet, 1048576, 16383).text, "1");
}

// What a spreadsheet shows, and nothing it keeps out of sight; an attribute reads the same
// however it is quoted; a file of two kinds is neither.
TEST(Text, IsWhatASpreadsheetShows) {
    // A phonetic guide after the name's text, and after its runs.
    for (const char* name : {R"(<t>张晓明</t><rPh sb="0" eb="3"><t>假名</t></rPh><phoneticPr fontId="1"/>)",
                             R"(<r><t>张</t></r><r><t>晓明</t></r><rPh sb="0" eb="3"><t>假名</t></rPh>)"}) {
        SCOPED_TRACE(name);
        Read phonetic = readBytes(xlsx(kRows + "</row>", R"(<si><t>姓名</t></si><si><t>身份证号码</t></si>)"
                                                         "<si><t>笔试成绩</t></si><si>" +
                                                             std::string(name) +
                                                             "</si><si><t>110105199001011232</t></si>"));
        ASSERT_TRUE(phonetic.ok) << phonetic.error;
        EXPECT_EQ(cellAt(phonetic.sheet, 2, 0).text, "张晓明");
    }

    // An empty shared string, in each way writers put it, is empty: the zip library's own
    // reading of the list gave the string before it instead ("是" where the sheet shows nothing).
    for (const char* empty : {"<si><t></t></si>", "<si><t/></si>", "<si></si>", "<si><r><t></t></r></si>"}) {
        SCOPED_TRACE(empty);
        Read r = readBytes(xlsx(kRows + R"(<c r="D2" t="s"><v>5</v></c><c r="E2" t="s"><v>6</v></c></row>)",
                                kStrings + "<si><t>是</t></si>" + empty));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(cellAt(r.sheet, 2, 3).text, "是");
        EXPECT_EQ(cellAt(r.sheet, 2, 4).text, "");
    }

    for (const char* quoted : {R"(t="inlineStr")", R"(t='inlineStr')", R"(t = 'inlineStr')"}) {
        SCOPED_TRACE(quoted);
        Read r = readBytes(xlsx(kRows + "<c r=\"D2\" " + quoted + "><is><t>备注</t></is></c></row>"));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(cellAt(r.sheet, 2, 3).text, "备注") << "the text inside the cell is read alike";
    }

    Entries both = xlsxParts(kRows + "</row>", kStrings);
    both.insert(both.begin(), {"mimetype", "application/vnd.oasis.opendocument.spreadsheet"});
    both.push_back({"content.xml", "<office:document-content/>"});
    auto book = roster::asWorkbook(storedZip(both));
    ASSERT_TRUE(book);
    EXPECT_EQ(book->kind, roster::WorkbookKind::Ambiguous);
    Read r = readBytes(storedZip(both));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("is both an OpenDocument and an Office Open XML spreadsheet"), std::string::npos)
        << r.error;
}

// A part left out of the end record's count is still in the directory, and still checked.
TEST(ZipDirectory, IsCountedFromTheDirectoryItself) {
    std::string good = xlsx(kRows + "</row>");
    ASSERT_TRUE(readBytes(good).ok);
    std::string stale = good;
    auto score = stale.find("<v>79</v>");
    stale.replace(score, 9, "<v>99</v>"); // the sheet's CRC no longer matches
    std::string uncounted = stale;
    std::size_t end = uncounted.rfind("PK\x05\x06");
    for (std::size_t field : {end + 8, end + 10})
        uncounted[field] = static_cast<char>(uncounted[field] - 1);
    for (const auto& [name, bytes] :
         {std::pair{"stale", stale}, std::pair{"stale and uncounted", uncounted}}) {
        SCOPED_TRACE(name);
        Read r = readBytes(bytes);
        EXPECT_FALSE(r.ok) << "C2 reads " << cellAt(r.sheet, 2, 2).text;
        EXPECT_NE(r.error.find("is damaged ("), std::string::npos) << r.error;
        EXPECT_TRUE(roster::zipRefusal(bytes) || roster::damagedZipPart(bytes));
    }
    EXPECT_FALSE(roster::zipDirectory(uncounted));
}

} // namespace
