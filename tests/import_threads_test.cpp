// The import reads a roster ahead and writes its records on threads of their own while one
// thread checks the rows. Each thread is held to the single-threaded way it replaces: the same
// records in the same order, the same problems in the same order, and a stop or a failure
// half-way that ends every thread.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <sched.h>
#include <sqlite3.h>

#include "applicants/applicant.h"
#include "intake/intake.h"
#include "intake/records_ahead.h"
#include "intake/table_writer.h"
#include "store/new_table.h"
#include "store/platform.h"
#include "store/record_store.h"
#include "store/temp_folder_vfs.h"
#include "tests/support/stored_zip.h"
#include "tests/support/test_support.h"
#include "text/gbk.h"

using namespace testing_support;

namespace {

// The check character of the first 17 digits of an identity number.
char checkCharacter(const std::string& first17) {
    static const int weights[] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    int sum = 0;
    for (int i = 0; i < 17; ++i)
        sum += (first17[static_cast<std::size_t>(i)] - '0') * weights[i];
    return "10X98765432"[sum % 11];
}

std::string idNumber(int n) {
    std::string order = std::to_string(1000 + n % 1000).substr(1);
    std::string first17 = "110105199" + std::to_string(10101 + n / 1000 % 20) + order;
    return first17 + checkCharacter(first17);
}

// Many blocks of every kind of row: sound ones, and now and then one that is repaired, one
// with a problem, a line that is no CSV, a blank line, and numbers that stand again thousands
// of rows further on, so that problems of every kind fall on both sides of the blocks the
// threads hand over.
std::string mixedRoster(int rows) {
    std::string csv = "姓名,身份证号码,笔试成绩,是否进面试,其他事项\n";
    for (int i = 0; i < rows; ++i) {
        std::string name = i % 3 == 0 ? "张三" : "李四", id = idNumber(i), score = std::to_string(i % 101);
        std::string flag = i % 2 == 0 ? "是" : "否", remark = "无";
        switch (i % 97) {
        case 5:
            name = " 王五 ";
            break; // repaired: blanks trimmed
        case 11:
            name.clear();
            break; // an empty name
        case 17:
            id = idNumber(i / 2);
            break; // the number of an earlier row
        case 23:
            score = "七十";
            break; // no number
        case 29:
            remark = "\xF0\x9F\x98\x80";
            break; // no GBK form
        case 31:
            id = "=\"" + id + "\"";
            break; // written as a formula's text
        case 37:
            csv += "王\"五," + id + ",1,是,无\n";
            continue; // no CSV: a quote out of place
        case 41:
            csv += "\n";
            break; // a blank line
        case 43:
            flag = "对";
            break; // no flag word
        case 47:
            remark += ",多";
            break; // a field too many
        }
        csv += name + "," + id + "," + score + "," + flag + "," + remark + "\n";
    }
    return csv;
}

struct Collected : intake::ProblemSink, intake::ProgressSink, intake::Cancel {
    void problem(const intake::Problem& p) override {
        if (p.rule == intake::Rule::Repeat) { // at "r.csv:7" or "r.xlsx:名单 row 7"
            long first = std::stol(p.place.substr(p.place.find_last_not_of("0123456789") + 1));
            std::size_t open = p.message.find('(');
            long second = std::stol(p.message.substr(p.message.find(", ", open) + 2));
            repeatsFar += second - first > 2048;
        }
        lines.push_back(std::to_string(static_cast<int>(p.severity)) + " " +
                        std::to_string(static_cast<int>(p.rule)) + " " + p.field + " " + p.place + " " +
                        p.value + " " + p.message);
    }
    void notice(const std::string&) override {}
    void progress(double, long) override {}
    bool requested() const override { return false; }
    intake::FrontEnd frontEnd() { return {*this, *this, *this}; }
    std::vector<std::string> lines;
    int repeatsFar = 0;
};

TEST(ImportThreads, ABigMixedRosterGetsTheSameProblemsInTheSameOrderFromCheckAndImport) {
    TempDir dir;
    writeBytes(dir.file("r.csv"), mixedRoster(12000));
    intake::ImportOptions o;
    o.roster = dir.file("r.csv");
    o.table = dir.file("t.edb");
    Collected checked, imported;
    intake::Result c = intake::checkRoster(o, dir.path(), checked.frontEnd());
    intake::Result i = intake::importRoster(o, imported.frontEnd());
    EXPECT_EQ(c.outcome, intake::Outcome::Refused);
    EXPECT_EQ(i.outcome, intake::Outcome::Refused);
    EXPECT_EQ(c.rows, i.rows);
    EXPECT_EQ(c.errors, i.errors);
    EXPECT_EQ(c.warnings, i.warnings);
    EXPECT_GT(imported.lines.size(), 500U);
    EXPECT_EQ(checked.lines, imported.lines) << "check finds repeats without the table, import through it";
    // Repeats of rows from thousands of rows before, each named at its first row with both.
    EXPECT_GT(imported.repeatsFar, 20) << "repeats more than a block apart";
}

// The threads of this process.
int threadCount() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Threads:"))
            return std::stoi(line.substr(8));
    return 0;
}

