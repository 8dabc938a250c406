// An .xlsx's shared strings held within a bound: the first ones in memory, the rest in a scratch
// file without a name. Each string comes back whole wherever it was kept (across the boundary,
// between two entries of the file's index, empty, larger than a read of the file), in any order
// of reading; a scratch file that cannot be written or read back fails with the system's reason;
// a workbook with more strings than are held reads the same in the reader's child, and an
// import whose scratch file cannot grow is refused, saying why and what to do, with nothing
// imported.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <numeric>
#include <random>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "intake/intake.h"
#include "sheets/sandbox.h"
#include "sheets/shared_strings.h"
#include "sheets/workbook_reader.h"
#include "store/platform.h"
#include "tests/support/import_run.h"
#include "tests/support/stored_zip.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace {

// A file without a name in `dir`, open for reading and writing.
int scratchIn(const std::string& dir) {
    return ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string numbered(const std::string& prefix, std::size_t i) {
    return prefix + std::to_string(i);
}

// Every string of `strings` read back from `table` in rising order, falling order and an order
// that jumps about, each compared with what was added.
void expectEveryString(roster::SharedStringTable& table, const std::vector<std::string>& strings,
                       const std::string& name) {
    ASSERT_EQ(table.size(), strings.size()) << name;
    std::vector<std::size_t> order(strings.size());
    std::iota(order.begin(), order.end(), 0);
    std::vector<std::size_t> jumping = order;
    std::shuffle(jumping.begin(), jumping.end(), std::mt19937(7));
    std::vector<std::size_t> falling(order.rbegin(), order.rend());
    for (const auto* reading : {&order, &falling, &jumping})
        for (std::size_t i : *reading)
            ASSERT_EQ(std::string(table.at(i)), strings[i]) << name << ": string " << i;
    EXPECT_EQ(table.at(strings.size()), "") << name << ": past the last";
    EXPECT_EQ(table.at(std::size_t{1} << 40), "") << name << ": far past the last";
}

struct TableCase {
    const char* name;
    std::size_t heldBytes;
    std::vector<std::string> strings;
    std::size_t spilled; // how many of them go to the file
};

std::vector<TableCase> tableCases() {
    std::vector<std::string> many;
    for (std::size_t i = 0; i < 5000; ++i) // 78 entries of the index and a part of one
        many.push_back(i % 7 == 0 ? std::string() : numbered("考生", i));
    std::vector<std::string> withEmpties = {"", "", "a", "", "bc", "", ""};
    std::vector<std::string> huge = {
        "张三", "李四", std::string(98'301, 'x'), "王五", "", std::string(700'000, 'y'), "赵六"};
    std::vector<std::string> rising;
    for (std::size_t i = 0; i < 70'000; ++i) // several reads of the file one after the other
        rising.push_back(numbered("110105199001", i));
    return {
        {"all held when they fit", 1 << 20, many, 0},
        {"across the boundary and between the index's entries", 4096, many, 4642},
        {"every one in the file", 0, many, 5000},
        {"empty strings on both sides of the boundary", 4 * 3 + 1, withEmpties, 4},
        {"a huge string where the held part ends, and one larger than a read", 4 * 2 + 12 + 100, huge, 5},
        {"many reads of the file in a row", 64 * 1024, rising, 66'668},
    };
}

// What goes to the file comes back the same as what stays in memory, whatever the order.
TEST(SharedStringTable, EveryStringComesBackWhereverItIsKept) {
    TempDir dir;
    for (const auto& c : tableCases()) {
        Fd fd(scratchIn(dir.path()));
        ASSERT_GE(fd.get(), 0) << std::strerror(errno);
        roster::SharedStringTable table({fd.get(), c.heldBytes});
        table.reserve(1 << 20);
        for (const auto& s : c.strings)
            table.add(s);
        EXPECT_EQ(table.spilled(), c.spilled) << c.name;
        expectEveryString(table, c.strings, c.name);
    }
}

// Without a file every string is held, however many.
TEST(SharedStringTable, WithoutAFileEveryStringIsHeld) {
    roster::SharedStringTable table({-1, 16});
    std::vector<std::string> strings;
    for (std::size_t i = 0; i < 1000; ++i)
        strings.push_back(numbered("s", i));
    for (const auto& s : strings)
        table.add(s);
    EXPECT_EQ(table.spilled(), 0u);
    expectEveryString(table, strings, "no file");
}

// A file left with strings by a reader stopped before: the new strings go after them.
TEST(SharedStringTable, WhatAnEarlierReaderLeftInTheFileIsPassedOver) {
    TempDir dir;
    Fd fd(scratchIn(dir.path()));
    ASSERT_EQ(::write(fd.get(), "\x05\0\0\0stale", 9), 9);
    roster::SharedStringTable table({fd.get(), 0});
    std::vector<std::string> strings = {"甲", "乙", "丙"};
    for (const auto& s : strings)
        table.add(s);
    expectEveryString(table, strings, "after leftovers");
}

// A disk that is full, and a file cut short behind the table's back: the system's reason, never
// a wrong string.
TEST(SharedStringTable, AFileThatCannotBeWrittenOrReadBackFailsWithTheReason) {
    {
        Fd full(::open("/dev/full", O_RDWR | O_CLOEXEC));
        ASSERT_GE(full.get(), 0);
        roster::SharedStringTable table({full.get(), 0});
        try {
            for (std::size_t i = 0; i < 100'000; ++i)
                table.add(numbered("考生", i));
            table.at(0);
            FAIL() << "a full disk took the strings";
        } catch (const roster::SpillFailed& e) {
            EXPECT_EQ(std::string(e.what()), std::strerror(ENOSPC));
        }
    }
    TempDir dir;
    Fd fd(scratchIn(dir.path()));
    roster::SharedStringTable table({fd.get(), 0});
    for (std::size_t i = 0; i < 100'000; ++i)
        table.add(numbered("考生", i));
    EXPECT_EQ(table.at(5), "考生5");
    ASSERT_EQ(::ftruncate(fd.get(), 1000), 0);
    EXPECT_THROW(table.at(99'999), roster::SpillFailed);
}

// Strings added on one thread while others read them, as the workbook reader does: rising,
// each asked for as soon as the one before came; falling, the first asked for the last to come;
// both where they are held and where they wait in the file; by one reader, and by four at once,
// each from another place of the sheet with a reader of its own. A reader never sees a string
// before it is whole, nor one in the file before it is written there, and none waits for ever
// for one another reader was woken for.
TEST(SharedStringTable, StringsAddedOnAnotherThreadComeBackWholeInAnyOrder) {
    TempDir dir;
    std::vector<std::string> strings;
    for (std::size_t i = 0; i < 60'000; ++i)
        strings.push_back(i % 11 == 0 ? std::string() : numbered("110105199001", i));
    for (std::size_t readers : {1, 4})
        for (std::size_t heldBytes : {std::size_t{1} << 30, std::size_t{4096}})
            for (bool falling : {false, true}) {
                SCOPED_TRACE(std::string(falling ? "falling" : "rising") + ", held " +
                             std::to_string(heldBytes) + ", readers " + std::to_string(readers));
                Fd fd(scratchIn(dir.path()));
                roster::SharedStringTable table({fd.get(), heldBytes});
                table.reserve(60'000 * 30);
                table.fillElsewhere();
                std::vector<std::size_t> wrong(readers);
                std::vector<std::jthread> reading;
                for (std::size_t r = 0; r < readers; ++r)
                    reading.emplace_back([&, r] {
                        roster::SharedStringTable::Reader reader(table);
                        std::size_t from = r * strings.size() / readers;
                        for (std::size_t k = 0; k < strings.size(); ++k) {
                            std::size_t at = (from + k) % strings.size();
                            std::size_t i = falling ? strings.size() - 1 - at : at;
                            wrong[r] += reader.at(i) != strings[i];
                        }
                        wrong[r] += reader.at(strings.size()) != "";
                    });
                for (std::size_t i = 0; i < strings.size(); ++i) { // in bursts, for readers to catch up
                    table.add(strings[i]);
                    if (i % 2000 == 1999)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                table.finish();
                table.done();
                reading.clear();
                EXPECT_EQ(wrong, std::vector<std::size_t>(readers, 0));
                EXPECT_EQ(table.spilled() > 0, heldBytes == 4096);
            }
}

// Adding that fails half-way: the strings added before it come back; a reader waiting for one
// after it gets the failure, thrown again, and never waits for ever.
TEST(SharedStringTable, AFailureOfTheAddingThreadReachesTheReaderWaitingPastIt) {
    roster::SharedStringTable table;
    table.reserve(1 << 16);
    table.fillElsewhere();
    std::jthread adding([&] {
        for (std::size_t i = 0; i < 100; ++i)
            table.add(numbered("考生", i));
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the reader waits meanwhile
        table.done(std::make_exception_ptr(std::length_error("its shared strings are too many")));
    });
    try {
        table.at(100);
        FAIL() << "a string past the failure";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "its shared strings are too many");
    }
    adding.join();
    EXPECT_EQ(table.at(99), "考生99");
    EXPECT_THROW(table.at(std::size_t{1} << 40), std::length_error);
}

// A workbook of `count` shared strings ("考生0", ...), a header row of the first three and a row
// naming each string `named` gives, in that order, in column A of rows from 2.
std::string workbookOf(std::size_t count, const std::vector<std::size_t>& named) {
    std::string strings;
    for (std::size_t i = 0; i < count; ++i)
        strings += "<si><t>" + numbered("考生", i) + "</t></si>";
    std::string rows;
    for (std::size_t r = 0; r < named.size(); ++r) {
        std::string ref = "A" + std::to_string(r + 2);
        rows += "<row r=\"" + std::to_string(r + 2) + "\"><c r=\"" + ref + "\" t=\"s\"><v>" +
                std::to_string(named[r]) + "</v></c></row>";
    }
    return zipOf(xlsxParts(rows, strings), true);
}

std::vector<std::string> columnA(const std::vector<roster::Sheet>& sheets) {
    std::vector<std::string> texts;
    for (const auto& sheet : sheets)
        for (const auto& row : sheet.rows)
            texts.push_back(row.at(0).text);
    return texts;
}

// The reader's child with a scratch file and a small held part gives the same cells as the
// reader holding everything in this process: rising, falling and jumping references, the last
// string, one past it.
TEST(SpilledStrings, AWorkbookWithMoreStringsThanHeldReadsTheSameApart) {
    std::vector<std::size_t> named;
    for (std::size_t i = 0; i < 3000; i += 7)
        named.push_back(i);
    for (std::size_t i = 2999; i > 2000; i -= 13)
        named.push_back(i);
    named.insert(named.end(), {5, 2999, 1500, 2998, 64, 63, 128});
    auto book = roster::asWorkbook(workbookOf(3000, named));
    ASSERT_TRUE(book);
    std::vector<roster::Sheet> held, apart;
    std::string error;
    ASSERT_TRUE(roster::readSheetsHere(*book, {}, held, error)) << error;
    TempDir dir;
    Fd fd(scratchIn(dir.path()));
    roster::ApartLimits limits;
    limits.scratchFd = fd.get();
    roster::ApartCall call{FAKE_SHEET_READER, "xlsx", {"2048"}, book->bytes};
    ASSERT_TRUE(roster::readApart(call, limits, {}, apart, error)) << error;
    EXPECT_EQ(columnA(apart), columnA(held));
    ASSERT_EQ(columnA(apart).size(), named.size());
    EXPECT_EQ(columnA(apart)[named.size() - 6], "考生2999");
    struct stat st {};
    ASSERT_EQ(::fstat(fd.get(), &st), 0);
    EXPECT_GT(st.st_size, 20'000) << "the strings past the held part went to the file";
}

// A scratch file that cannot grow, under the child's file size limit or on a full disk (a
// tmpfs, which needs root): the workbook is refused with the system's reason and what to do,
// and no row is handed on.
TEST(SpilledStrings, AScratchFileThatCannotGrowIsRefusedWithItsReason) {
    auto book = roster::asWorkbook(workbookOf(20'000, {0, 19'999}));
    ASSERT_TRUE(book);
    TempDir dir, disk;
    SmallFilesystem full(disk.path(), 64);
    if (full.mounted())
        full.fill();
    struct Case {
        const char* name;
        std::string folder;
        std::size_t fileBytes;
        std::string reason;
    };
    std::vector<Case> cases = {{"a file size limit", dir.path(), 4096, std::strerror(EFBIG)}};
    if (full.mounted())
        cases.push_back({"a full disk", disk.path(), roster::ApartLimits().fileBytes, std::strerror(ENOSPC)});
    else
        std::printf("a full disk not tried: cannot mount tmpfs here\n");
    for (const auto& c : cases) {
        Fd fd(scratchIn(c.folder));
        ASSERT_GE(fd.get(), 0) << c.name << ": " << std::strerror(errno);
        roster::ApartLimits limits;
        limits.scratchFd = fd.get();
        limits.fileBytes = c.fileBytes;
        roster::ApartCall call{FAKE_SHEET_READER, "xlsx", {"1024"}, book->bytes};
        std::vector<roster::Sheet> sheets;
        std::string error;
        EXPECT_FALSE(roster::readApart(call, limits, {}, sheets, error)) << c.name;
        EXPECT_NE(error.find("cannot be read as .xlsx: its shared strings past the first 0 MiB could not be "
                             "written to a temporary file (" +
                             c.reason + "); make room on the disk"),
                  std::string::npos)
            << c.name << ": " << error;
        EXPECT_TRUE(sheets.empty()) << c.name;
    }
}

// A header and two applicants whose texts come after `filler` shared strings of 80 bytes, more
// than the reader holds.
std::string rosterPastTheHeldStrings(std::size_t filler) {
    std::string strings = "<si><t>姓名</t></si><si><t>身份证号码</t></si><si><t>笔试成绩</t></si>"
                          "<si><t>是否进面试</t></si>";
    std::string padding(72, 'x');
    for (std::size_t i = 0; i < filler; ++i)
        strings += "<si><t>" + std::to_string(10'000'000 + i) + padding + "</t></si>";
    strings += "<si><t>张晓明</t></si><si><t>110105199001011232</t></si><si><t>是</t></si>"
               "<si><t>李红</t></si><si><t>440301198512310020</t></si><si><t>否</t></si>";
    auto s = [](const std::string& ref, std::size_t id) {
        return "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(id) + "</v></c>";
    };
    auto row = [&](std::size_t r, std::size_t name, const std::string& score) {
        std::string n = std::to_string(r);
        return "<row r=\"" + n + "\">" + s("A" + n, name) + s("B" + n, name + 1) + "<c r=\"C" + n + "\"><v>" +
               score + "</v></c>" + s("D" + n, name + 2) + "</row>";
    };
    std::string rows = "<row r=\"1\">" + s("A1", 0) + s("B1", 1) + s("C1", 2) + s("D1", 3) + "</row>" +
                       row(2, 4 + filler, "79") + row(3, 7 + filler, "81.5");
    return zipOf(xlsxParts(rows, strings), true);
}

// Through the tool: the rows whose texts wait in the scratch file are imported as they are; with
// the table's folder on a disk too small for the scratch file, the import is refused, says why
// and what to do, and makes no table.
TEST(SpilledStrings, AnImportPastTheHeldStringsTakesItsRowsOrIsRefusedWhole) {
    const std::size_t filler = roster::bounds::kHeldStringBytes / 80 + 100'000; // 10 MiB past them
    TempDir dir;
    writeBytes(dir.file("r.xlsx"), rosterPastTheHeldStrings(filler));
    Outcome taken = runImport(dir.file("r.xlsx"), dir.file("t.edb"));
    ASSERT_EQ(taken.code, 0) << taken.err;
    auto stored = readApplicants(dir.file("t.edb"));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].name, gbk("张晓明"));
    EXPECT_EQ(stored[0].idNumber, "110105199001011232");
    EXPECT_EQ(stored[1].name, gbk("李红"));
    EXPECT_EQ(stored[1].idNumber, "440301198512310020");

    TempDir small;
    SmallFilesystem disk(small.path(), 2048); // room for the table, not for the strings
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount tmpfs here";
    Outcome refused = runImport(dir.file("r.xlsx"), small.file("t.edb"));
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find(
                  "r.xlsx: error: cannot be read as .xlsx: its shared strings past the first 32 MiB "
                  "could not be written to a temporary file (" +
                  std::string(std::strerror(ENOSPC)) + "); make room on the disk that holds the table"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(store::platform::fileExists(small.file("t.edb")));
}

} // namespace
