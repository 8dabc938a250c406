// What the clerk reads of a check or an import: problems of one kind on one line with their
// count and first places, errors before warnings before notes; every problem with --details;
// every problem in a report file (.csv or .xlsx) with --report, never written over the roster
// or the table; and progress on a terminal while a workbook is read or a pipe copied, and none
// when standard error is a file. The real applicant-table, in both locales.

#include <gtest/gtest.h>

#include <filesystem>
#include <pty.h>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "intake/problem_groups.h"
#include "sheets/workbook_reader.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_run.h"

using namespace testing_support;
using intake::Severity;

namespace {

// Every test that needs no terminal runs the program through here and gets its exit code and error
// text back; the progress tests that need a terminal use onTerminal instead.
Outcome tool(const std::vector<std::string>& args, const std::string& locale, const std::string& tmp) {
    return runTool(APPLICANT_TABLE, args, locale, tmp);
}

// Multiplies each of the 17 digits by its weight and uses the sum modulo 11 as an index into the
// eleven check characters. For number(0) the sum is 96, 96 % 11 is 8, and the character at index 8
// is '4'. The argument must hold at least 17 digits, since the loop reads them without a length
// check.
std::string withCheckCharacter(const std::string& first17) {
    static constexpr int kWeights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    int sum = 0;
    for (std::size_t i = 0; i < 17; ++i)
        sum += (first17[i] - '0') * kWeights[i];
    return first17 + "10X98765432"[sum % 11];
}

// The n-th of many different valid identity numbers.
std::string number(long n) {
    // n is spread over the year, the month and the last three digits, while the day stays 01. For
    // n = 12345 the year is 1951, the month 01 and the last three digits 345. The numbers repeat
    // only after 12,000 * 50 = 600,000, well above the 60,000 rows of the largest roster here.
    std::string first17 = "110105" + std::to_string(1950 + (n / 12000) % 50);
    auto two = [](long v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
    first17 += two(1 + (n / 1000) % 12) + "01" + two((n % 1000) / 10) + std::to_string(n % 10);
    return withCheckCharacter(first17);
}

// Searches upwards from n for a number whose check character is X, then lowers it. lowerX(0) ends
// at number(8), where the sum is 96 + 8 * 2 = 112 and 112 % 11 is 2, the index of X. From a
// multiple of 20 the search ends within 20 steps: ten last digits miss one remainder of eleven,
// and the next ten are shifted by 4.
std::string lowerX(long n) {
    std::string id;
    // id starts empty and so cannot end with X, which makes the loop run at least once and leaves
    // a last character to replace below.
    for (long k = n; !id.ends_with("X"); ++k)
        id = number(k);
    id.back() = 'x';
    return id;
}

// `rows` sound applicants, as CSV.
std::string soundRoster(long rows) {
    // The five column names are the same in both locales; only the tool's own messages change
    // language.
    std::string csv = "姓名,身份证号码,笔试成绩,是否进面试,其他事项\n";
    for (long n = 0; n < rows; ++n)
        csv += "考生,"
               "" +
               number(n) + ",78.5,否,无\n";
    return csv;
}

// Counts occurrences that do not overlap, because each search resumes after the whole match.
// `what` must not be empty, or the search would never move on.
long count(const std::string& text, const std::string& what) {
    long n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Splits at \n only, so a line that ended in \r\n keeps its \r, which the report test expects in
// the header. A final newline adds no empty line at the end.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// ---- Kinds of problem --------------------------------------------------------------------

intake::Problem problem(Severity s, const std::string& place, const std::string& message,
                        const std::string& field = "身份证号码") {
    // The rule follows from the severity, so a case only has to name the severity.
    return {s,      s == Severity::Repaired ? intake::Rule::Repair : intake::Rule::Value, field, place, "",
            message};
}

// `name` becomes part of the GoogleTest test name, so it must be unique among the cases and hold
// only letters, digits and underscores.
struct KindsCase {
    const char* name;
    std::vector<intake::Problem> problems;
    std::vector<std::pair<std::string, long>> kinds; // message shown, count; in the order told
};

class Kinds : public testing::TestWithParam<KindsCase> {};

// Compares the whole list of groups, so a wrong order fails as surely as a wrong message or count.
TEST_P(Kinds, JoinProblemsThatDifferOnlyInTheirValues) {
    intake::ProblemGroups groups("r.csv");
    for (const auto& p : GetParam().problems)
        groups.add(p);
    std::vector<std::pair<std::string, long>> told;
    for (const auto& g : groups.groups())
        told.emplace_back(g.message, g.count);
    EXPECT_EQ(told, GetParam().kinds);
}

const Severity E = Severity::Error, W = Severity::Warning, N = Severity::Repaired;

// What differs within a kind is shown as …, and what all its problems share stays. In the English
// score messages 78.77 and 78.79 become …, but the common 78.8 remains. A quoted value is replaced
// whole: “1x” and “2x” give “…”, not “…x”. A kind of one problem keeps its own text. Severity and
// field separate kinds even when the words agree, and a place that is just the roster's name,
// without a line, keeps a problem on its own.
INSTANTIATE_TEST_SUITE_P(
    Problems, Kinds,
    testing::Values(
        KindsCase{"quoted_values_differ",
                  {problem(N, "r.csv:2", "身份证号码“1x”：末尾的小写 x 已改为大写 X"),
                   problem(N, "r.csv:3", "身份证号码“2x”：末尾的小写 x 已改为大写 X")},
                  {{"身份证号码“…”：末尾的小写 x 已改为大写 X", 2}}},
        KindsCase{"english_quotes_and_numbers",
                  {problem(E, "r.xlsx:名单!C2", "笔试成绩 in row 2: the cell shows 78.8 but holds 78.77"),
                   problem(E, "r.xlsx:名单!C3", "笔试成绩 in row 3: the cell shows 78.8 but holds 78.79")},
                  {{"笔试成绩 in row …: the cell shows 78.8 but holds …", 2}}},
        KindsCase{"what_all_share_is_shown",
                  {problem(W, "r.csv:2", "身份证号码 \"1\" is not 17 digits"),
                   problem(W, "r.csv:3", "身份证号码 \"2\" is not 17 digits")},
                  {{"身份证号码 \"…\" is not 17 digits", 2}}},
        KindsCase{"errors_then_warnings_then_notes",
                  {problem(N, "r.csv:2", "a note"), problem(W, "r.csv:3", "a warning"),
                   problem(E, "r.csv:4", "an error"), problem(N, "r.csv:5", "a note")},
                  {{"an error", 1}, {"a warning", 1}, {"a note", 2}}},
        KindsCase{"same_words_other_severity_or_field",
                  {problem(E, "r.csv:2", "“x” is wrong"), problem(W, "r.csv:3", "“x” is wrong"),
                   problem(E, "r.csv:4", "“x” is wrong", "姓名")},
                  {{"“x” is wrong", 1}, {"“x” is wrong", 1}, {"“x” is wrong", 1}}},
        KindsCase{"other_words_other_kind",
                  {problem(E, "r.csv:2", "姓名 is empty"), problem(E, "r.csv:3", "姓名 is too long")},
                  {{"姓名 is empty", 1}, {"姓名 is too long", 1}}},
        // A line for the whole roster sums up rows already (one flag word each).
        KindsCase{"the_roster_itself_never_joined",
                  {problem(E, "r.csv", "是否进面试“√”（2 行：2, 3）只能填“是”或“否”", "是否进面试"),
                   problem(E, "r.csv", "是否进面试“×”（1 行：4）只能填“是”或“否”", "是否进面试")},
                  {{"是否进面试“√”（2 行：2, 3）只能填“是”或“否”", 1},
                   {"是否进面试“×”（1 行：4）只能填“是”或“否”", 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Kinds, KeepTheFirstPlacesOnly) {
    intake::ProblemGroups groups("r.csv");
    for (int line = 2; line < 1002; ++line)
        groups.add(problem(N, "r.csv:" + std::to_string(line), "“" + std::to_string(line) + "” trimmed"));
    auto all = groups.groups();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].count, 1000);
    EXPECT_EQ(all[0].places,
              (std::vector<std::string>{"r.csv:2", "r.csv:3", "r.csv:4", "r.csv:5", "r.csv:6"}));
}

// ---- The tool's lines ------------------------------------------------------------------------

// 40 applicants: 30 numbers end in a lower-case x (a repair each), 2 wrong check characters
// (warnings), 6 without a name (errors).
std::string mixedRoster() {
    std::string csv = "姓名,身份证号码,笔试成绩,是否进面试,其他事项\n";
    for (long n = 0; n < 40; ++n) {
        // Steps of 20 keep the numbers distinct, because lowerX finds its X before it reaches the
        // next applicant's start.
        std::string id = n < 30 ? lowerX(n * 20) : number(n * 20);
        // Writes 1, or 2 where 1 is the right character, so the result is wrong whatever the check
        // character was.
        if (n == 30 || n == 31)
            id.back() = id.back() == '1' ? '2' : '1';
        csv += (n >= 34 ? "" : "考生") + std::string(",") + id + ",80,是,无\n";
    }
    return csv;
}

// The severity markers keep the colons around the word, so that count() finds the start of a
// problem's line and not the same word inside a message.
struct Words {
    const char* error;
    const char* warning;
    const char* note;
    const char* thirty; // the count of the lower-case x's line
    const char* hint;
};

Words wordsOf(bool zh) {
    if (zh)
        return {": 错误: ", ": 提醒: ", ": 已修正: ", "（共 30 处：2, 3, 4, 5, 6, …）",
                "加 --details 可逐条列出每个问题"};
    return {": error: ", ": warning: ", ": note: ", " (30 times: 2, 3, 4, 5, 6, …)",
            "--details prints every problem on its own line"};
}

TEST(Output, OneLinePerKindErrorsFirstAndEveryProblemWithDetails) {
    ASSERT_TRUE(localesThere());
    TempDir dir;
    writeBytes(dir.file("r.csv"), mixedRoster());
    // Both commands must tell the same problems in the same way. They share one folder, so a table
    // left by any of the imports would still be there for the check at the end of each round.
    for (const char* command : {"check", "import"})
        for (const char* locale : kLocales) {
            SCOPED_TRACE(std::string(command) + " " + locale);
            bool zh = std::string(locale).starts_with("zh");
            Words w = wordsOf(zh);
            TempDir tmp;
            auto run = [&](std::vector<std::string> more) {
                std::vector<std::string> args{command, dir.file("r.csv")};
                if (std::string(command) == "import")
                    args.insert(args.end(), {"--table", dir.file("t.edb")});
                args.insert(args.end(), more.begin(), more.end());
                return tool(args, locale, tmp.path());
            };
            Outcome r = run({});
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(count(r.err, w.note), 1) << r.err;
            // A joined line names the roster without a line number, as its places follow in
            // brackets; with --details the line number comes straight after the file name.
            EXPECT_NE(r.err.find(dir.file("r.csv") + w.note), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(w.thirty), std::string::npos) << r.err;
            // Two problems of a kind are still told on a line each, while the six errors and the
            // thirty notes are joined into one line per severity.
            EXPECT_EQ(count(r.err, w.warning), 2) << "two are told each" << r.err;
            EXPECT_EQ(count(r.err, w.error), 1) << r.err;
            EXPECT_NE(
                r.err.find(zh ? "（共 6 处：36, 37, 38, 39, 40, …）" : " (6 times: 36, 37, 38, 39, 40, …)"),
                std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find(w.hint), std::string::npos) << r.err;
            // Errors, then warnings, then notes.
            std::size_t error = r.err.find(w.error), warning = r.err.find(w.warning),
                        note = r.err.find(w.note);
            EXPECT_LT(error, warning);
            EXPECT_LT(warning, note);

            Outcome each = run({"--details"});
            EXPECT_EQ(each.code, 1);
            EXPECT_EQ(count(each.err, w.note), 30) << each.err;
            EXPECT_EQ(count(each.err, w.warning), 2);
            EXPECT_EQ(count(each.err, w.error), 6);
            EXPECT_NE(each.err.find(dir.file("r.csv") + ":41" + w.error), std::string::npos) << each.err;
            EXPECT_EQ(each.err.find(w.hint), std::string::npos);
            // The roster has errors, so the import must not even create the table file.
            EXPECT_FALSE(std::filesystem::exists(dir.file("t.edb")));
        }
}

// ---- The report ------------------------------------------------------------------------------

// A roster whose problems show every column of the report, and a value a spreadsheet would
// compute.
std::string reportedRoster() {
    return "姓名,身份证号码,笔试成绩,是否进面试,其他事项\n"
           "王五,12345,80,是,无\n"
           "王六," +
           lowerX(0) + ",=1+1,是,无\n";
}

TEST(Report, HoldsEveryProblemAsCsvWithAByteOrderMarkOrAsAWorkbook) {
    ASSERT_TRUE(localesThere());
    TempDir dir;
    writeBytes(dir.file("r.csv"), reportedRoster());
    for (const char* locale : kLocales) {
        SCOPED_TRACE(locale);
        bool zh = std::string(locale).starts_with("zh");
        TempDir tmp;
        Outcome r = tool({"check", dir.file("r.csv"), "--report", dir.file("p.csv")}, locale, tmp.path());
        EXPECT_EQ(r.code, 1) << r.err;
        std::string csv = readBytes(dir.file("p.csv"));
        ASSERT_TRUE(csv.starts_with("\xEF\xBB\xBF")) << csv;
        // The byte order mark takes three bytes and is cut off, so that the first line can be
        // compared from its opening quote.
        auto lines = linesOf(csv.substr(3));
        // The header and the three problems.
        ASSERT_EQ(lines.size(), 4u) << csv;
        EXPECT_EQ(lines[0], zh ? "\"位置\",\"字段\",\"值\",\"类别\",\"说明\"\r"
                               : "\"place\",\"field\",\"value\",\"kind\",\"message\"\r");
        EXPECT_TRUE(lines[1].starts_with("\"" + dir.file("r.csv") + ":2\",\"身份证号码\",\"12345\",\"" +
                                         (zh ? "错误" : "error") + "\",\""))
            << lines[1];
        EXPECT_NE(csv.find(zh ? "\"已修正\"" : "\"note\""), std::string::npos) << csv;
        // The apostrophe put before = makes a spreadsheet take the value as text instead of
        // computing it.
        EXPECT_NE(csv.find("\"'=1+1\""), std::string::npos) << "a formula stays text: " << csv;

        // The upper-case ending must be recognised too. Reading the file back as a workbook shows
        // that it was not written as CSV under that name.
        Outcome book = tool({"check", dir.file("r.csv"), "--report", dir.file("p.XLSX")}, locale, tmp.path());
        EXPECT_EQ(book.code, 1) << book.err;
        auto saved = roster::loadWorkbook(dir.file("p.XLSX"));
        ASSERT_TRUE(saved.has_value()) << "not a workbook";
        roster::Sheet sheet;
        std::string why;
        ASSERT_TRUE(roster::readSheetHere(*saved, "", sheet, why)) << why;
        // The same header and three problems as in the CSV, with the message in the fifth column.
        ASSERT_EQ(sheet.rows.size(), 4u);
        EXPECT_EQ(sheet.rows[0].at(4).text, zh ? "说明" : "message");
        EXPECT_EQ(sheet.rows[1].at(0).text, dir.file("r.csv") + ":2");
        EXPECT_EQ(sheet.rows[1].at(2).text, "12345");
        EXPECT_EQ(sheet.rows[1].at(3).text, zh ? "错误" : "error");
    }
}

// What is never written over, and a report that cannot be written at all: refused before the
// roster is read, nothing imported.
TEST(Report, IsNeverWrittenOverTheRosterOrTheTable) {
    ASSERT_TRUE(localesThere());
    struct Case {
        const char* name;
        const char* report; // in the fixture's folder
        int code;
        const char* english;
        const char* chinese;
    };
    // The table is called t.edb.csv so that its ending is one a report may have; the refusal must
    // then come from its being the table. An ending that is not supported gives exit code 2, the
    // other refusals 1.
    const Case cases[] = {
        {"the roster", "r.csv", 1, "r.csv itself; name another file for the report", "r.csv 本身"},
        {"the table", "t.edb.csv", 1, "itself; name another file for the report",
         "本身：问题清单请另取一个文件名"},
        {"no such folder", "gone/p.csv", 1, "cannot make a file in", "没有读取名单"},
        {"neither .xlsx nor .csv", "p.txt", 2, "a report is written as .xlsx or .csv", ".xlsx 或 .csv"},
    };
    for (const Case& c : cases)
        for (const char* locale : kLocales) {
            SCOPED_TRACE(std::string(c.name) + " " + locale);
            bool zh = std::string(locale).starts_with("zh");
            // Fresh folders for each run, so that the list of entries below shows what this run
            // alone left behind.
            TempDir dir, tmp;
            // A sound roster gives the import no reason of its own to fail, so the exit code and
            // the unchanged table come from the refused report.
            writeBytes(dir.file("r.csv"), soundRoster(3));
            writeBytes(dir.file("t.edb.csv"), "the table");
            Outcome r = tool({"import", dir.file("r.csv"), "--table", dir.file("t.edb.csv"), "--replace",
                              "--report", dir.file(c.report)},
                             locale, tmp.path());
            EXPECT_EQ(r.code, c.code) << r.err;
            EXPECT_NE(r.err.find(zh ? c.chinese : c.english), std::string::npos) << r.err;
            EXPECT_EQ(readBytes(dir.file("r.csv")), soundRoster(3));
            EXPECT_EQ(readBytes(dir.file("t.edb.csv")), "the table") << "nothing imported";
            // Neither a report nor a half-written file may remain beside the two inputs.
            EXPECT_EQ(dir.entries(), (std::set<std::string>{"r.csv", "t.edb.csv"}));
        }
}

// ---- Progress --------------------------------------------------------------------------------

// The tool with standard input, output and error on a terminal of its own; all it wrote there.
// `feed`, when given, runs beside it (to write a FIFO the tool reads).
Outcome onTerminal(const std::vector<std::string>& args, const std::string& locale, const std::string& tmp,
                   const std::function<void()>& feed = {}) {
    int master = -1;
    // The child gets the new terminal as its standard input, output and error, so the two output
    // streams arrive mixed and are returned together as the error text. The feeding thread starts
    // only after the fork, so it exists in the parent alone.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0)
        execInCleanEnvironment(APPLICANT_TABLE, args, locale, tmp);
    std::thread feeder;
    if (feed)
        feeder = std::thread(feed);
    std::string seen;
    char buffer[4096];
    // On Linux, reading the master side fails with EIO once the child's side is closed, so an
    // error other than EINTR is the usual end of the output. An interrupted read is tried again
    // and adds nothing.
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
        if (n > 0)
            seen.append(buffer, static_cast<std::size_t>(n));
    if (feeder.joinable())
        feeder.join();
    ::close(master);
    // The wait comes after all output has been read; a child blocked on a full terminal buffer
    // would otherwise never exit. A child ended by a signal is reported as 128.
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, "", seen};
}

// The counts a step's line showed, in order: "{what}: 12 rows read from the workbook".
std::vector<double> stepCounts(const std::string& terminal, const std::string& after,
                               const std::string& before) {
    std::vector<double> counts;
    for (std::size_t at = terminal.find(after); at != std::string::npos; at = terminal.find(after, at + 1)) {
        std::size_t end = terminal.find(before, at + after.size());
        // Accepts a match only if fewer than 16 characters lie between the two texts. Otherwise
        // `after` began some other message and `before` belongs to a later one. In "checking: 12
        // rows read from the workbook" the two characters between them give 12.
        if (end != std::string::npos && end - at < after.size() + 16)
            counts.push_back(std::atof(terminal.substr(at + after.size(), end - at - after.size()).c_str()));
    }
    return counts;
}

// Each count must be greater than the one before, so a repeated count fails, and so do fewer than
// two counts, which show no movement.
bool rising(const std::vector<double>& counts) {
    for (std::size_t i = 1; i < counts.size(); ++i)
        if (counts[i] <= counts[i - 1])
            return false;
    return counts.size() >= 2;
}

struct StepWords {
    const char* workbookBefore;
    const char* workbookAfter;
    const char* pipeBefore;
    const char* pipeAfter;
    const char* bar;
};

// In each language the workbook and pipe lines start with the same words, so only the text after
// the number tells the two steps apart.
StepWords stepWordsOf(bool zh) {
    if (zh)
        return {"正在检查：已从工作簿读出 ", " 行", "正在检查：已从管道读入 ", " MB", "正在检查 ["};
    return {"checking: ", " rows read from the workbook", "checking: ", " MB read from the pipe",
            "checking ["};
}

class Progress : public testing::Test {
protected:
    // GoogleTest runs this once before the first test of the suite. The tests share the files made
    // here and must only read them. The import has to come first, since the export reads the table
    // it makes.
    static void SetUpTestSuite() {
        // 30,000 applicants, as a workbook through the tool's own export.
        dir_ = new TempDir;
        TempDir tmp;
        writeBytes(dir_->file("r.csv"), soundRoster(30000));
        ASSERT_EQ(
            tool({"import", dir_->file("r.csv"), "--table", dir_->file("t.edb")}, "C.UTF-8", tmp.path()).code,
            0);
        ASSERT_EQ(
            tool({"export", "--table", dir_->file("t.edb"), "--format", "xlsx", "-o", dir_->file("r.xlsx")},
                 "C.UTF-8", tmp.path())
                .code,
            0);
    }
    static void TearDownTestSuite() { delete dir_; }
    static TempDir* dir_;
};
TempDir* Progress::dir_ = nullptr;

TEST_F(Progress, MovesWhileAWorkbookIsRead) {
    ASSERT_TRUE(localesThere());
    for (const char* locale : kLocales) {
        SCOPED_TRACE(locale);
        StepWords w = stepWordsOf(std::string(locale).starts_with("zh"));
        TempDir tmp;
        Outcome r = onTerminal({"check", dir_->file("r.xlsx")}, locale, tmp.path());
        EXPECT_EQ(r.code, 0) << r.err.substr(0, 2000);
        // The reading is said at once, before the first row; the sheet's rows are then checked
        // as they arrive, so the bar moves while the workbook is still being read.
        auto announced = stepCounts(r.err, w.workbookBefore, w.workbookAfter);
        ASSERT_FALSE(announced.empty()) << r.err.substr(0, 2000);
        // The first count is 0 because the line is shown before any row has arrived.
        EXPECT_EQ(announced.front(), 0);
        // More than ten drawings of the bar show that it is redrawn during the check and not just
        // shown once at the end.
        EXPECT_GT(count(r.err, w.bar), 10) << r.err.substr(0, 2000);
        EXPECT_NE(r.err.find("100%"), std::string::npos) << r.err.substr(0, 2000);
    }
}

TEST_F(Progress, MovesWhileAPipeIsCopied) {
    ASSERT_TRUE(localesThere());
    // A row takes 39 bytes in UTF-8, so 60,000 rows are enough for the copy to pass through
    // several counts.
    const std::string csv = soundRoster(60000); // about 4 MB
    for (const char* locale : kLocales) {
        SCOPED_TRACE(locale);
        StepWords w = stepWordsOf(std::string(locale).starts_with("zh"));
        TempDir tmp, fifo;
        ASSERT_EQ(::mkfifo(fifo.file("roster").c_str(), 0600), 0);
        auto feed = [&] {
            // Opening a FIFO for writing blocks until a reader opens it, so this has to run beside
            // the tool and not before it.
            int fd = ::open(fifo.file("roster").c_str(), O_WRONLY);
            for (std::size_t at = 0; fd >= 0 && at < csv.size();) {
                // Offers at most 64 KiB at a time. A write may take less, so the position moves on
                // by what was really written.
                ssize_t n = ::write(fd, csv.data() + at, std::min<std::size_t>(csv.size() - at, 1 << 16));
                if (n <= 0)
                    break;
                at += static_cast<std::size_t>(n);
            }
            // Closing the only writing end gives the tool its end of file; without it the tool
            // would wait for more data.
            if (fd >= 0)
                ::close(fd);
        };
        Outcome r = onTerminal({"check", fifo.file("roster")}, locale, tmp.path(), feed);
        EXPECT_EQ(r.code, 0) << r.err.substr(0, 2000);
        auto copied = stepCounts(r.err, w.pipeBefore, w.pipeAfter);
        EXPECT_TRUE(rising(copied)) << r.err.substr(0, 2000);
        // At least three counts, so that the copy is seen under way and not only at its start and
        // end.
        EXPECT_GE(copied.size(), 3u) << r.err.substr(0, 2000);
        EXPECT_GT(count(r.err, w.bar), 10) << "then the rows' bar";
    }
}

TEST_F(Progress, IsNeverWrittenWhenStandardErrorIsNotATerminal) {
    TempDir tmp, fifo;
    ASSERT_EQ(::mkfifo(fifo.file("roster").c_str(), 0600), 0);
    // A workbook, a plain file and a pipe take different ways through the reading, and none of
    // them may show progress.
    for (const std::string& roster : {dir_->file("r.xlsx"), dir_->file("r.csv"), fifo.file("roster")}) {
        SCOPED_TRACE(roster);
        std::thread feeder;
        if (roster == fifo.file("roster"))
            feeder = std::thread([&] { writeBytes(roster, readBytes(dir_->file("r.csv"))); });
        // This call returns only when the tool has ended, so the pipe's writer must already be
        // running on its own thread.
        Outcome r = tool({"check", roster}, "C.UTF-8", tmp.path());
        if (feeder.joinable())
            feeder.join();
        EXPECT_EQ(r.code, 0) << r.err;
        // A carriage return would be the trace of a line redrawn in place. The two checks after it
        // look for the English words of the steps, which is why this test runs in C.UTF-8 alone.
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("read from the"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("checking"), std::string::npos) << r.err;
    }
}

} // namespace