// Reading ahead gives exactly what reading the file in turn gives, record by record, whether
// the reading thread converts and prepares the records itself or helpers do, several blocks at
// once: in the order read, each with what its own fields became.
TEST(ImportThreads, ReadingAheadGivesTheRecordsOfReadingInTurn) {
    TempDir dir;
    writeBytes(dir.file("r.csv"), mixedRoster(6000));
    auto toGbk = [](const std::string& f) {
        return f.size() % 7 == 3 ? std::nullopt : std::optional(f + "!");
    };
    auto prepare = [](roster::ReadRecord& r) {
        r.applicant.name = std::to_string(r.record.line) + "/" + std::to_string(r.gbk.size());
    };
    for (unsigned helpers : {0U, 1U, 4U}) {
        SCOPED_TRACE("helpers: " + std::to_string(helpers));
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> inTurn(std::fopen(dir.file("r.csv").c_str(), "rb"),
                                                               std::fclose),
            ahead(std::fopen(dir.file("r.csv").c_str(), "rb"), std::fclose);
        roster::CsvReader one(inTurn.get()), other(ahead.get());
        roster::CsvRecord header;
        ASSERT_TRUE(other.next(header)) << "the header read before reading ahead starts, as an import does";
        roster::RecordsAhead reading(other, toGbk, prepare, helpers);
        long count = 0;
        for (roster::CsvRecord r; one.next(r); r = roster::CsvRecord(), ++count) {
            if (count == 0)
                continue;
            const roster::ReadRecord* got = reading.next();
            ASSERT_NE(got, nullptr) << "record " << count;
            ASSERT_EQ(got->record.line, r.line);
            ASSERT_EQ(got->record.fields, r.fields) << "line " << r.line;
            ASSERT_EQ(got->record.error, r.error) << "line " << r.line;
            ASSERT_EQ(got->record.formulaText, r.formulaText) << "line " << r.line;
            ASSERT_EQ(got->bytesRead, one.bytesRead()) << "line " << r.line;
            ASSERT_EQ(got->gbk.size(), r.fields.size());
            for (std::size_t f = 0; f < r.fields.size(); ++f)
                ASSERT_EQ(got->gbk[f], toGbk(r.fields[f])) << "line " << r.line;
            ASSERT_EQ(got->applicant.name, std::to_string(r.line) + "/" + std::to_string(r.fields.size()))
                << "prepared from its own record, after its fields were converted";
        }
        EXPECT_EQ(reading.next(), nullptr);
        EXPECT_FALSE(reading.readFailed());
        EXPECT_GT(count, 6000);
    }
}

// Dropped half-way, reading ahead ends its threads, the reading one waiting for room in a full
// queue and helpers waiting for work or working, instead of hanging.
TEST(ImportThreads, ReadingAheadStoppedEarlyEndsItsThreads) {
    TempDir dir;
    writeBytes(dir.file("r.csv"), mixedRoster(20000));
    for (unsigned helpers : {0U, 3U}) {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(dir.file("r.csv").c_str(), "rb"),
                                                           std::fclose);
        roster::CsvReader csv(in.get());
        const int before = threadCount();
        {
            roster::RecordsAhead reading(
                csv, [](const std::string& f) { return std::optional(f); }, {}, helpers);
            ASSERT_NE(reading.next(), nullptr);
        }
        EXPECT_EQ(threadCount(), before) << "helpers: " << helpers;
    }
}

