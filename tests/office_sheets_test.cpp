// Workbooks as offices keep them: one sheet per post, a hidden sheet of old scores, a sheet of
// explanations; texts written inside the cells, as Python's openpyxl and streaming writers save
// them; identity numbers a spreadsheet damaged. The tool is run as the clerk runs it, in
// Chinese and in English where the wording matters.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "applicants/applicant_table.h"
#include "roster/commands.h"
#include "store/platform.h"
#include "tests/support/import_run.h"
#include "tests/support/stored_zip.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_run.h"
#include "tests/support/workbook_fixtures.h"

using namespace testing_support;

namespace {

// The order of these names is the column order for row() and for the literal rows below, and it
// matches the stored record: element 1 is the identity number, 2 the score, 3 the flag and 4 the
// remark. Reordering it would break the fixtures and the indexes record[1] and record[3].
const std::vector<std::string> kHeader = {"姓名", "身份证号码", "笔试成绩", "是否进面试", "其他事项"};

// Valid identity numbers, each a different applicant.
std::string id(std::size_t n) {
    // at() throws for an index beyond the seed records, so a test that asks for too many
    // applicants fails instead of reading past the end. The largest index used in this document is
    // 29.
    return std::get<std::string>(applicants::seedRecords().at(n)[1]);
}

// Only the name, number and score vary. The flag 是 and the remark 无 are values the tool accepts as
// they stand, so a row built here raises no message of its own. The score is text, as the other
// cells are.
std::vector<std::string> row(const char* name, const std::string& number, const char* score = "79") {
    return {name, number, score, "是", "无"};
}

// 一岗 and 二岗 hold the roster (一岗 below a title row), 旧成绩 is hidden and holds last year's
// scores of other applicants, 说明 explains the sheets.
std::vector<FixtureSheet> officeBook() {
    // Applicants 10 and 11 appear on no other sheet of this book, so if the hidden sheet were read
    // by mistake they would show up as extra numbers in the table.
    FixtureSheet hidden =
        textSheet("旧成绩", {kHeader, row("旧甲", id(10), "12"), row("旧乙", id(11), "13")});
    hidden.hidden = true;
    // The title puts the header of 一岗 on its second row. The tests still expect "2 rows" for that
    // sheet, so neither the title nor the header counts as an applicant.
    return {textSheet("一岗", {{"2026 年笔试成绩"}, kHeader, row("张三", id(0)), row("李四", id(1))}),
            textSheet("二岗", {kHeader, row("王五", id(2)), row("赵六", id(3))}), hidden,
            textSheet("说明", {{"一岗、二岗各一页"}, {"缺考的填 0"}})};
}

// The numbers come back in stored order, so comparing them with a list checks the order of import
// as well as which applicants arrived.
std::vector<std::string> idsIn(const std::string& table) {
    std::vector<std::string> ids;
    for (const auto& record : readTableFile(table))
        ids.push_back(std::get<std::string>(record[1]));
    return ids;
}

// Tests that compare wording in both languages run the tool through here, since locale decides the
// language of its messages. runImport and runCheck are called without a locale, and the tests
// using them expect English.
Outcome tool(const std::vector<std::string>& args, const std::string& locale, const std::string& tmp) {
    return runTool(APPLICANT_TABLE, args, locale, tmp);
}

TEST(OfficeWorkbook, EveryVisibleSheetIsReadAndEveryOtherNamed) {
    // An assertion, so the test stops before any run: the expected lines below exist only in the
    // wording of these locales.
    ASSERT_TRUE(localesThere());
    for (const char* locale : kLocales) {
        SCOPED_TRACE(locale);
        // A locale whose name begins with zh expects the Chinese lines; any other expects the
        // English ones.
        bool zh = std::string(locale).starts_with("zh");
        // Both directories are new for each locale, so the import finds no table left by the round
        // before.
        TempDir dir, tmp;
        writeXlsx(dir.file("r.xlsx"), officeBook());
        Outcome r = tool({"import", dir.file("r.xlsx"), "--table", dir.file("t.edb")}, locale, tmp.path());
        ASSERT_EQ(r.code, 0) << r.err;
        // The rows of 一岗 come first and those of 二岗 follow in one table, as the sheets stand in
        // the file. Numbers 10 and 11 from the hidden sheet must be missing.
        EXPECT_EQ(idsIn(dir.file("t.edb")), (std::vector<std::string>{id(0), id(1), id(2), id(3)}));
        // Each expected line is sought with this prefix in front and a line break behind, so the
        // message has to match from the file name to its end, not just in part.
        const std::string file = dir.file("r.xlsx") + ": ";
        for (const std::string& line :
             zh ? std::vector<std::string>{".xlsx，工作表 一岗：2 行", ".xlsx，工作表 二岗：2 行",
                                           "工作表 旧成绩 是隐藏的，没有读取；要读取它，请在表格软件里取消"
                                           "隐藏，或者写明：--sheet 旧成绩",
                                           "工作表 说明 里没有名单（找不到写着各列名称的表头行），已跳过"}
                : std::vector<std::string>{".xlsx, sheet 一岗: 2 rows", ".xlsx, sheet 二岗: 2 rows",
                                           "sheet 旧成绩 is hidden and was not read; to read it, show it in "
                                           "the spreadsheet program or name it: --sheet 旧成绩",
                                           "sheet 说明 holds no roster (no header row naming the fields) and "
                                           "was skipped"})
            EXPECT_NE(r.err.find(file + line + "\n"), std::string::npos) << line << " in\n" << r.err;
    }
}

// Naming a sheet replaces the default choice of all visible ones. Names and numbers may be mixed:
// in the third case "2" is the second sheet, which is 二岗 again, so its two applicants are imported
// once and not reported as repeats.
TEST(OfficeWorkbook, SheetOptionChoosesOneOrSeveralHiddenOnesToo) {
    TempDir dir;
    writeXlsx(dir.file("r.xlsx"), officeBook());
    struct Case {
        std::vector<std::string> sheets;
        std::vector<std::string> ids; // none: refused
        const char* said;
    } cases[] = {
        {{"旧成绩"}, {id(10), id(11)}, ".xlsx, sheet 旧成绩: 2 rows"},
        {{"二岗", "一岗"}, {id(0), id(1), id(2), id(3)}, ".xlsx, sheet 一岗: 2 rows"}, // in file order
        {{"二岗", "2"}, {id(2), id(3)}, ".xlsx, sheet 二岗: 2 rows"},                  // the same sheet once
        {{"一岗", "三岗"},
         {},
         "has no sheet \"三岗\"; its sheets are 一岗, 二岗, 旧成绩, 说明 (--sheet takes a name or a number "
         "from 1)"},
    };
    for (const auto& c : cases) {
        // The last name differs from case to case (旧成绩, 一岗, 2, 三岗), so it identifies the failing
        // one. back() needs at least one sheet in every case.
        SCOPED_TRACE(c.sheets.back());
        roster::ImportOptions o;
        o.sheets = c.sheets;
        // Without this, the table of the case before would still be there, and the refused case
        // would find its applicants. Removing a file that does not exist is no error.
        std::filesystem::remove(dir.file("t.edb"));
        Outcome r = runImport(dir.file("r.xlsx"), dir.file("t.edb"), o);
        // An empty ids list marks the case that must fail. There 一岗 does exist, yet the unknown 三岗
        // beside it refuses the whole import with exit code 1.
        EXPECT_EQ(r.code, c.ids.empty() ? 1 : 0) << r.err;
        // For the refused case this compares with an empty list, so it relies on readTableFile
        // giving no records when the import left no table.
        EXPECT_EQ(idsIn(dir.file("t.edb")), c.ids);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        // Once --sheet is given, the note about a hidden sheet must stay away, even in the cases
        // that leave 旧成绩 out.
        EXPECT_EQ(r.err.find("is hidden"), std::string::npos) << "the clerk chose: " << r.err;
    }
}

TEST(OfficeWorkbook, NumbersRepeatedAcrossSheetsAreFoundAsWithinOne) {
    TempDir dir;
    // The same applicant stands on row 2 of both sheets, just below each header, so only the sheet
    // name can tell the two places apart in the message.
    writeXlsx(dir.file("r.xlsx"), {textSheet("一岗", {kHeader, row("张三", id(0)), row("李四", id(1))}),
                                   textSheet("二岗", {kHeader, row("张三", id(0))})});
    // The import and the check must find the same error, so both run over the same workbook with
    // the same expectations.
    for (bool import : {true, false}) {
        SCOPED_TRACE(import ? "import" : "check");
        roster::ImportOptions o;
        o.roster = dir.file("r.xlsx");
        o.table = dir.file("t.edb");
        Outcome r = import ? runImport(o.roster, o.table) : runCheck(o);
        EXPECT_EQ(r.code, 1);
        // The error is placed at the first of the two rows and lists both, giving one message for
        // the pair.
        EXPECT_NE(r.err.find("r.xlsx:一岗 row 2: error: 身份证号码 " + id(0) +
                             " stands on several rows (一岗 row 2, 二岗 row 2)"),
                  std::string::npos)
            << r.err;
        // The table path is set for the check too, so this shows both that a failed import leaves
        // no table and that a check writes none.
        EXPECT_FALSE(store::platform::fileExists(o.table));
    }
}

TEST(OfficeWorkbook, SheetWithoutARosterIsStillToldWhenNoSheetHasOne) {
    TempDir dir;
    // Beside a sheet with a roster, a sheet like these is skipped with a note. Here no sheet would
    // be left, and skipping them all would end in an import of nobody.
    writeXlsx(dir.file("r.xlsx"), {textSheet("说明", {{"请见附件"}}), textSheet("空白", {{"无"}})});
    Outcome r = runImport(dir.file("r.xlsx"), dir.file("t.edb"));
    EXPECT_EQ(r.code, 1);
    // The first sheet stands for the workbook: its row 1 is judged as a header, and the first
    // missing column is named as an error.
    EXPECT_NE(r.err.find("r.xlsx:说明 row 1: error: no column 姓名"), std::string::npos) << r.err;
    EXPECT_FALSE(store::platform::fileExists(dir.file("t.edb")));
}

TEST(OfficeWorkbook, TotalsAndNotesBelowTheApplicantsAreSkippedWithANote) {
    ASSERT_TRUE(localesThere());
    // The header is row 1 and the applicants rows 2 and 3, so the rows to be skipped are 4 to 7.
    // They are shorter than the header, and the last one begins with two spaces.
    FixtureSheet sheet = textSheet("一岗", {kHeader,
                                            row("张三", id(0)),
                                            row("李四", id(1)),
                                            {"合计", "", "158"},
                                            {"平均", "", "79"},
                                            {"注：缺考的考生笔试成绩记 0 分。"},
                                            {"  说明：成绩经复核"}});
    TempDir dir;
    writeXlsx(dir.file("r.xlsx"), {sheet});
    // The same kinds of row in a text roster, padded with commas to five fields as a spreadsheet
    // exports them. This time the total is headed 总计 and not 合计.
    writeBytes(dir.file("r.csv"), "姓名,身份证号码,笔试成绩,是否进面试,其他事项\n张三," + id(0) +
                                      ",79,是,无\n总计,,79,,\n注：以上成绩为笔试成绩,,,,\n");
    for (const char* locale : kLocales) {
        SCOPED_TRACE(locale);
        bool zh = std::string(locale).starts_with("zh");
        TempDir tmp;
        std::filesystem::remove(dir.file("t.edb"));
        // --details is what the row by row lines below are checked with; the summary count is
        // looked for separately.
        Outcome r = tool({"import", dir.file("r.xlsx"), "--table", dir.file("t.edb"), "--details"}, locale,
                         tmp.path());
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(idsIn(dir.file("t.edb")), (std::vector<std::string>{id(0), id(1)}));
        // Each pair is the sheet row and the text quoted from it. Row 7 is quoted without the two
        // spaces it has in the cell, so the word is trimmed before it is compared and shown.
        for (const auto& [at, text] : std::vector<std::pair<int, std::string>>{
                 {4, "合计"}, {5, "平均"}, {6, "注：缺考的考生笔试成绩记 0 分。"}, {7, "说明：成绩经复核"}}) {
            std::string line = dir.file("r.xlsx") + ":一岗 " +
                               (zh ? "第 " + std::to_string(at) + " 行" : "row " + std::to_string(at)) +
                               (zh ? ": 已修正: “" + text + "”这一行是合计或说明，不是考生，已跳过"
                                   : ": note: the row \"" + text +
                                         "\" is a total or a note, not an applicant, and was skipped");
            EXPECT_NE(r.err.find(line), std::string::npos) << line << " in\n" << r.err;
        }
        // The summary may stand on either output stream, so both are searched together. The count
        // is the four rows 4 to 7.
        EXPECT_NE((r.out + r.err).find(zh ? "跳过 4 行合计或说明" : "4 rows of totals or notes skipped"),
                  std::string::npos)
            << r.out << r.err;
        // The workbook import has just written this table, and the CSV import below must start
        // without one.
        std::filesystem::remove(dir.file("t.edb"));
        Outcome csv = tool({"import", dir.file("r.csv"), "--table", dir.file("t.edb")}, locale, tmp.path());
        EXPECT_EQ(csv.code, 0) << csv.err;
        // Under --strict the same rows are errors: the exit code is 1 and the wording changes from
        // "was skipped" to advice to delete the row.
        Outcome strict = tool({"check", "--strict", "--details", dir.file("r.xlsx")}, locale, tmp.path());
        EXPECT_EQ(strict.code, 1);
        EXPECT_NE(strict.err.find(zh ? "“合计”这一行是合计或说明，不是考生：请删掉"
                                     : "the row \"合计\" is a total or a note, not an applicant: delete it"),
                  std::string::npos)
            << strict.err;
    }
}

TEST(OfficeWorkbook, OfficeHeaderWordsWithoutARemarkColumnImportWithEmptyRemarks) {
    ASSERT_TRUE(localesThere());
    TempDir dir;
    // Four headers are other words for the fields the tool knows, 序号 is a column that belongs to
    // no field, and the remark column is absent. The import has to match the first four by meaning
    // and pass over 序号.
    writeXlsx(dir.file("r.xlsx"),
              {textSheet("名单", {{"序号", "考生姓名", "公民身份号码", "笔试总成绩", "是否进入面试"},
                                  {"1", "张三", id(0), "78.5", "是"}})});
    for (const char* locale : kLocales) {
        SCOPED_TRACE(locale);
        bool zh = std::string(locale).starts_with("zh");
        TempDir tmp;
        std::filesystem::remove(dir.file("t.edb"));
        Outcome r = tool({"import", dir.file("r.xlsx"), "--table", dir.file("t.edb")}, locale, tmp.path());
        ASSERT_EQ(r.code, 0) << r.err;
        // The score written as the text "78.5" is stored as a number, and the absent remark as an
        // empty string. Names, flags and remarks are stored in GBK, hence gbk() around them; an
        // identity number is plain ASCII and reads the same in both encodings.
        EXPECT_EQ(readTableFile(dir.file("t.edb")),
                  (std::vector<store::Record>{{gbk("张三"), id(0), 78.5, gbk("是"), std::string()}}));
        EXPECT_NE(r.err.find(zh ? "缺少 其他事项 这一列：所有考生的 其他事项 都留空"
                                : "no column 其他事项: every applicant's 其他事项 is left empty"),
                  std::string::npos)
            << r.err;
        // What the import accepts with a note, --strict refuses: the missing remark column has to
        // be added, though its cells may be empty.
        Outcome strict = tool({"check", "--strict", "--details", dir.file("r.xlsx")}, locale, tmp.path());
        EXPECT_EQ(strict.code, 1);
        EXPECT_NE(strict.err.find(zh ? "缺少 其他事项 这一列：请加上这一列，内容可以空着"
                                     : "no column 其他事项: add it, even if it stays empty"),
                  std::string::npos)
            << strict.err;
    }
}

TEST(AbsentInTheScoreCell, IsZeroWithTheWordAsRemarkUnlessTheRemarkSaysOtherwise) {
    ASSERT_TRUE(localesThere());
    TempDir dir;
    // Three ways to an accepted absence: an empty remark receives the word; 无 counts as no remark
    // and is replaced, with the space before 弃考 dropped; a remark that already holds the word
    // stays. The fourth row is an ordinary score that must come through unchanged.
    writeXlsx(dir.file("r.xlsx"), {textSheet("名单", {kHeader,
                                                      {"张三", id(0), "缺考", "否", ""},
                                                      {"李四", id(1), " 弃考", "否", "无"},
                                                      {"王五", id(2), "缺席", "否", "缺席"},
                                                      {"赵六", id(3), "78", "是", "无"}})});
    // The remark 已复核 is real information that writing 缺考 over it would lose, so this row is an
    // error. The second row has no score at all, and nothing says the applicant was absent.
    writeXlsx(dir.file("conflict.xlsx"), {textSheet("名单", {kHeader,
                                                             {"张三", id(0), "缺考", "否", "已复核"},
                                                             {"李四", id(1), "", "否", "无"}})});
    for (const char* locale : kLocales) {
        SCOPED_TRACE(locale);
        bool zh = std::string(locale).starts_with("zh");
        TempDir tmp;
        std::filesystem::remove(dir.file("t.edb"));
        Outcome r = tool({"import", dir.file("r.xlsx"), "--table", dir.file("t.edb")}, locale, tmp.path());
        ASSERT_EQ(r.code, 0) << r.err;
        // Each absence becomes the score 0.0 and keeps its own word as the remark, so 缺考, 弃考 and
        // 缺席 are not merged into one.
        EXPECT_EQ(readTableFile(dir.file("t.edb")),
                  (std::vector<store::Record>{{gbk("张三"), id(0), 0.0, gbk("否"), gbk("缺考")},
                                              {gbk("李四"), id(1), 0.0, gbk("否"), gbk("弃考")},
                                              {gbk("王五"), id(2), 0.0, gbk("否"), gbk("缺席")},
                                              {gbk("赵六"), id(3), 78.0, gbk("是"), gbk("无")}}));
        EXPECT_NE(r.err.find(zh ? "笔试成绩“缺考”已改为 0，并在 其他事项 写上“缺考”"
                                : "笔试成绩 \"缺考\" was made 0, with \"缺考\" in 其他事项"),
                  std::string::npos)
            << r.err;
        // A remark that says something else, and an empty score: the same advice.
        Outcome c = tool({"check", dir.file("conflict.xlsx")}, locale, tmp.path());
        EXPECT_EQ(c.code, 1);
        // Shared ending of three messages: the conflicting remark, the empty score and, under
        // --strict, the word in the score cell. Changing this advice in the tool means changing it
        // here once per language.
        const std::string advice =
            zh ? "：请填写分数（缺考的填 0，并在 其他事项 写“缺考”）"
               : ": write the score, or 0 for an applicant who was absent (with 缺考 in 其他事项)";
        EXPECT_NE(c.err.find(zh ? "笔试成绩是“缺考”，其他事项却写着“已复核”" + advice
                                : "笔试成绩 is \"缺考\" while 其他事项 says \"已复核\"" + advice),
                  std::string::npos)
            << c.err;
        EXPECT_NE(c.err.find((zh ? "笔试成绩为空" : "笔试成绩 is empty") + advice), std::string::npos)
            << c.err;
        // The absence word and the empty cell have messages of their own, so the general complaint
        // about a score must not appear beside them.
        EXPECT_EQ(c.err.find(zh ? "不是分数" : "is not a score"), std::string::npos) << c.err;
        // --strict wants the file itself corrected, so the workbook that was imported above now
        // fails on the word in the score cell.
        Outcome strict = tool({"check", "--strict", "--details", dir.file("r.xlsx")}, locale, tmp.path());
        EXPECT_EQ(strict.code, 1);
        EXPECT_NE(strict.err.find((zh ? "笔试成绩是“缺考”" : "笔试成绩 is \"缺考\"") + advice),
                  std::string::npos)
            << strict.err;
    }
}

TEST(FlagWords, AreErrorsOneLinePerWordUntilMappedAndTheMappingIsShown) {
    ASSERT_TRUE(localesThere());
    auto flagged = [&](const char* name, std::size_t n, const char* flag) {
        return std::vector<std::string>{name, id(n), "60", flag, "无"};
    };
    TempDir dir;
    // Applicant n stands on row n + 2, and the flag is the fourth column, D. So √ for applicants
    // 0, 2 and 4 is in D2, D4 and D6, 进入面试 is in D3 and × in D5. The plain 是 in D7 needs no
    // mapping.
    writeXlsx(dir.file("r.xlsx"),
              {textSheet("名单",
                         {kHeader, flagged("甲", 0, "√"), flagged("乙", 1, "进入面试"), flagged("丙", 2, "√"),
                          flagged("丁", 3, "×"), flagged("戊", 4, "√"), flagged("己", 5, "是")})});
    for (const char* locale : kLocales) {
        SCOPED_TRACE(locale);
        bool zh = std::string(locale).starts_with("zh");
        TempDir tmp;
        Outcome r = tool({"check", dir.file("r.xlsx")}, locale, tmp.path());
        EXPECT_EQ(r.code, 1);
        const std::string file = dir.file("r.xlsx") + ": ";
        for (const std::string& line :
             zh ? std::vector<std::string>{"错误: 是否进面试“√”（3 行：名单!D2, 名单!D4, "
                                           "名单!D6）只能填“是”或“否”：请改为"
                                           "“是”或“否”，或者用 --flag-words 是=√（或 否=√）说明它的意思",
                                           "错误: 是否进面试“进入面试”（1 行：名单!D3）只能填“是”或“否”",
                                           "错误: 是否进面试“×”（1 行：名单!D5）只能填“是”或“否”"}
                : std::vector<std::string>{
                      "error: 是否进面试 \"√\" (3 rows: 名单!D2, 名单!D4, 名单!D6) is neither 是 "
                      "nor 否: write 是 or 否, or say which it means with --flag-words 是=√ "
                      "(or 否=√)",
                      "error: 是否进面试 \"进入面试\" (1 row: 名单!D3) is neither 是 nor 否",
                      "error: 是否进面试 \"×\" (1 row: 名单!D5) is neither 是 nor 否"})
            EXPECT_NE(r.err.find(file + line), std::string::npos) << line << " in\n" << r.err;
        // Errors are counted by word, not by row: five cells are wrong, but √, 进入面试 and × make
        // three errors.
        EXPECT_NE((r.out + r.err).find(zh ? "3 个错误" : "3 errors"), std::string::npos) << r.out << r.err;

        std::filesystem::remove(dir.file("t.edb"));
        // One --flag-words takes several arguments. Each gives 是 or 否, then the words that mean
        // it, separated by commas, so √ and 进入面试 both become 是 and × becomes 否.
        Outcome mapped = tool({"import", dir.file("r.xlsx"), "--table", dir.file("t.edb"), "--flag-words",
                               "是=√,进入面试", "否=×"},
                              locale, tmp.path());
        ASSERT_EQ(mapped.code, 0) << mapped.err;
        std::vector<std::string> flags;
        for (const auto& record : readTableFile(dir.file("t.edb")))
            flags.push_back(std::get<std::string>(record[3]));
        // In row order, only the fourth applicant, marked ×, ends up as 否. The sixth had 是 from
        // the start.
        EXPECT_EQ(flags, (std::vector<std::string>{gbk("是"), gbk("是"), gbk("是"), gbk("否"), gbk("是"),
                                                   gbk("是")}));
        // The mapping is reported with the rows each word covered: 3, 1 and 1. The row that
        // already said 是 is not among them.
        EXPECT_NE(
            mapped.err.find(
                file + (zh ? "按 --flag-words 读入：√ → 是（3 行），进入面试 → 是（1 行），× → 否（1 行）"
                           : "--flag-words read: √ -> 是 (3), 进入面试 -> 是 (1), × -> 否 (1)")),
            std::string::npos)
            << mapped.err;
        // 有 is neither 是 nor 否, so the option itself is wrong. That gives exit code 2, while
        // errors found in a roster give 1.
        Outcome bad = tool({"check", dir.file("r.xlsx"), "--flag-words", "有=√"}, locale, tmp.path());
        EXPECT_EQ(bad.code, 2);
        EXPECT_NE(bad.err.find(zh ? "“有=√”的写法不对：应为 是=词,词 或 否=词"
                                  : "\"有=√\" is not 是=WORD,WORD or 否=WORD"),
                  std::string::npos)
            << bad.err;
    }
}

// A column headed with a word the tool does not know is refused until --column names it, in a
// text roster and a workbook alike; the choice used is said, and one that is no FIELD=HEADER is
// refused as a usage error.
TEST(ColumnOption, NamesTheColumnThatHoldsAField) {
    ASSERT_TRUE(localesThere());
    // Only the second header is unknown to the tool; the other four are its own field names, so
    // the missing identity number is the one thing that can stop the check.
    const std::vector<std::string> header = {"姓名", "报名证件", "笔试成绩", "是否进面试", "其他事项"};
    TempDir dir;
    writeXlsx(dir.file("r.xlsx"), {textSheet("名单", {header, row("张三", id(0)), row("李四", id(1))})});
    writeBytes(dir.file("r.csv"), "姓名,报名证件,笔试成绩,是否进面试,其他事项\n张三," + id(0) +
                                      ",79,是,无\n李四," + id(1) + ",79,是,无\n");
    for (const char* locale : kLocales)
        for (const char* roster : {"r.csv", "r.xlsx"}) {
            SCOPED_TRACE(std::string(locale) + " " + roster);
            bool zh = std::string(locale).starts_with("zh");
            TempDir tmp;
            // The table path is the same in every round of both loops, which is why it is removed
            // before each import.
            const std::string file = dir.file(roster), table = dir.file("t.edb");
            Outcome refused = tool({"check", file}, locale, tmp.path());
            EXPECT_EQ(refused.code, 1) << refused.err;
            EXPECT_NE(refused.err.find(zh ? "缺少 身份证号码 这一列" : "no column 身份证号码"),
                      std::string::npos)
                << refused.err;
            std::filesystem::remove(table);
            Outcome taken = tool({"import", file, "--table", table, "--column", "身份证号码=报名证件"},
                                 locale, tmp.path());
            ASSERT_EQ(taken.code, 0) << taken.err;
            EXPECT_EQ(idsIn(table), (std::vector<std::string>{id(0), id(1)}));
            // The line break at the end of the expected text shows that the report lists this one
            // column and nothing after it.
            EXPECT_NE(taken.err.find(file + (zh ? ": 按 --column 读入：“报名证件” → 身份证号码\n"
                                                : ": --column read: \"报名证件\" -> 身份证号码\n")),
                      std::string::npos)
                << taken.err;
            // Two ways to get the option wrong: 号码 is not the name of a field, and the second has
            // no equals sign. Both end with exit code 2.
            for (const char* bad : {"号码=报名证件", "身份证号码"}) {
                Outcome wrong = tool({"check", file, "--column", bad}, locale, tmp.path());
                EXPECT_EQ(wrong.code, 2) << bad;
                EXPECT_NE(wrong.err.find(zh ? "的写法不对：应为 字段=表头" : "is not FIELD=HEADER"),
                          std::string::npos)
                    << wrong.err;
            }
        }
}

// What Python's openpyxl writes: every text inside its cell, no shared strings; a rich text in
// runs, with a phonetic guide the spreadsheet does not show; a text typed "str" without a
// formula; cells without a reference, which follow the one before.
std::string openpyxlStyleBook(const std::string& sheetData) {
    // The two namespace declarations form one string, with the space between them at the end of
    // the first. The workbook and the worksheet both put it inside their opening tag.
    const std::string ns = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                           R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
    // No part holds shared strings, so a cell that refers to one could not be resolved: sheetData
    // must carry its texts itself. It is inserted as it is and has to be well-formed XML rows.
    return storedZip({
        {"[Content_Types].xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
         R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
         R"(<Default Extension="xml" ContentType="application/xml"/>)"
         R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
         R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
         R"(</Types>)"},
        {"_rels/.rels",
         R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
         R"(</Relationships>)"},
        {"xl/workbook.xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><workbook )" + ns +
             R"(><sheets><sheet name="名单" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
         R"(</Relationships>)"},
        {"xl/worksheets/sheet1.xml", R"(<?xml version="1.0" encoding="UTF-8"?><worksheet )" + ns +
                                         "><sheetData>" + sheetData + "</sheetData></worksheet>"},
    });
}

// The text goes into the XML without escaping, so it must not contain characters such as & or <.
// The headers passed in contain none.
std::string inlineCell(const std::string& ref, const std::string& text) {
    return R"(<c r=")" + ref + R"(" t="inlineStr"><is><t>)" + text + "</t></is></c>";
}

TEST(InlineStrings, AreReadAsSharedStringsAre) {
    TempDir dir;
    // The remark "=1+1" looks like a formula but is text, and must be stored as text whichever way
    // the cell was written.
    std::vector<std::vector<std::string>> rows = {
        kHeader, row("张三", id(0)), {"乗億", id(1), "0", "否", "=1+1"}};
    writeXlsx(dir.file("shared.xlsx"), {textSheet("名单", rows)});
    writeXlsx(dir.file("streamed.xlsx"), {textSheet("名单", rows)}, true);
    // Makes sure the second workbook really has its texts in the cells. If both files were written
    // alike, comparing their tables would prove nothing.
    ASSERT_NE(zipPart(dir.file("streamed.xlsx"), "xl/worksheets/sheet1.xml").find("inlineStr"),
              std::string::npos);
    Outcome shared = runImport(dir.file("shared.xlsx"), dir.file("shared.edb"));
    Outcome streamed = runImport(dir.file("streamed.xlsx"), dir.file("streamed.edb"));
    ASSERT_EQ(shared.code, 0) << shared.err;
    ASSERT_EQ(streamed.code, 0) << streamed.err;
    EXPECT_EQ(readTableFile(dir.file("streamed.edb")), readTableFile(dir.file("shared.edb")));
    // Two empty tables would also be equal, so the number of applicants is checked as well.
    EXPECT_EQ(readTableFile(dir.file("streamed.edb")).size(), 2u);

    std::string header;
    // One letter for each entry of kHeader. A sixth header would need a sixth letter here, or the
    // loop below would read past the end.
    const char* columns[] = {"A", "B", "C", "D", "E"};
    for (std::size_t c = 0; c < kHeader.size(); ++c)
        header += inlineCell(std::string(columns[c]) + "1", kHeader[c]);
    // The name is put together from its runs, 张 and 晓明, and the guide ちょう is left out. The three
    // cells after B2 have no reference and must be taken as C2, D2 and E2. The last one has its
    // type in single quotes, which XML allows just as well.
    const std::string data =
        R"(<row r="1">)" + header + "</row>" +
        // 张晓明 in runs with a phonetic guide; the number as a "str" cell; the rest without references.
        R"(<row r="2"><c r="A2" t="inlineStr"><is><r><t>张</t></r><r><rPr><b/></rPr><t>晓明</t></r>)"
        R"(<rPh sb="0" eb="1"><t>ちょう</t></rPh></is></c>)"
        R"(<c r="B2" t="str"><v>)" +
        id(0) +
        R"(</v></c><c><v>78.5</v></c>)"
        R"(<c t="inlineStr"><is><t>是</t></is></c><c t='inlineStr'><is><t xml:space="preserve">无</t></is></c></row>)";
    writeBytes(dir.file("openpyxl.xlsx"), openpyxlStyleBook(data));
    Outcome r = runImport(dir.file("openpyxl.xlsx"), dir.file("t.edb"));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readTableFile(dir.file("t.edb")),
              (std::vector<store::Record>{{gbk("张晓明"), id(0), 78.5, gbk("是"), gbk("无")}}));
}

