// An examination office's rosters on the real applicant-table, each case run under
// zh_CN.UTF-8 and under C.UTF-8 (LANGUAGE pinned empty): the 300-row realistic sheet with its
// certain mistakes imports in one go, saved as a spreadsheet saves it (CSV in UTF-8 or GBK,
// tab-separated text, "Unicode text"); a refused roster says what to change in the clerk's
// language; check takes a roster as import would and writes nothing, or looks a table over;
// a workbook is named for what it is.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include "tests/support/realistic_roster.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_run.h"

using namespace testing_support;

namespace {

// The tool in a clean environment: the locale given, LANGUAGE empty, nothing else of ours.
Outcome tool(const std::vector<std::string>& args, const std::string& locale, const std::string& tmp) {
    // Each case goes through here, so the program under test is named once. The `tmp` folder is
    // handed over separately from the folder holding the roster, which lets a case list either one
    // and see what the tool left in it.
    return runTool(APPLICANT_TABLE, args, locale, tmp);
}

// The ways a spreadsheet saves the same rows. `sheet` turns each into bytes, and the parameterised
// test also sorts them into comma and tab kinds, so a new value needs a place in both.
enum class Saved { CsvUtf8, CsvGbk, TabSeparated, UnicodeText, UnicodeTextBigEndian };

// Builds the whole sheet as UTF-8 first and converts it at the end, so every form holds the same
// rows. The row {a, "b,c"} becomes `a,"b,c"` as CSV and `a`, tab, `b,c` in the tabbed forms.
std::string sheet(const RealisticRoster& r, Saved as) {
    bool tabs = as == Saved::TabSeparated || as == Saved::UnicodeText || as == Saved::UnicodeTextBigEndian;
    std::string text;
    for (const auto& row : r.rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            const std::string& v = row[c];
            // Only the comma forms quote, and only a cell holding a comma, a quote or a tab.
            // Tabbed forms write cells bare, which is why their rosters go through `forTabs`
            // first.
            bool quote = !tabs && v.find_first_of(",\"\t") != std::string::npos;
            // The separator goes before every cell but the first, so empty cells still hold their
            // place: three empty cells in a CSV row give `,,`.
            text += (c > 0 ? (tabs ? "\t" : ",") : "") + (quote ? "\"" + v + "\"" : v);
        }
        // Every row ends in CR LF, the last one too.
        text += "\r\n";
    }
    // The conversion covers the finished text, separators and line ends included. In UTF-16 those
    // must be two-byte units as well, so converting cell by cell and adding plain commas or tabs
    // would break the file.
    switch (as) {
    case Saved::CsvGbk:
        return gbk(text.c_str());
    case Saved::UnicodeText:
        return utf16(text, false);
    case Saved::UnicodeTextBigEndian:
        return utf16(text, true);
    default:
        return text;
    }
}

// A tab inside a tab-separated cell would be a column: that blank is a space there instead.
RealisticRoster forTabs(RealisticRoster r) {
    // Only a tab in first position is replaced. `r` is a copy, so the caller's roster stays as it
    // was, and its repair counts still hold because a leading blank remains a leading blank to be
    // trimmed.
    for (auto& row : r.rows)
        for (auto& v : row)
            if (!v.empty() && v[0] == '\t')
                v[0] = ' ';
    return r;
}

// Composes the expected sentence from the roster's own counts, so changing the fixture changes the
// expectation with it. The wording around the numbers is fixed: the English says "row" for the
// title rows and plurals for the rest, whatever the count.
std::string summary(const RealisticRoster& r, bool chinese) {
    auto n = [](long v) { return std::to_string(v); };
    if (chinese)
        return "已自动修正：跳过表头上方 " + n(r.titleRows) + " 行，" + n(r.headerWords) +
               " 个列名按规定列名读入，忽略 " + n(r.extraColumns) + " 列，去掉 " + n(r.trimmedValues) +
               " 处多余的空格，" + n(r.lowerCaseX) + " 个身份证号码末尾的 x 改为 X，跳过 " + n(r.emptyRows) +
               " 个空行";
    return "repaired: " + n(r.titleRows) + " row above the header skipped, " + n(r.headerWords) +
           " column names read as field names, " + n(r.extraColumns) + " columns ignored, " +
           n(r.trimmedValues) + " values trimmed of blanks, " + n(r.lowerCaseX) +
           " identity numbers' final x made X, " + n(r.emptyRows) + " empty rows skipped";
}