// An import repairs the rows on as many threads as there are cores to run them: on one core
// the reading thread does it all. Either way the same problems come in the same order.
TEST(ImportThreads, AnImportTellsTheSameProblemsInTheSameOrderOnOneCoreAndOnAll) {
    TempDir dir;
    writeBytes(dir.file("r.csv"), mixedRoster(30000));
    intake::ImportOptions o;
    o.roster = dir.file("r.csv");
    o.table = dir.file("t.edb");
    Collected alone, all;
    intake::Result one;
    {
        const OnOneCore restricted;
        ASSERT_EQ(store::platform::usableCores(), 1U);
        one = intake::importRoster(o, alone.frontEnd());
    }
    intake::Result many = intake::importRoster(o, all.frontEnd());
    EXPECT_EQ(one.outcome, intake::Outcome::Refused);
    EXPECT_EQ(many.outcome, intake::Outcome::Refused);
    EXPECT_EQ(one.rows, many.rows);
    EXPECT_EQ(one.repairs, many.repairs);
    EXPECT_GT(alone.lines.size(), 1000U);
    EXPECT_EQ(alone.lines, all.lines);
}

std::string nameIn(const store::RecordStore& t) {
    return std::get<std::string>(t.readField(applicants::fieldName(applicants::Field::Name)));
}

// A sheet's row of inline texts and numbers, as an .xlsx keeps it: cells "A7" ... in turn, a
// value starting with '#' a number cell, an empty one left out.
std::string sheetRow(int row, const std::vector<std::string>& values) {
    std::string xml = "<row r=\"" + std::to_string(row) + "\">";
    for (std::size_t c = 0; c < values.size(); ++c) {
        if (values[c].empty())
            continue;
        std::string ref = std::string(1, static_cast<char>('A' + c)) + std::to_string(row);
        xml += values[c][0] == '#'
                   ? "<c r=\"" + ref + "\"><v>" + values[c].substr(1) + "</v></c>"
                   : "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + values[c] + "</t></is></c>";
    }
    return xml + "</row>";
}

// The rows of mixedRoster as a sheet: sound ones, and now and then one repaired, one with a
// problem of a cell's type or of a value, a row left out, and numbers standing again thousands
// of rows further on, on both sides of the blocks the threads hand over.
// With `sound`, only the repaired rows and those left out.
std::string mixedSheetRows(int rows, bool sound = false) {
    std::string xml = sheetRow(1, {"姓名", "身份证号码", "笔试成绩", "是否进面试", "其他事项"});
    for (int i = 0; i < rows; ++i) {
        std::vector<std::string> v = {i % 3 == 0 ? "张三" : "李四", idNumber(i),
                                      "#" + std::to_string(i % 101), i % 2 == 0 ? "是" : "否", "无"};
        switch (sound && i % 97 != 5 && i % 97 != 41 ? -1 : i % 97) {
        case 5:
            v[0] = " 王五 "; // repaired: blanks trimmed
            break;
        case 11:
            v[0].clear(); // an empty name
            break;
        case 17:
            v[1] = idNumber(i / 2); // the number of an earlier row
            break;
        case 23:
            v[2] = "七十"; // no number
            break;
        case 29:
            v[4] = "\xF0\x9F\x98\x80"; // no GBK form
            break;
        case 31:
            v[1] = "#" + v[1].substr(0, 17); // stored as a number
            break;
        case 41:
            continue; // a row left out
        case 43:
            v[3] = "对"; // no flag word
            break;
        case 47:
            v.push_back("多"); // a value in a column without a heading
            break;
        }
        xml += sheetRow(i + 2, v);
    }
    return xml;
}

std::string mixedWorkbook(int rows) {
    return storedZip(xlsxParts(mixedSheetRows(rows), ""));
}

// The same workbook import on one core, where the thread reading the reader's rows converts and
// repairs them, and on all, where helpers do, blocks at a time, ahead of the checks: the same
// problems in the same order, the same rows and repairs; and its check says the same.
TEST(WorkbookThreads, AnImportTellsTheSameProblemsInTheSameOrderOnOneCoreAndOnAll) {
    TempDir dir;
    writeBytes(dir.file("r.xlsx"), mixedWorkbook(12000));
    intake::ImportOptions o;
    o.roster = dir.file("r.xlsx");
    o.table = dir.file("t.edb");
    Collected alone, all, checked;
    intake::Result one;
    {
        const OnOneCore restricted;
        one = intake::importRoster(o, alone.frontEnd());
    }
    intake::Result many = intake::importRoster(o, all.frontEnd());
    intake::Result c = intake::checkRoster(o, dir.path(), checked.frontEnd());
    EXPECT_EQ(one.outcome, intake::Outcome::Refused) << one.reason;
    EXPECT_EQ(many.outcome, intake::Outcome::Refused) << many.reason;
    EXPECT_EQ(one.rows, many.rows);
    EXPECT_EQ(one.rows, 12000 - 12000 / 97 - 1) << "the rows left out are not counted";
    EXPECT_EQ(one.repairs, many.repairs);
    EXPECT_NE(one.repairs, "");
    EXPECT_GT(alone.lines.size(), 600U);
    EXPECT_EQ(alone.lines, all.lines);
    EXPECT_EQ(checked.lines, all.lines);
    EXPECT_GT(all.repeatsFar, 20) << "repeats more than a block apart";
    EXPECT_EQ(c.errors, many.errors);
    EXPECT_FALSE(store::platform::fileExists(o.table));
}

