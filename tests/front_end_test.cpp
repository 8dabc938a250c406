// A small front end of the intake, as a window would be one: it gets every problem as data,
// moves its own bar, and may ask the intake to stop; nothing of the command-line tool is
// linked. It imports, checks and previews rosters, cancels an import half-way and finds
// nothing written.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>

#include <dirent.h>
#include <sys/stat.h>

#include "intake/intake.h"
#include "store/platform.h"
#include "tests/support/realistic_roster.h"
#include "tests/support/test_support.h"
#include "tests/support/workbook_fixtures.h"
#include "text/gb18030.h"
#include "text/gbk.h"

using namespace testing_support;
using intake::Outcome;
using intake::Rule;

namespace {

const std::string kHeader = "姓名,身份证号码,笔试成绩,是否进面试,其他事项\n";

class ExampleFrontEnd : public intake::ProblemSink, public intake::ProgressSink, public intake::Cancel {
public:
    /// Asks to stop once the roster is read this far (above 1: never).
    explicit ExampleFrontEnd(double stopAt = 2) : stopAt_(stopAt) {}
    void problem(const intake::Problem& p) override { problems.push_back(p); }
    void notice(const std::string& line) override { notices.push_back(line); }
    void progress(double fraction, long rows) override {
        fractions.push_back(fraction);
        lastRows = rows;
    }
    bool requested() const override { return !fractions.empty() && fractions.back() >= stopAt_; }
    intake::FrontEnd frontEnd() { return {*this, *this, *this}; }

    std::vector<intake::Problem> problems;
    std::vector<std::string> notices;
    std::vector<double> fractions;
    long lastRows = 0;

private:
    double stopAt_;
};

intake::ImportOptions optionsFor(const std::string& roster, const std::string& table) {
    intake::ImportOptions o;
    o.roster = roster;
    o.table = table;
    return o;
}

std::string csvOf(const std::vector<std::vector<std::string>>& rows) {
    std::string csv;
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c)
            csv += (c > 0 ? "," : "") + row[c];
        csv += "\n";
    }
    return csv;
}

const intake::Problem* find(const std::vector<intake::Problem>& all, Rule rule, const std::string& place) {
    auto at = std::find_if(all.begin(), all.end(),
                           [&](const intake::Problem& p) { return p.rule == rule && p.place == place; });
    return at == all.end() ? nullptr : &*at;
}

TEST(ExampleFrontEnd, GetsEveryProblemAsDataAndNothingIsWritten) {
    TempDir dir;
    writeBytes(dir.file("r.csv"), kHeader + "张三,110105199001011232,79,是,无\n" // 2: sound
                                      + ",110105199001011232,80,否,\n"           // 3: no name, same number
                                      + "李四,31010419951018567x,81,是,\n"       // 4: repaired x
                                      + "王五,110105199001011233,82,是,\n");     // 5: wrong check character
    ExampleFrontEnd front;
    auto o = optionsFor(dir.file("r.csv"), dir.file("t.edb"));
    intake::Result r = intake::importRoster(o, front.frontEnd());
    EXPECT_EQ(r.outcome, Outcome::Refused);
    EXPECT_EQ(r.rows, 4);
    EXPECT_EQ(r.errors, 2) << "the empty name, the number on two rows";
    EXPECT_EQ(r.warnings, 1) << "the wrong check character";
    EXPECT_FALSE(store::platform::fileExists(o.table));
    EXPECT_EQ(dir.entries(), std::set<std::string>{"r.csv"}) << "nothing left behind";

    const std::string at = o.roster + ":";
    const intake::Problem* repeat = find(front.problems, Rule::Repeat, at + "2");
    ASSERT_NE(repeat, nullptr);
    EXPECT_EQ(repeat->severity, intake::Severity::Error);
    EXPECT_EQ(repeat->field, "身份证号码");
    EXPECT_EQ(repeat->value, "110105199001011232");
    EXPECT_NE(repeat->message.find("2, 3"), std::string::npos) << repeat->message;
    const intake::Problem* repair = find(front.problems, Rule::Repair, at + "4");
    ASSERT_NE(repair, nullptr);
    EXPECT_EQ(repair->severity, intake::Severity::Repaired);
    const intake::Problem* noName = find(front.problems, Rule::Value, at + "3");
    ASSERT_NE(noName, nullptr);
    EXPECT_EQ(noName->field, "姓名");
    EXPECT_EQ(noName->value, "");
    const intake::Problem* wrong = find(front.problems, Rule::Value, at + "5");
    ASSERT_NE(wrong, nullptr);
    EXPECT_EQ(wrong->severity, intake::Severity::Warning);
    EXPECT_EQ(wrong->field, "身份证号码");
    EXPECT_EQ(wrong->value, "110105199001011233");
    ASSERT_EQ(front.notices.size(), 1U);
    EXPECT_EQ(front.notices[0], o.roster + ": encoding utf-8 (detected)\n");
}