// Counts occurrences in the whole text, not lines. The search resumes one byte after each hit.
long count(const std::string& text, const std::string& what) {
    long n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The problems that lines labelled `label` stand for: a line of one kind says how many
// ("(12 times: 3, 5, …)"), any other line is one.
long problemsTold(const std::string& err, const std::string& label, bool chinese) {
    long n = 0;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(label) == std::string::npos)
            continue;
        // The opening bracket includes the blank before the number, and in Chinese the word 共 too.
        // Its length in bytes is what is skipped below to reach the digits.
        const std::string open = chinese ? "（共 " : " (";
        // The last bracket is taken because a message may quote cell text or hold other brackets
        // before its closing count.
        std::size_t at = line.rfind(open);
        // `atol` stops at the first non-digit and gives 0 when there is no number, so a line
        // ending in "(detected)" yields 0 here and is counted as one problem below.
        long times = at == std::string::npos ? 0 : std::atol(line.c_str() + at + open.size());
        // A number alone is not enough; the word for "times" must follow the bracket. "(12 times:
        // 3, 5, …)" adds 12, while "(1 row: 6)" adds 1 as an ordinary line. When no bracket was
        // found, `times` is 0 and the search from `at` is never made.
        n += times > 0 && line.find(chinese ? " 处：" : " times: ", at) != std::string::npos ? times : 1;
    }
    return n;
}

// One way of saving, with the text that stderr must contain for it in each language. `name`
// becomes the end of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct SavedCase {
    const char* name;
    Saved as;
    const char* english; // the encoding line
    const char* chinese;
};

class RealisticSheet : public testing::TestWithParam<SavedCase> {};