// Every row of a sound sheet lands in the table as its own record, in the order of the sheet,
// though the blocks that carry them are filled again and again.
TEST(WorkbookThreads, EveryRowLandsAsItsOwnRecordInOrder) {
    TempDir dir;
    writeBytes(dir.file("r.xlsx"), storedZip(xlsxParts(mixedSheetRows(9000, true), "")));
    intake::ImportOptions o;
    o.roster = dir.file("r.xlsx");
    o.table = dir.file("t.edb");
    o.acceptWarnings = true;
    Collected front;
    intake::Result r = intake::importRoster(o, front.frontEnd());
    ASSERT_EQ(r.outcome, intake::Outcome::Taken) << r.reason;
    store::RecordStore t;
    ASSERT_TRUE(t.openTable(o.table, store::OpenMode::ReadOnly));
    std::int64_t recno = 0;
    for (int i = 0; i < 9000; ++i) {
        if (i % 97 == 41)
            continue;
        ASSERT_TRUE(t.goToRecord(++recno));
        std::string id =
            std::get<std::string>(t.readField(applicants::fieldName(applicants::Field::IdNumber)));
        ASSERT_EQ(id, idNumber(i)) << "record " << recno;
        ASSERT_EQ(nameIn(t), text::utf8ToGbk(i % 97 == 5  ? "王五"
                                             : i % 3 == 0 ? "张三"
                                                          : "李四"))
            << "record " << recno;
    }
    EXPECT_EQ(t.recordCount(), recno);
}

// The remark of the sheet's row i: none for every seventh, then texts of every length up to a
// few hundred bytes, and for every hundredth one of 90,000 bytes, that spans the pipe's reads
// and closes its block early, so that the blocks hold different numbers of rows.
std::string remarkOf(int i) {
    if (i % 7 == 0)
        return "";
    if (i % 100 == 50)
        return std::string(30000, 'x') + std::string(20000, 'y') + std::to_string(i) +
               std::string(39980, 'z');
    std::string remark;
    for (int k = 0; k < i % 97; ++k)
        remark += k % 2 == 0 ? "长" : "r";
    return remark + std::to_string(i);
}

std::string nameOf(int i) {
    return i % 5 == 0 ? "欧阳" + std::string(static_cast<std::size_t>(i % 11), 'N') : "李四";
}