// A roster long enough for the bar to move many times: 20,000 rows, every one sound.
struct LongRoster {
    const char* name;
    void (*write)(const std::string& path, const RealisticRoster& r);
    const char* file;
};

class CancelledHalfWay : public testing::TestWithParam<LongRoster> {};

TEST_P(CancelledHalfWay, SeesProgressRiseAndFindsNothingWritten) {
    TempDir dir;
    RealisticRoster roster = realisticRoster(20000);
    std::string file = dir.file(GetParam().file);
    GetParam().write(file, roster);
    ExampleFrontEnd front(0.5);
    auto o = optionsFor(file, dir.file("t.edb"));
    intake::Result r = intake::importRoster(o, front.frontEnd());
    EXPECT_EQ(r.outcome, Outcome::Stopped);
    ASSERT_GT(front.fractions.size(), 10U);
    EXPECT_TRUE(std::is_sorted(front.fractions.begin(), front.fractions.end())) << "progress only rises";
    EXPECT_GE(front.fractions.back(), 0.5);
    EXPECT_LT(front.fractions.back(), 0.6) << "stopped soon after asked";
    EXPECT_LT(front.lastRows, roster.applicants);
    EXPECT_FALSE(store::platform::fileExists(o.table));
    EXPECT_EQ(dir.entries(), std::set<std::string>{GetParam().file}) << "nothing left behind";
}