// Imports the same roster twice per locale, first with grouped notes and then with `--details`,
// and checks that both account for the same number of repairs. It then reads the table back to see
// that the repairs reached the data.
TEST_P(RealisticSheet, ImportsInOneGoWithANotePerRepair) {
    ASSERT_TRUE(localesThere());
    const auto& c = GetParam();
    // This must agree with the choice of separator inside `sheet`. There the tabbed kinds are
    // listed, here the CSV kinds are, so a value added to `Saved` alone would be comma-separated
    // there and treated as tabbed here.
    bool tabs = c.as != Saved::CsvUtf8 && c.as != Saved::CsvGbk;
    RealisticRoster roster = tabs ? forTabs(realisticRoster()) : realisticRoster();
    for (const char* locale : kLocales) {
        SCOPED_TRACE(locale);
        bool zh = std::string(locale).starts_with("zh");
        TempDir dir, tmp;
        writeBytes(dir.file("名单.csv"), sheet(roster, c.as));
        Outcome r =
            tool({"import", dir.file("名单.csv"), "--table", dir.file("例子.edb")}, locale, tmp.path());
        // Fatal, because everything after it relies on a table having been written.
        ASSERT_EQ(r.code, 0) << r.err.substr(0, 3000);
        EXPECT_NE(r.err.find(zh ? c.chinese : c.english), std::string::npos) << r.err.substr(0, 300);
        // Ignored columns do not enter by their number: there is no `extraColumns` term, only a
        // constant 1.
        long notes = roster.titleRows + roster.headerWords + 1 + roster.trimmedValues + roster.lowerCaseX +
                     roster.emptyRows;
        // One line for each kind of repair, counting every repair of its kind.
        EXPECT_EQ(problemsTold(r.err, zh ? ": 已修正: " : ": note: ", zh), notes) << r.err;
        // Checks that grouping really happens: `problemsTold` gives the repairs, `count` gives the
        // labelled lines, and there must be fewer than a quarter as many lines.
        EXPECT_LT(count(r.err, zh ? ": 已修正: " : ": note: "), notes / 4) << r.err;
        EXPECT_EQ(count(r.err, zh ? ": 错误: " : ": error: "), 0);
        // The first table is removed so that the second import also starts without one and its
        // output can be compared with the first.
        std::filesystem::remove(dir.file("例子.edb"));
        Outcome each = tool({"import", dir.file("名单.csv"), "--table", dir.file("例子.edb"), "--details"},
                            locale, tmp.path());
        ASSERT_EQ(each.code, 0) << each.err.substr(0, 3000);
        EXPECT_EQ(count(each.err, zh ? ": 已修正: " : ": note: "), notes) << "a line for each repair";
        // From here the messages checked are those of the first run, `r`, while the table read
        // below is the one written by the `--details` run.
        EXPECT_NE(r.out.find(zh ? "已将 300 名考生导入" : "imported 300 applicants into"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(summary(roster, zh)), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(zh ? "已经打开的查询窗口仍显示旧的成绩" : "keep showing the old table"),
                  std::string::npos);
        auto rows = readTableFile(dir.file("例子.edb"));
        ASSERT_EQ(rows.size(), 300u);
        long upperX = 0;
        for (const auto& row : rows)
            upperX += std::get<std::string>(row[1]).ends_with("X");
        // At least, not exactly: identity numbers that already ended in a capital X are counted
        // along with the repaired ones.
        EXPECT_GE(upperX, roster.lowerCaseX);
        // Row 0 of the sheet is the title and row 1 the header, so row 2 is the first applicant,
        // with the name in column 2. In the table the name is column 0 and is kept in GBK, hence
        // the conversion before comparing.
        EXPECT_EQ(std::get<std::string>(rows[0][0]), gbk(roster.rows[2][2].c_str()));
    }
}

// The expected text of the two CSV cases ends in a line break right after "(detected)", so the
// test fails if the tool adds "tab-separated" to a comma file. The lambda names each case after
// its `name` field.
INSTANTIATE_TEST_SUITE_P(
    Table, RealisticSheet,
    testing::Values(
        SavedCase{"csv_utf8", Saved::CsvUtf8, "encoding utf-8 (detected)\n", "编码 utf-8（自动识别）\n"},
        SavedCase{"csv_gbk", Saved::CsvGbk, "encoding gbk (detected)\n", "编码 gbk（自动识别）\n"},
        SavedCase{"tab_separated", Saved::TabSeparated, "encoding utf-8 (detected), tab-separated",
                  "编码 utf-8（自动识别），以制表符分隔"},
        SavedCase{"unicode_text", Saved::UnicodeText,
                  "encoding utf-16le (detected), Unicode text, tab-separated",
                  "编码 utf-16le（自动识别），“Unicode 文本”，以制表符分隔"},
        SavedCase{"unicode_text_big_endian", Saved::UnicodeTextBigEndian,
                  "encoding utf-16be (detected), Unicode text, tab-separated",
                  "编码 utf-16be（自动识别），“Unicode 文本”，以制表符分隔"}),
    [](const auto& info) { return std::string(info.param.name); });

// A roster the tool refuses, or a file it cannot take: what the clerk reads in each language.
struct Refused {
    const char* name;
    // A function rather than a string, so the bytes are made when the test runs, once for each
    // locale, and not while the list of cases is being set up.
    std::function<std::string()> file; // the bytes of 名单.csv
    // Added after the import arguments, as `--strict` is.
    std::vector<std::string> options;
    // Every text must occur somewhere in stderr; their order is not checked.
    std::vector<const char*> english, chinese;
};

std::string withMistakes() {
    RealisticRoster r = realisticRoster();
    r.rows[5][5] = "Y";           // 是否面试
    r.rows[9][3] = "6.10113E+17"; // 身份证号 as a spreadsheet shows a long number
    return sheet(r, Saved::CsvUtf8);
}

class RefusedRoster : public testing::TestWithParam<Refused> {};

TEST_P(RefusedRoster, SaysWhatToChangeAndWritesNothing) {
    ASSERT_TRUE(localesThere());
    const auto& c = GetParam();
    for (const char* locale : kLocales) {
        SCOPED_TRACE(locale);
        bool zh = std::string(locale).starts_with("zh");
        TempDir dir, tmp;
        writeBytes(dir.file("名单.csv"), c.file());
        // The table is named explicitly inside `dir`, so if one were written despite the refusal,
        // the listing at the end would show it.
        std::vector<std::string> args = {"import", dir.file("名单.csv"), "--table", dir.file("例子.edb")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Outcome r = tool(args, locale, tmp.path());
        // The tool's exit codes as these tests hold them: 0 for done, 1 for a roster that is
        // refused, 2 for a command line it cannot take.
        EXPECT_EQ(r.code, 1);
        for (const char* text : zh ? c.chinese : c.english)
            EXPECT_NE(r.err.find(text), std::string::npos) << text << " not in\n" << r.err.substr(0, 4000);
        // Compares the full listing, so a half-written table or a leftover working file next to
        // the roster fails the test as well.
        EXPECT_EQ(dir.entries(), std::set<std::string>{"名单.csv"});
    }
}

// The byte strings that contain zeros are given with their length; without it they would end at
// the first zero. In `two_mistakes` both errors and the totals must appear in one run, which shows
// that checking goes on after the first error. `strict` uses the untouched realistic sheet: what
// is repaired by default becomes an error with an instruction.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedRoster,
    testing::Values(
        Refused{"two_mistakes",
                withMistakes,
                {},
                {"名单.csv: error: 是否进面试 \"Y\" (1 row: 6) is neither 是 nor 否",
                 "名单.csv:10: error: 身份证号码 \"6.10113E+17\" is in scientific notation",
                 "300 rows, 2 errors, 0 warnings; repaired: "},
                {"名单.csv: 错误: 是否进面试“Y”（1 行：6）只能填“是”或“否”",
                 "名单.csv:10: 错误: "
                 "身份证号码“6.10113E+17”被表格软件显示成了科学计数法，后面的数字已经丢失：请把这一列设为"
                 "“文本”格式",
                 "共 300 行，2 个错误，0 个提醒；已自动修正：", "；没有写入任何内容"}},
        Refused{"strict",
                [] { return sheet(realisticRoster(), Saved::CsvUtf8); },
                {"--strict"},
                {"名单.csv:1: error: the row above the header (\"2026年公开招聘工作人员笔试成绩\") is not "
                 "part of the table: "
                 "delete it",
                 "名单.csv:2: error: column \"身份证号\" is not a field name: name it 身份证号码",
                 "ends in a lower-case x, which a lookup never matches: write it as X",
                 "the row is empty: delete it"},
                {"名单.csv:1: 错误: 表头上方的 1 "
                 "行（第一行是“2026年公开招聘工作人员笔试成绩”）不是名单内容：请删掉",
                 "名单.csv:2: 错误: 列名“身份证号”不是规定的列名：请改为 身份证号码",
                 "末尾是小写 x，查询时对不上：请改为大写 X", "这是空行：请删掉"}},
        Refused{"workbook",
                [] { return std::string("PK\x03\x04\x14\x00\x06\x00", 8) + "[Content_Types].xml"; },
                {},
                {"名单.csv: error: is damaged (the archive's directory does not match"},
                {"名单.csv: 错误: 文件已损坏（文件目录 部分不完整或被改动过）"}},
        Refused{"old_workbook",
                [] { return std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0", 10); },
                {},
                {"名单.csv: error: cannot be read as .xls: damaged or not a workbook"},
                {"名单.csv: 错误: 无法按 .xls 文件读取：文件已损坏，或者不是表格文件"}},
        Refused{"damaged_unicode_text",
                [] { return utf16("姓名\t身份证号码\r\n", false) + std::string("\x00\xD8\x41\x00", 4); },
                {},
                {"is Unicode text (UTF-16) that is damaged"},
                {"是已损坏的“Unicode 文本”"}}),
    [](const auto& info) { return std::string(info.param.name); });

// check with a roster checks it as import would and writes nothing; with a table (by its
// first bytes, whatever its name, or by --table) it looks the table over.
TEST(CheckCommand, TakesARosterAsImportWouldAndATableByWhatItIs) {
    ASSERT_TRUE(localesThere());
    for (const char* locale : kLocales) {
        SCOPED_TRACE(locale);
        bool zh = std::string(locale).starts_with("zh");
        TempDir dir, tmp;
        RealisticRoster roster = realisticRoster();
        writeBytes(dir.file("名单.csv"), sheet(roster, Saved::CsvUtf8));
        Outcome dry = tool({"check", dir.file("名单.csv")}, locale, tmp.path());
        EXPECT_EQ(dry.code, 0) << dry.err.substr(0, 2000);
        // Uses the same `summary` as the import test, so a dry run must announce exactly the
        // repairs a real import reports.
        EXPECT_NE(dry.out.find(zh ? "共 300 行，0 个错误，0 个提醒；" + summary(roster, true) +
                                        "；可以导入；这次检查没有写入任何文件"
                                  : "300 rows, 0 errors, 0 warnings; " + summary(roster, false) +
                                        "; import would take it; nothing was written"),
                  std::string::npos)
            << dry.out;
        // These two listings must come before the next roster is written, since that adds a second
        // file to `dir`.
        EXPECT_EQ(dir.entries(), std::set<std::string>{"名单.csv"});
        EXPECT_TRUE(tmp.entries().empty()) << "the check's scratch folder is removed";

        writeBytes(dir.file("bad.csv"), withMistakes());
        Outcome bad = tool({"check", dir.file("bad.csv")}, locale, tmp.path());
        EXPECT_EQ(bad.code, 1);
        // The verdict of `check` is looked for on stdout, whereas the individual errors of a
        // refused import are looked for on stderr.
        EXPECT_NE(bad.out.find(zh ? "导入时会被拒绝：请按错误提示修改名单"
                                  : "import would refuse it: change what the errors say"),
                  std::string::npos);

        ASSERT_EQ(
            tool({"import", dir.file("名单.csv"), "--table", dir.file("例子.edb")}, locale, tmp.path()).code,
            0);
        // A table under a roster's name: if `check` went by the extension, it would try to read
        // this as CSV.
        std::filesystem::copy_file(dir.file("例子.edb"), dir.file("copy.csv"));
        const char* clean = zh ? "共 300 条记录，0 个错误，0 个提醒" : "300 records, 0 errors, 0 warnings";
        // The same table three ways: by its own name, through `--table`, and under the misleading
        // name. All three must give the same clean result.
        for (const auto& args : {std::vector<std::string>{"check", dir.file("例子.edb")},
                                 std::vector<std::string>{"check", "--table", dir.file("例子.edb")},
                                 std::vector<std::string>{"check", dir.file("copy.csv")}}) {
            Outcome table = tool(args, locale, tmp.path());
            EXPECT_EQ(table.code, 0) << args.back() << table.err;
            EXPECT_NE(table.out.find(clean), std::string::npos) << table.out;
        }
    }
}

// The header words import accepts are listed in --help, in both languages, and in the manual.
TEST(HeaderWords, AreListedInTheHelpAndTheManual) {
    ASSERT_TRUE(localesThere());
    // Used only for the manual; the help text is compared with its own string further down. A new
    // header word has to be added in both places.
    const char* words[] = {"考生姓名",     "身份证号",   "身份证",   "证件号码", "公民身份号码",
                           "身份证件号码", "身份证件号", "成绩",     "笔试",     "笔试总成绩",
                           "笔试分数",     "笔试得分",   "面试",     "是否面试", "是否进入面试",
                           "是否入围面试", "进入面试",   "入围面试", "备注",     "说明"};
    for (const char* locale : kLocales) {
        TempDir tmp;
        Outcome help = tool({"import", "--help"}, locale, tmp.path());
        EXPECT_EQ(help.code, 0);
        // The whole mapping is matched as one unbroken string, so reordering the words or wrapping
        // the line in the help fails here. The same Chinese text is expected under both locales.
        EXPECT_NE(
            help.out.find("考生姓名 -> 姓名; 身份证号, 身份证, 证件号码, 公民身份号码, 身份证件号码, "
                          "身份证件号 -> 身份证号码; 成绩, 笔试, 笔试总成绩, 笔试分数, 笔试得分 -> 笔试成绩; "
                          "面试, 是否面试, 是否进入面试, 是否入围面试, 进入面试, 入围面试 -> 是否进面试; "
                          "备注, 说明 -> 其他事项"),
            std::string::npos)
            << locale << "\n"
            << help.out;
    }
    // The manual is read from the source tree, not from an installed copy.
    std::string manual = readBytes(std::string(SOURCE_DIR) + "/data/applicant-table.1");
    // A word must stand in a list: followed by a comma, or, as the last of its list, by the
    // manual's `\(->` arrow. A mere mention in running text does not count.
    for (const char* w : words)
        EXPECT_TRUE(manual.find(std::string(w) + ",") != std::string::npos ||
                    manual.find(std::string(w) + " \\(->") != std::string::npos)
            << w;
}

// A command line the tool cannot take is refused in the clerk's language, with where to look.
TEST(UsageErrors, AreSaidInTheClerksLanguage) {
    ASSERT_TRUE(localesThere());
    // Stays empty throughout. It supplies a path to a file that does not exist and, for the
    // `latin1` case, a path that does exist, so that only the encoding is at fault.
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        const char *english, *chinese;
    } cases[] = {
        {{"import"}, "error: the roster file (ROSTER) is missing", "错误: 缺少 名单文件（ROSTER）"},
        {{}, "error: say what to do: import, check or export", "错误: 请写明要做什么"},
        {{"import", dir.file("无此文件.csv")},
         "error: the roster file (ROSTER): there is no file or folder ",
         "错误: 名单文件（ROSTER）：没有 "},
        {{"check", "--encoding", "latin1", dir.path()},
         "error: --encoding: \"latin1\" is not one of {gbk,utf-8}",
         "错误: --encoding：“latin1”不在可选的 {gbk,utf-8} 之中"},
        {{"export", "-o"}, "error: --output needs a value", "错误: --output 后面要写一个值"},
        {{"export", "--colour"}, "error: not understood: --colour", "错误: 看不懂这些参数：--colour"},
    };
    for (const auto& c : cases)
        for (const char* locale : kLocales) {
            // The case with no arguments has no first element to read, so the label falls back to
            // an empty string.
            SCOPED_TRACE(std::string(locale) + " " + (c.args.empty() ? "" : c.args[0]));
            bool zh = std::string(locale).starts_with("zh");
            TempDir tmp;
            Outcome r = tool(c.args, locale, tmp.path());
            EXPECT_EQ(r.code, 2);
            // The program's name and the message are joined before searching, so they must stand
            // directly next to each other in the output.
            EXPECT_NE(r.err.find(std::string("applicant-table: ") + (zh ? c.chinese : c.english)),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find(zh ? "运行 applicant-table --help" : "run applicant-table --help"),
                      std::string::npos)
                << r.err;
            // This English sentence must be absent under both locales; the hint checked above
            // takes its place.
            EXPECT_EQ(r.err.find("Run with --help"), std::string::npos) << r.err;
        }
}

} // namespace