// The places of a block are filled again with the rows read next (their cells, texts and
// applicants keep their room), on one core by the reading thread and on all by helpers. Rows
// differ in the cells they hold and in the lengths of their texts (remarkOf), and every third
// has a value past the remark, in a column the header leaves unnamed (ignored): each record
// holds its own row's values and nothing of a longer or wider row before it.
TEST(WorkbookThreads, RowsFilledIntoReusedPlacesKeepNothingOfTheRowsBefore) {
    constexpr int kRows = 12000;
    std::string xml = sheetRow(1, {"姓名", "身份证号码", "笔试成绩", "是否进面试", "其他事项", "照片"});
    for (int i = 0; i < kRows; ++i) {
        std::string photo = i % 3 == 0 ? "p" + std::to_string(i) : "";
        xml += sheetRow(i + 2, {nameOf(i), idNumber(i), "#" + std::to_string(i % 101),
                                i % 2 == 0 ? "是" : "否", remarkOf(i), photo});
    }
    TempDir dir;
    writeBytes(dir.file("r.xlsx"), storedZip(xlsxParts(xml, "")));
    for (bool oneCore : {true, false}) {
        SCOPED_TRACE(oneCore ? "on one core" : "on all cores");
        intake::ImportOptions o;
        o.roster = dir.file("r.xlsx");
        o.table = dir.file(oneCore ? "one.edb" : "all.edb");
        o.acceptWarnings = true;
        Collected front;
        intake::Result r;
        {
            std::optional<OnOneCore> restricted;
            if (oneCore)
                restricted.emplace();
            r = intake::importRoster(o, front.frontEnd());
        }
        ASSERT_EQ(r.outcome, intake::Outcome::Taken) << r.reason;
        ASSERT_EQ(r.rows, kRows);
        store::RecordStore t;
        ASSERT_TRUE(t.openTable(o.table, store::OpenMode::ReadOnly));
        auto textOf = [&t](applicants::Field f) {
            return std::get<std::string>(t.readField(applicants::fieldName(f)));
        };
        for (int i = 0; i < kRows; ++i) {
            ASSERT_TRUE(t.goToRecord(i + 1));
            SCOPED_TRACE("row " + std::to_string(i + 2));
            ASSERT_EQ(nameIn(t), text::utf8ToGbk(nameOf(i)));
            ASSERT_EQ(textOf(applicants::Field::IdNumber), idNumber(i));
            ASSERT_EQ(std::get<double>(t.readField(applicants::fieldName(applicants::Field::Score))),
                      i % 101);
            ASSERT_EQ(textOf(applicants::Field::Interview), text::utf8ToGbk(i % 2 == 0 ? "是" : "否"));
            ASSERT_EQ(textOf(applicants::Field::Remark), text::utf8ToGbk(remarkOf(i)));
        }
        EXPECT_EQ(t.recordCount(), kRows);
    }
}

// A front end that asks to stop once `rows` rows are checked.
struct StopAfter : Collected {
    explicit StopAfter(long rows) : rows_(rows) {}
    void progress(double, long rows) override { seen = rows; }
    bool requested() const override { return seen >= rows_; }
    long seen = 0;

private:
    long rows_;
};

// Thousands of rows are handed on, converted and checked before the reading ends badly: a
// sheet whose end shows damage (its CRC-32), or a stop asked half-way. Nothing is written, the
// reason is told, and every thread of the reading has ended.
TEST(WorkbookThreads, AReadingEndedHalfWayLeavesNoTableAndNoThread) {
    TempDir dir;
    std::string rows = mixedSheetRows(20000);
    std::string good = storedZip(xlsxParts(rows, "")), spoilt = good;
    std::size_t last = spoilt.rfind("<v>");
    spoilt[last + 3] = spoilt[last + 3] == '1' ? '2' : '1'; // the last score, one digit changed
    writeBytes(dir.file("spoilt.xlsx"), spoilt);
    writeBytes(dir.file("good.xlsx"), good);
    const struct {
        const char* roster;
        long stopAt;
        intake::Outcome outcome;
    } cases[] = {{"spoilt.xlsx", 1L << 30, intake::Outcome::Unreadable},
                 {"good.xlsx", 7000, intake::Outcome::Stopped}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.roster);
        intake::ImportOptions o;
        o.roster = dir.file(c.roster);
        o.table = dir.file("t.edb");
        o.acceptWarnings = true;
        StopAfter front(c.stopAt);
        const int before = threadCount();
        intake::Result r = intake::importRoster(o, front.frontEnd());
        EXPECT_EQ(r.outcome, c.outcome) << r.reason;
        EXPECT_GT(front.seen, 5000) << "rows were handed on before the end";
        if (c.outcome == intake::Outcome::Unreadable) {
            EXPECT_NE(r.reason.find("is damaged"), std::string::npos) << r.reason;
        }
        EXPECT_FALSE(store::platform::fileExists(o.table));
        EXPECT_EQ(threadCount(), before);
    }
}

// Records written on their own thread land in the order given, across many blocks.
TEST(ImportThreads, WrittenRecordsKeepTheirOrder) {
    TempDir dir;
    {
        store::NewTable table(dir.file("t.edb"), applicants::applicantFields(), store::Widths::FitData);
        intake::TableWriter writer(table);
        for (int i = 0; i < 25000; ++i)
            ASSERT_TRUE(
                writer.add(applicants::toRecord({"n" + std::to_string(i), idNumber(i), 1, "是", ""})));
        ASSERT_TRUE(writer.finish());
        ASSERT_EQ(table.publish(), store::NewTableResult::Published) << table.error();
    }
    store::RecordStore t;
    ASSERT_TRUE(t.openTable(dir.file("t.edb"), store::OpenMode::ReadOnly));
    EXPECT_EQ(t.recordCount(), 25000);
    for (int n : {1, 2048, 2049, 10001, 25000}) {
        ASSERT_TRUE(t.goToRecord(n));
        EXPECT_EQ(nameIn(t), "n" + std::to_string(n - 1));
    }
    // Written sixteen to a statement and the rest one by one: every record numbered in turn and
    // its checksum, which covers its number, intact.
    std::int64_t seen = 0, intact = 0;
    ASSERT_TRUE(t.forEachRecord([&](std::int64_t recno, const store::Record* values) {
        ++seen;
        intact += values != nullptr && recno == seen &&
                  std::get<std::string>((*values)[0]) == "n" + std::to_string(recno - 1);
    }));
    EXPECT_EQ(seen, 25000);
    EXPECT_EQ(intact, 25000);
}