INSTANTIATE_TEST_SUITE_P(Rosters, CancelledHalfWay,
                         testing::Values(LongRoster{"csv",
                                                    [](const std::string& p, const RealisticRoster& r) {
                                                        writeBytes(p, csvOf(r.rows));
                                                    },
                                                    "r.csv"},
                                         LongRoster{"xlsx",
                                                    [](const std::string& p, const RealisticRoster& r) {
                                                        writeXlsx(p, {textSheet("名单", r.rows)});
                                                    },
                                                    "r.xlsx"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExampleFrontEnd, ImportsWhatTheCheckAndThePreviewShow) {
    TempDir dir;
    RealisticRoster roster = realisticRoster(300);
    writeBytes(dir.file("r.csv"), csvOf(roster.rows));
    auto o = optionsFor(dir.file("r.csv"), dir.file("t.edb"));
    mkdir(dir.file("scratch").c_str(), 0700);

    ExampleFrontEnd previewing;
    intake::Preview preview = intake::previewRoster(o, 5, dir.file("scratch"), previewing.frontEnd());
    EXPECT_EQ(preview.result.outcome, Outcome::Taken);
    EXPECT_EQ(preview.result.rows, roster.applicants);
    ASSERT_EQ(preview.rows.size(), 5U);
    EXPECT_EQ(preview.rows.row(0), 3) << "below the title row and the header";
    for (std::size_t i = 0; i < preview.rows.size(); ++i) {
        std::string id = preview.rows.values(i).idNumber;
        EXPECT_EQ(id.size(), 18U) << "UTF-8 digits, repaired: " << id;
        EXPECT_EQ(id.find('x'), std::string::npos);
    }
    EXPECT_FALSE(store::platform::fileExists(o.table)) << "a preview writes no table";

    ExampleFrontEnd checking, importing;
    intake::Result checked = intake::checkRoster(o, dir.file("scratch"), checking.frontEnd());
    intake::Result imported = intake::importRoster(o, importing.frontEnd());
    EXPECT_EQ(checked.outcome, Outcome::Taken);
    EXPECT_EQ(imported.outcome, Outcome::Taken);
    EXPECT_EQ(checked.rows, imported.rows);
    EXPECT_EQ(checked.repairs, imported.repairs);
    EXPECT_EQ(checking.problems.size(), importing.problems.size()) << "the same notes of the same repairs";
    auto stored = readApplicants(o.table);
    ASSERT_EQ(static_cast<long>(stored.size()), roster.applicants);
    EXPECT_EQ(text::gbkToUtf8Lenient(stored[0].idNumber), preview.rows.values(0).idNumber);
}

// The preview keeps every row's fields in one buffer: each field must come back whole and on
// its own, also an empty one between two others and a character of four GB 18030 bytes, and a
// row is found by its line only when that line was kept.
TEST(PreviewRows, GivesBackEachFieldOfEachRow) {
    const std::vector<std::pair<long, roster::Applicant>> kept = {
        {3, {"张三", "110105199001011232", "79.5", "是", "无"}},
        {4, {"", "31010419951018567X", "", "否", ""}},
        {7, {"\U00020000林", "110105199001011259", "80", "", "考场0001座002"}},
    };
    intake::PreviewRows rows;
    for (const auto& [line, utf8] : kept) {
        roster::Applicant bytes;
        for (const auto& info : applicants::kFields)
            roster::textOf(bytes, info.field) = text::utf8ToGb18030(roster::textOf(utf8, info.field)).value();
        ASSERT_TRUE(rows.add(line, bytes));
    }
    ASSERT_EQ(rows.size(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(rows.row(i), kept[i].first);
        EXPECT_EQ(rows.find(kept[i].first), i);
        roster::Applicant back = rows.values(i);
        for (const auto& info : applicants::kFields)
            EXPECT_EQ(roster::textOf(back, info.field), roster::textOf(kept[i].second, info.field))
                << "row " << i << ", " << info.name;
    }
    EXPECT_EQ(rows.bytes(2, applicants::Field::Name).size(), 6U) << "four bytes and two";
    for (long missing : {0L, 5L, 8L})
        EXPECT_EQ(rows.find(missing), rows.size()) << missing;
}

} // namespace

// A front end whose stop comes from another thread, as a window's: pressed once every row is
// read and the intake has gone on to sort the numbers into the table's index (the second
// question after the last row), when only an interrupt of SQLite stops it.
class StopDuringTheIndex : public ExampleFrontEnd {
public:
    explicit StopDuringTheIndex(long rows) : rows_(rows) {}
    void progress(double fraction, long rows) override {
        ExampleFrontEnd::progress(fraction, rows);
        questionsAfterLastRow_ = rows == rows_ ? 0 : -1;
    }
    bool requested() const override {
        if (questionsAfterLastRow_ >= 0 && ++questionsAfterLastRow_ == 2) {
            pressed = std::chrono::steady_clock::now();
            pressed_ = true;
            if (interrupt_)
                interrupt_();
            return false; // pressed just after this question was answered
        }
        return pressed_;
    }
    void onStop(std::function<void()> interrupt) const override { interrupt_ = std::move(interrupt); }
    mutable std::chrono::steady_clock::time_point pressed;

private:
    long rows_;
    mutable int questionsAfterLastRow_ = -1;
    mutable bool pressed_ = false;
    mutable std::function<void()> interrupt_;
};

TEST(ExampleFrontEnd, AStopWhileTheIndexIsSortedInterruptsItAndLeavesNothing) {
    TempDir dir;
    constexpr long kRows = 200000;
    // The last number repeats the first: found only through the index, were it built.
    std::string rows = soundRows(kRows - 1);
    rows += rows.substr(0, rows.find('\n') + 1);
    writeBytes(dir.file("r.csv"), kHeader + rows);
    StopDuringTheIndex front(kRows);
    auto o = optionsFor(dir.file("r.csv"), dir.file("t.edb"));
    intake::Result r = intake::importRoster(o, front.frontEnd());
    auto took = std::chrono::steady_clock::now() - front.pressed;
    EXPECT_EQ(r.outcome, Outcome::Stopped);
    EXPECT_EQ(front.lastRows, kRows) << "stopped before every row was read";
    for (const auto& p : front.problems)
        ADD_FAILURE() << "the index was read to its end, or its stop was told as a fault: " << p.message;
    EXPECT_EQ(dir.entries(), std::set<std::string>{"r.csv"}) << "nothing left behind";
    std::cout << kRows << " rows read, stopped while the index was sorted: ended "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms after the stop\n";
}

namespace {

std::size_t threadsOfThisProcess() {
    std::size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

// Counts this process's threads at the moment the intake says a workbook's reading begins,
// which is just before its reader's child is forked.
class ThreadsAtTheReading : public ExampleFrontEnd {
public:
    void step(intake::Step step, long long) override {
        if (step == intake::Step::Reading)
            threads.push_back(threadsOfThisProcess());
    }
    std::vector<std::size_t> threads;
};

} // namespace

// A child forked while another thread holds a lock of the allocator keeps it locked for ever
// and hangs until its time is up: when the reader is forked, the import runs no other thread.
TEST(ExampleFrontEnd, NoOtherThreadRunsWhenAWorkbooksReaderIsForked) {
    TempDir dir;
    RealisticRoster roster = realisticRoster(5000); // more than one block of records to write
    writeXlsx(dir.file("r.xlsx"), {textSheet("名单", roster.rows)});
    ThreadsAtTheReading front;
    intake::Result r =
        intake::importRoster(optionsFor(dir.file("r.xlsx"), dir.file("t.edb")), front.frontEnd());
    EXPECT_EQ(r.outcome, Outcome::Taken) << r.reason;
    EXPECT_EQ(front.threads, std::vector<std::size_t>{1});
}