// Scores whose cell format shows them rounded: the row, the format, the number held, and what
// the sheet shows when that is another number (empty: the score is taken).
struct Rounded {
    // Counted from 0 with the header on row 0, so the spreadsheet shows it as row + 1. It also
    // picks the applicant, which gives every row a different identity number.
    int row;
    const char* format;
    double held;
    const char* shown;
};
// Only a different number counts, not different digits: 78.5 under "0.00" is shown as 78.50 and 61
// under the fifth-last kind of format as 61.0, and both are taken. 78.77 under "0.0" is shown as
// 78.8 and is an error.
const Rounded kRounded[] = {
    {1, "0.0", 78.77, "78.8"},      {2, "0.0", 78.456, "78.5"},      {3, "0.00", 78.5, ""},
    {4, "0", 78.4, "78"},           {5, "#,##0.0_ ", 60.25, "60.3"}, {6, "", 78.77, ""}, // General shows it
    {7, "0.0;[Red]-0.0", 61.0, ""},
};

TEST(RoundedScores, AreErrorsSayingWhatTheCellShowsAndHolds) {
    ASSERT_TRUE(localesThere());
    FixtureSheet sheet = textSheet("名单", {kHeader});
    for (const auto& c : kRounded) {
        // The text columns are filled first; column 2, the score, is added after this loop because
        // it needs a number and a cell format.
        for (int col : {0, 1, 3, 4})
            sheet.cells.push_back({c.row,
                                   col,
                                   col == 0   ? std::string("考生")
                                   : col == 1 ? id(static_cast<std::size_t>(c.row))
                                   : col == 3 ? std::string("否")
                                              : std::string("无"),
                                   {}});
        sheet.cells.push_back({c.row, 2, c.held, {}, c.format});
    }
    TempDir dir;
    writeXlsx(dir.file("r.xlsx"), {sheet});
    // The same in an OpenDocument sheet: the cell's paragraph is what it shows.
    std::string rows = "<table:table-row><table:table-cell><text:p>姓名</text:p></table:table-cell>"
                       "<table:table-cell><text:p>身份证号码</text:p></table:table-cell>"
                       "<table:table-cell><text:p>笔试成绩</text:p></table:table-cell>"
                       "<table:table-cell><text:p>是否进面试</text:p></table:table-cell>"
                       "<table:table-cell><text:p>其他事项</text:p></table:table-cell></table:table-row>";
    for (const auto& c : kRounded) {
        char value[32];
        // %g gives at most six significant digits and drops trailing zeros: 78.456 stays 78.456
        // and 61.0 becomes 61. A score with more digits added to the table would be cut here and
        // no longer equal the number held.
        std::snprintf(value, sizeof value, "%g", c.held);
        // The attribute has the number held and the paragraph what the cell shows. Where shown is
        // empty the paragraph repeats the value, so the two agree and the score is taken.
        rows +=
            "<table:table-row><table:table-cell><text:p>考生</text:p></table:table-cell><table:table-cell>"
            "<text:p>" +
            id(static_cast<std::size_t>(c.row)) +
            "</text:p></table:table-cell>"
            "<table:table-cell office:value-type=\"float\" office:value=\"" +
            value + "\"><text:p>" + (*c.shown != 0 ? c.shown : value) +
            "</text:p></table:table-cell>"
            "<table:table-cell><text:p>否</text:p></table:table-cell>"
            "<table:table-cell><text:p>无</text:p></table:table-cell></table:table-row>";
    }
    writeOds(dir.file("r.ods"), "<table:table table:name=\"名单\">" + rows + "</table:table>");
    for (const char* file : {"r.xlsx", "r.ods"})
        for (const char* locale : kLocales) {
            SCOPED_TRACE(std::string(file) + " " + locale);
            bool zh = std::string(locale).starts_with("zh");
            TempDir tmp;
            Outcome r = tool({"check", "--details", dir.file(file)}, locale, tmp.path());
            EXPECT_EQ(r.code, 1);
            long errors = 0;
            for (const auto& c : kRounded) {
                if (*c.shown == 0)
                    continue;
                // Counted from the table, so a row added to kRounded changes the expected total by
                // itself. With the rows above it comes to four: 78.77 and 78.456 under "0.0", 78.4
                // under "0" and 60.25.
                ++errors;
                char held[32];
                std::snprintf(held, sizeof held, "%g", c.held);
                // The first score, row 1, is therefore looked for at C2, below the header in row
                // 1.
                std::string row = std::to_string(c.row + 1);
                std::string line =
                    dir.file(file) + ":名单!C" + row + ": " +
                    (zh ? "错误: 第 " + row + " 行的笔试成绩：单元格显示 " + c.shown + "，实际存的是 " + held
                        : "error: 笔试成绩 in row " + row + ": the cell shows " + c.shown + " but holds " +
                              held);
                EXPECT_NE(r.err.find(line), std::string::npos) << line << " in\n" << r.err;
            }
            EXPECT_NE((r.out + r.err)
                          .find(zh ? std::to_string(errors) + " 个错误" : std::to_string(errors) + " errors"),
                      std::string::npos)
                << r.out << r.err;
            EXPECT_EQ(r.err.find("is not a score"), std::string::npos) << r.err;
        }
}