// The writer starts its thread with its first full block: a workbook's reader is forked as the
// reading starts, then while no other thread of the import runs (a child forked while a new
// thread holds the allocator's lock would wait for ever). Fewer records are written all the same.
TEST(ImportThreads, TheWriterStartsNoThreadBeforeItsFirstBlock) {
    TempDir dir;
    {
        store::NewTable table(dir.file("t.edb"), applicants::applicantFields(), store::Widths::FitData);
        int before = threadCount();
        intake::TableWriter writer(table);
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(
                writer.add(applicants::toRecord({"n" + std::to_string(i), idNumber(i), 1, "是", ""})));
        EXPECT_EQ(threadCount(), before);
        ASSERT_TRUE(writer.finish());
        ASSERT_EQ(table.publish(), store::NewTableResult::Published) << table.error();
    }
    store::RecordStore t;
    ASSERT_TRUE(t.openTable(dir.file("t.edb"), store::OpenMode::ReadOnly));
    EXPECT_EQ(t.recordCount(), 5);
    ASSERT_TRUE(t.goToRecord(5));
    EXPECT_EQ(nameIn(t), "n4");
}

// A record the table cannot take stops the writing; its reason is kept and nothing is published.
TEST(ImportThreads, AFailedWriteIsToldAndStopsTheWriter) {
    TempDir dir;
    store::NewTable table(dir.file("t.edb"), applicants::applicantFields(), store::Widths::FitData);
    intake::TableWriter writer(table);
    ASSERT_TRUE(
        writer.add(applicants::toRecord({std::string((1 << 20) + 1, 'a'), idNumber(0), 1, "是", ""})));
    bool refused = false;
    for (int i = 1; i < 200000 && !refused; ++i)
        refused = !writer.add(applicants::toRecord({"n", idNumber(i), 1, "是", ""}));
    EXPECT_TRUE(refused) << "adding stops soon after the failed write";
    EXPECT_FALSE(writer.finish());
    EXPECT_NE(table.error(), "");
    EXPECT_EQ(table.publish(), store::NewTableResult::Failed);
    EXPECT_FALSE(store::platform::fileExists(dir.file("t.edb")));
}

// The files SQLite's temporary data goes to, as the process holds them open: "(deleted)" once
// unlinked.
std::vector<std::string> openFilesNamed(const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (!ec && target.starts_with(prefix))
            found.push_back(target);
    }
    return found;
}

// A sort too big for the cache and a temporary table go to files in the folder the VFS was
// given, unlinked at once, whatever TMPDIR says; a connection without it uses SQLite's own.
TEST(TempFolderVfs, KeepsTheTemporaryFilesOfItsConnectionsInItsFolder) {
    TempDir dir;
    store::TempFolderVfs vfs(dir.file("scratch-"));
    ASSERT_FALSE(vfs.name().empty());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(dir.file("t.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              vfs.name().c_str()),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA temp_store = FILE; PRAGMA cache_size = 10; CREATE TABLE t(v); "
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                           "INSERT INTO t SELECT randomblob(100) FROM n; CREATE INDEX t_v ON t(v); "
                           "CREATE TEMP TABLE u AS SELECT v FROM t",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    std::vector<std::string> held = openFilesNamed(dir.file("scratch-"));
    EXPECT_FALSE(held.empty()) << "the temporary table's file is held open";
    for (const std::string& f : held)
        EXPECT_TRUE(f.ends_with(" (deleted)")) << f;
    std::set<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        left.insert(e.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>{"t.db"}) << "nothing of them stands in the folder";
    sqlite3_close(db);
    EXPECT_TRUE(openFilesNamed(dir.file("scratch-")).empty());
}

} // namespace