// A CSV roster with `lines` below the header; every row's other values sound.
std::string csvRoster(const std::vector<std::string>& numbers) {
    // The number at index i lands on row i + 2, since the header takes row 1. The row lists
    // expected by the tests below follow from this.
    std::string csv = "姓名,身份证号码,笔试成绩,是否进面试,其他事项\n";
    for (std::size_t i = 0; i < numbers.size(); ++i)
        csv += "考生" + std::to_string(i) + "," + numbers[i] + ",60,否,无\n";
    return csv;
}

// The search goes on one place after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Valid numbers ending in 000 (their check character is 0), and one cut to 15 digits whose
// check character no longer fits.
const std::vector<std::string> kValidZeros = {"110105199002016000", "310104199002012000",
                                              "440981199002010000", "610113199002013000",
                                              "110105199003027000"};
const std::string kCutWrong = "110105199001011000";

TEST(DamagedNumbers, AreErrorsNeverRepeatsAndValidZerosPassWithoutAWord) {
    struct Case {
        const char* name;
        std::vector<std::string> numbers;
        int code;
        std::vector<std::string> said; // each in the report
        long errors;
    };
    // Thirty sound applicants fill rows 2 to 31, so the numbers a case adds start at row 32. They
    // also make the added ones a small part of the column, as in a real roster.
    std::vector<std::string> thirty;
    for (std::size_t i = 0; i < 30; ++i)
        thirty.push_back(id(i));
    auto with = [&](std::vector<std::string> extra) {
        // A copy, so each case starts again from the same thirty rows.
        auto all = thirty;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    // The first two cases repeat one damaged number and expect an error for each row. Three valid
    // numbers ending in 000 pass, but five, one of them standing twice, give a single error for
    // the whole column.
    const Case cases[] = {
        {"scientific_three_times",
         with({"3.10104E+17", "3.10104E+17", "3.10104E+17"}),
         1,
         {"is in scientific notation"},
         3},
        {"cut_with_wrong_check_twice",
         with({kCutWrong, kCutWrong}),
         1,
         {"ends in 000 and its check character is wrong"},
         2},
        {"three_valid_zeros_pass", with({kValidZeros[0], kValidZeros[1], kValidZeros[2]}), 0, {}, 0},
        {"more_zeros_than_chance",
         with({kValidZeros[0], kValidZeros[1], kValidZeros[2], kValidZeros[3], kValidZeros[3]}),
         1,
         {"5 identity numbers end in 000 (rows 32, 33, 34, 35, 36), far more than real numbers do"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeBytes(dir.file("r.csv"), csvRoster(c.numbers));
        roster::ImportOptions o;
        o.acceptWarnings = true; // damage is an error, never a warning to accept
        Outcome r = runImport(dir.file("r.csv"), dir.file("t.edb"), o);
        EXPECT_EQ(r.code, c.code) << r.err;
        // The table must exist exactly when the import succeeded; a damaged roster leaves none
        // behind.
        EXPECT_EQ(store::platform::fileExists(dir.file("t.edb")), c.code == 0);
        for (const auto& s : c.said)
            EXPECT_NE(r.err.find(s), std::string::npos) << s << " in\n" << r.err;
        // Cut or rounded numbers become equal by the damage, so calling them repeats would send
        // the clerk after the wrong fault. This holds for kValidZeros[3] as well, which does stand
        // on two rows.
        EXPECT_EQ(count(r.err, "stands on several rows"), 0u) << r.err;
        EXPECT_EQ(count(r.err, "warning:"), 0u) << r.err;
        // Counting the errors catches extra ones that the texts in said would not show. In the
        // passing case it must be 0.
        EXPECT_EQ(count(r.err, ": error: "), static_cast<std::size_t>(c.errors)) << r.err;
    }
}

TEST(DamagedNumbers, ColumnKeptTo15DigitsIsOneMessageInEitherLanguage) {
    ASSERT_TRUE(localesThere());
    std::vector<std::string> numbers;
    for (std::size_t i = 0; i < 10; ++i)
        numbers.push_back(id(i));
    // Ten sound numbers fill rows 2 to 11, so the five ending in 000 stand on rows 12 to 16. No
    // number is repeated here, which leaves the zeros as the only thing to report.
    numbers.insert(numbers.end(), kValidZeros.begin(), kValidZeros.end());
    for (const char* locale : kLocales) {
        SCOPED_TRACE(locale);
        bool zh = std::string(locale).starts_with("zh");
        TempDir dir, tmp;
        writeBytes(dir.file("r.csv"), csvRoster(numbers));
        Outcome r = tool({"check", dir.file("r.csv")}, locale, tmp.path());
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(zh ? "有 5 个身份证号码末尾是 000（第 12, 13, 14, 15, 16 行），远多于真实号码"
                                : "5 identity numbers end in 000 (rows 12, 13, 14, 15, 16), far more than "
                                  "real numbers do"),
                  std::string::npos)
            << r.err;
    }
}

TEST(WhereTheTableWent, IsSaidInFullAndTheMenuWindowsFolderNamedWhenItIsElsewhere) {
    TempDir dir, menu;
    writeBytes(dir.file("名单 一.csv"),
               "姓名,身份证号码,笔试成绩,是否进面试,其他事项\n张三," + id(0) + ",79,是,无\n");
    {
        // Both names are relative to this directory, while the message must give the full path of
        // the table, so the clerk can find it from anywhere.
        WorkingDirectory here(dir.path());
        Outcome r = runImport("名单 一.csv", "例子.edb");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with("imported 1 applicant into " + dir.file("例子.edb") + "\n")) << r.out;
    }
    // Who may write the menu's folder publishes there as himself; anyone else is given sudo.
    auto hint = [&](const char* sudo) {
        // The roster's path is in quotes because its name contains a space, so the command can be
        // pasted into a shell. The argument is either "sudo " with its space or empty.
        return "the lookup window started from the menu reads " + menu.file("例子.edb") +
               ", not this table; to publish the roster there, run: " + sudo + "applicant-table import '" +
               dir.file("名单 一.csv") + "' --table " + menu.file("例子.edb") + " --replace\n";
    };
    // With this mode other users may enter the folder but only its owner may write there, which is
    // the case that needs sudo.
    chmod(menu.path().c_str(), 0755);
    // Only root can switch to another user, so the sudo wording is tested only then. Root itself
    // could write to the folder whatever its mode. The comparison is returned as 0 or 1 and
    // checked outside the function that runs unprivileged.
    if (geteuid() == 0) {
        int shown = testing_support::runUnprivileged([&] {
            return roster::menuHint(dir.file("名单 一.csv"), dir.file("例子.edb"), menu.path()) ==
                           hint("sudo ")
                       ? 0
                       : 1;
        });
        EXPECT_EQ(shown, 0) << "a user who may not write the menu's folder is not given sudo";
        chmod(menu.path().c_str(), 0777);
    }
    // The user running the test can write to the folder here, as its owner or as root, so the
    // command comes without sudo.
    EXPECT_EQ(roster::menuHint(dir.file("名单 一.csv"), dir.file("例子.edb"), menu.path()), hint(""));
    // The table just written is the one the menu's window reads, so there is nothing left to
    // publish and the hint is empty.
    EXPECT_EQ(roster::menuHint("r.csv", menu.file("例子.edb"), menu.path()), "") << "published there";
    EXPECT_EQ(roster::menuHint("r.csv", dir.file("例子.edb"), menu.file("missing")), "")
        << "no package installed";
}

} // namespace
