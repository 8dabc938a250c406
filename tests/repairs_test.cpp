// The certain repairs made to a sheet before its rows are checked: the header found below
// title rows, header words, extra columns, blanks, a final lower-case x, rows without values;
// each one a note, and an error instead when strict. Messages in English (LANG=C.UTF-8).

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "intake/repairs.h"
#include "tests/support/realistic_roster.h"
#include "tests/support/test_support.h"
#include "text/gbk.h"
#include "text/text_services.h"

using testing_support::gbk;

namespace {

using Cells = std::vector<std::string>;

Cells gbkCells(std::initializer_list<const char*> utf8) {
    Cells cells;
    for (const char* c : utf8)
        cells.push_back(gbk(c));
    return cells;
}

// Each note as "repaired: ..." or "error: ...", for comparing with a case's expectations.
std::vector<std::string> described(const std::vector<roster::Note>& notes) {
    std::vector<std::string> out;
    for (const auto& n : notes)
        out.push_back((n.severity == roster::Severity::Repaired ? "repaired: " : "error: ") + n.message);
    return out;
}

struct HeaderCase {
    const char* name;
    std::vector<std::vector<const char*>> rows;
    bool strict;
    std::size_t headerRow;
    std::array<int, 5> columns;
    std::vector<std::string> notes;
};

class FindHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(FindHeader, PlacesTheFieldsAndNotesWhatItDid) {
    const auto& c = GetParam();
    roster::Rows rows;
    for (const auto& r : c.rows) {
        rows.emplace_back();
        for (const char* cell : r)
            rows.back().push_back(gbk(cell));
    }
    auto layout = roster::findHeader(rows, c.strict);
    EXPECT_EQ(layout.headerRow, c.headerRow);
    EXPECT_EQ(layout.columns, c.columns);
    EXPECT_EQ(layout.width, rows.empty() ? 0 : rows[layout.headerRow].size());
    EXPECT_EQ(described(layout.notes), c.notes);
}

const std::vector<const char*> kHeader = {"姓名", "身份证号码", "笔试成绩", "是否进面试", "其他事项"};
constexpr std::array<int, 5> kInOrder = {0, 1, 2, 3, 4};

INSTANTIATE_TEST_SUITE_P(
    Table, FindHeader,
    testing::Values(
        HeaderCase{"exact_names", {kHeader}, false, 0, kInOrder, {}},
        HeaderCase{"other_order",
                   {{"身份证号码", "其他事项", "姓名", "是否进面试", "笔试成绩"}},
                   false,
                   0,
                   {2, 0, 4, 3, 1},
                   {}},
        HeaderCase{"blanks_around_names",
                   {{" 姓名", "身份证号码\u3000", "\t笔试成绩", "是否进面试 ", "\u3000其他事项"}},
                   false,
                   0,
                   kInOrder,
                   {}},
        HeaderCase{"title_rows_above",
                   {{"2026年公开招聘工作人员笔试成绩", "", "", "", ""}, {"", "", "", "", ""}, kHeader},
                   false,
                   2,
                   kInOrder,
                   {"repaired: the 2 rows above the header were skipped (the first: "
                    "\"2026年公开招聘工作人员笔试成绩\")"}},
        HeaderCase{"title_naming_one_field_is_no_header",
                   {{"笔试成绩"}, kHeader},
                   false,
                   1,
                   kInOrder,
                   {"repaired: the row above the header was skipped (\"笔试成绩\")"}},
        HeaderCase{"common_words",
                   {{"姓名", "身份证号", "成绩", "面试", "备注"}},
                   false,
                   0,
                   kInOrder,
                   {"repaired: column \"身份证号\" was read as 身份证号码",
                    "repaired: column \"成绩\" was read as 笔试成绩",
                    "repaired: column \"面试\" was read as 是否进面试",
                    "repaired: column \"备注\" was read as 其他事项"}},
        HeaderCase{"other_common_words",
                   {{"证件号码", "姓名", "笔试", "是否面试", "其他事项"}},
                   false,
                   0,
                   {1, 0, 2, 3, 4},
                   {"repaired: column \"证件号码\" was read as 身份证号码",
                    "repaired: column \"笔试\" was read as 笔试成绩",
                    "repaired: column \"是否面试\" was read as 是否进面试"}},
        HeaderCase{"short_id_word",
                   {{"姓名", "身份证", "笔试成绩", "是否进面试", "其他事项"}},
                   false,
                   0,
                   kInOrder,
                   {"repaired: column \"身份证\" was read as 身份证号码"}},
        HeaderCase{
            "extra_columns_named_once",
            {{"序号", "姓名", "准考证号", "身份证号码", "笔试成绩", "是否进面试", "其他事项", ""}},
            false,
            0,
            {1, 3, 4, 5, 6},
            {"repaired: columns that are not in the table were ignored: \"序号\", \"准考证号\", 1 column "
             "without a name"}},
        HeaderCase{"two_columns_for_one_field",
                   {{"姓名", "身份证号", "身份证号码", "笔试成绩", "是否进面试", "其他事项"}},
                   false,
                   0,
                   {0, 1, 3, 4, 5},
                   {"repaired: column \"身份证号\" was read as 身份证号码",
                    "error: columns \"身份证号\" and \"身份证号码\" both give 身份证号码: keep one"}},
        HeaderCase{"missing_field",
                   {{"姓名", "身份证号码", "笔试成绩", "是否进面试"}},
                   false,
                   0,
                   {0, 1, 2, 3, -1},
                   {"repaired: no column 其他事项: every applicant's 其他事项 is left empty"}},
        HeaderCase{
            "closest_columns_named",
            {{"序号", "考生名称", "身份证号码", "面试成绩", "笔试成绩（百分制）", "是否进面试"}},
            false,
            0,
            {-1, 2, -1, 5, -1},
            {"repaired: columns that are not in the table were ignored: \"序号\", \"考生名称\", "
             "\"面试成绩\", \"笔试成绩（百分制）\"",
             "error: no column 姓名; of the columns ignored, \"考生名称\" look closest: name the right one "
             "姓名",
             "error: no column 笔试成绩; of the columns ignored, \"笔试成绩（百分制）\" look closest: name "
             "the right one 笔试成绩",
             "repaired: no column 其他事项: every applicant's 其他事项 is left empty"}},
        HeaderCase{
            "no_header_at_all",
            {{"张三", "110105199001011232"}},
            false,
            0,
            {-1, -1, -1, -1, -1},
            {"repaired: columns that are not in the table were ignored: \"张三\", \"110105199001011232\"",
             "error: no column 姓名", "error: no column 身份证号码", "error: no column 笔试成绩",
             "error: no column 是否进面试",
             "repaired: no column 其他事项: every applicant's 其他事项 is left empty"}},
        HeaderCase{"header_below_the_rows_looked_at",
                   {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {"f"}, {"g"}, {"h"}, {"i"}, {"j"}, kHeader},
                   false,
                   0,
                   {-1, -1, -1, -1, -1},
                   {"repaired: columns that are not in the table were ignored: \"a\"",
                    "error: no column 姓名", "error: no column 身份证号码", "error: no column 笔试成绩",
                    "error: no column 是否进面试",
                    "repaired: no column 其他事项: every applicant's 其他事项 is left empty"}},
        HeaderCase{"strict_makes_repairs_errors",
                   {{"成绩表"}, {"序号", "姓名", "身份证号", "笔试成绩", "是否进面试", "其他事项"}},
                   true,
                   1,
                   {1, 2, 3, 4, 5},
                   {"error: the row above the header (\"成绩表\") is not part of the table: delete it",
                    "error: column \"身份证号\" is not a field name: name it 身份证号码",
                    "error: columns that are not in the table: \"序号\"; delete them"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindHeader, AcceptedWordsAreListedForTheHelp) {
    EXPECT_EQ(
        roster::acceptedHeaderWords(),
        "考生姓名 -> 姓名; 身份证号, 身份证, 证件号码, 公民身份号码, 身份证件号码, 身份证件号 -> 身份证号码; "
        "成绩, 笔试, 笔试总成绩, 笔试分数, 笔试得分 -> 笔试成绩; 面试, 是否面试, 是否进入面试, 是否入围面试, "
        "进入面试, 入围面试 -> 是否进面试; 备注, 说明 -> 其他事项");
}

TEST(FindHeader, NoRowsGiveNoLayout) {
    auto layout = roster::findHeader({}, false);
    EXPECT_FALSE(layout.complete());
    EXPECT_TRUE(layout.notes.empty());
}

struct RowCase {
    const char* name;
    Cells cells; // GBK
    bool skip;
    roster::Applicant expected; // UTF-8
    std::vector<std::string> notes;
};

class RepairRow : public testing::TestWithParam<RowCase> {};

// The layout of a sheet with a 序号 column first, as offices often have.
roster::Layout numberedLayout() {
    return roster::findHeader(
        {gbkCells({"序号", "姓名", "身份证号码", "笔试成绩", "是否进面试", "其他事项"})}, false);
}

TEST_P(RepairRow, RepairsTheFieldsAndNotesEachRepair) {
    const auto& c = GetParam();
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "not strict");
        roster::Applicant a;
        auto row = roster::repairRow(c.cells, numberedLayout(), a, strict);
        EXPECT_EQ(row.skip, c.skip);
        std::vector<std::string> expected;
        for (const auto& n : c.notes) // strict: the same repairs, each an error
            expected.push_back(strict ? "error" : n.substr(0, n.find(':')));
        std::vector<std::string> got;
        for (const auto& n : described(row.notes))
            got.push_back(n.substr(0, n.find(':')));
        EXPECT_EQ(got, expected);
        if (!strict) {
            EXPECT_EQ(described(row.notes), c.notes);
        }
        if (!c.skip) { // strict still repairs, so the checks after it do not report the same again
            const auto& e = c.expected;
            EXPECT_EQ(a.name, gbk(e.name.c_str()));
            EXPECT_EQ(a.idNumber, gbk(e.idNumber.c_str()));
            EXPECT_EQ(a.score, gbk(e.score.c_str()));
            EXPECT_EQ(a.interview, gbk(e.interview.c_str()));
            EXPECT_EQ(a.remark, gbk(e.remark.c_str()));
        }
    }
}

const roster::Applicant kZhang = {"张三", "110105199001011232", "79", "是", "无"};

INSTANTIATE_TEST_SUITE_P(
    Table, RepairRow,
    testing::Values(
        RowCase{"clean", gbkCells({"1", "张三", "110105199001011232", "79", "是", "无"}), false, kZhang, {}},
        RowCase{"spaces_around_name",
                gbkCells({"1", "  张三 ", "110105199001011232", "79", "是", "无"}),
                false,
                kZhang,
                {"repaired: blanks (spaces, full-width spaces or tabs) around 姓名 \"张三\" were removed"}},
        RowCase{"full_width_space_after_number",
                gbkCells({"1", "张三", "110105199001011232\u3000", "79", "是", "无"}),
                false,
                kZhang,
                {"repaired: blanks (spaces, full-width spaces or tabs) around 身份证号码 "
                 "\"110105199001011232\" were "
                 "removed"}},
        RowCase{
            "tab_before_score_and_space_after_flag",
            gbkCells({"1", "张三", "110105199001011232", "\t79", "是 ", "无"}),
            false,
            kZhang,
            {"repaired: blanks (spaces, full-width spaces or tabs) around 笔试成绩 \"79\" were removed",
             "repaired: blanks (spaces, full-width spaces or tabs) around 是否进面试 \"是\" were removed"}},
        RowCase{"trail_byte_a1_is_no_blank", // 啊 is B0 A1, 摹 is C4 A1: only the real blank goes
                gbkCells({"1", "啊摹\u3000", "110105199001011232", "79", "是", "啊"}),
                false,
                {"啊摹", "110105199001011232", "79", "是", "啊"},
                {"repaired: blanks (spaces, full-width spaces or tabs) around 姓名 \"啊摹\" were removed"}},
        RowCase{"final_lower_case_x",
                gbkCells({"1", "朱秀英", "31010419951018567x", "66", "否", "无"}),
                false,
                {"朱秀英", "31010419951018567X", "66", "否", "无"},
                {"repaired: 身份证号码 \"31010419951018567X\": the final lower-case x was made X"}},
        RowCase{"lower_case_x_behind_a_blank",
                gbkCells({"1", "朱秀英", " 31010419951018567x", "66", "否", "无"}),
                false,
                {"朱秀英", "31010419951018567X", "66", "否", "无"},
                {"repaired: blanks (spaces, full-width spaces or tabs) around 身份证号码 "
                 "\"31010419951018567x\" were "
                 "removed",
                 "repaired: 身份证号码 \"31010419951018567X\": the final lower-case x was made X"}},
        RowCase{"x_of_a_short_number_is_left_to_the_check",
                gbkCells({"1", "朱秀英", "3101041995101856x", "66", "否", "无"}),
                false,
                {"朱秀英", "3101041995101856x", "66", "否", "无"},
                {}},
        RowCase{"x_inside_the_number_is_left_to_the_check",
                gbkCells({"1", "朱秀英", "3101041995101856x7", "66", "否", "无"}),
                false,
                {"朱秀英", "3101041995101856x7", "66", "否", "无"},
                {}},
        RowCase{"spreadsheet_leftover_row",
                Cells{"", "", "", "", "", ""},
                true,
                {},
                {"repaired: the row is empty and was skipped"}},
        RowCase{"leftover_row_wider_than_the_header",
                Cells(9, ""),
                true,
                {},
                {"repaired: the row is empty and was skipped"}},
        RowCase{"row_of_blanks",
                gbkCells({" ", "\u3000", "\t", "", " \u3000 ", ""}),
                true,
                {},
                {"repaired: the row is empty and was skipped"}},
        RowCase{"numbered_row_without_values",
                gbkCells({"17", "", "", "", "", ""}),
                true,
                {},
                {"repaired: the row has no values in the table's columns, only in ignored ones, and was "
                 "skipped"}},
        RowCase{"workbook_row_without_trailing_cells",
                gbkCells({"1", "张三", "110105199001011232", "79", "是"}),
                false,
                {"张三", "110105199001011232", "79", "是", ""},
                {}},
        RowCase{"empty_name_is_left_to_the_check",
                gbkCells({"1", "", "110105199001011232", "79", "是", "无"}),
                false,
                {"", "110105199001011232", "79", "是", "无"},
                {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A column the clerk says holds a field is that field's, whatever its header says, and counts
// towards finding the header row; it is no repair, so no note is made of it.
TEST(ChosenColumns, HoldTheirFieldsAndHelpFindTheHeader) {
    const struct {
        const char* name;
        std::vector<Cells> rows;
        std::vector<std::string> chosen;
        std::size_t headerRow;
        std::array<int, 5> columns;
    } cases[] = {
        {"an unknown word chosen",
         {gbkCells({"姓名", "报名证件", "笔试成绩", "是否进面试", "其他事项"})},
         {"身份证号码=报名证件"},
         0,
         {0, 1, 2, 3, 4}},
        {"blanks around the choice",
         {gbkCells({"姓名", "报名证件", "笔试成绩", "是否进面试", "其他事项"})},
         {"身份证号码= 报名证件 "},
         0,
         {0, 1, 2, 3, 4}},
        {"the header below a title found by its chosen cells",
         {gbkCells({"2026 年笔试", "", "是否进面试"}), gbkCells({"考生", "报名证件", "是否进面试", "分"})},
         {"姓名=考生", "身份证号码=报名证件", "笔试成绩=分"},
         1,
         {0, 1, 3, 2, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<roster::ColumnChoice> chosen;
        std::string bad;
        ASSERT_TRUE(roster::parseColumnChoices(c.chosen, chosen, bad)) << bad;
        auto layout = roster::findHeader(c.rows, false, chosen);
        EXPECT_EQ(layout.headerRow, c.headerRow);
        EXPECT_EQ(layout.columns, c.columns);
        for (const auto& note : described(layout.notes))
            EXPECT_EQ(note.find("报名证件"), std::string::npos) << note;
        EXPECT_FALSE(roster::findHeader(c.rows, false).complete()) << "the case does not need its choice";
    }
    for (const char* bad : {"号码=报名证件", "身份证号码=", "身份证号码", "=报名证件", "身份证号码= "}) {
        std::vector<roster::ColumnChoice> chosen;
        std::string which;
        EXPECT_FALSE(roster::parseColumnChoices({"姓名=考生", bad}, chosen, which)) << bad;
        EXPECT_EQ(which, bad);
    }
}

TEST(RepairTally, CountsByKindForTheSummary) {
    roster::RepairTally tally;
    EXPECT_EQ(tally.summary(), "") << "no repairs, no summary";
    roster::Rows rows = {
        gbkCells({"成绩表"}), gbkCells({"副标题"}),
        gbkCells({"序号", "准考证号", "姓名", "身份证号", "笔试成绩", "是否进面试", "备注"})};
    auto layout = roster::findHeader(rows, false);
    for (const auto& n : layout.notes)
        tally.add(n);
    for (const char* id : {"31010419951018567x", "11010519900101123x", "110105199001011232"}) {
        roster::Applicant a;
        for (const auto& n :
             roster::repairRow(gbkCells({"1", "2", "张三", id, "79", "是", "无"}), layout, a, false).notes)
            tally.add(n);
    }
    roster::Applicant a;
    for (const auto& n : roster::repairRow(Cells(7, ""), layout, a, false).notes)
        tally.add(n);
    EXPECT_EQ(tally.count(roster::RepairKind::TitleRows), 2);
    EXPECT_EQ(tally.count(roster::RepairKind::ExtraColumns), 2);
    EXPECT_EQ(tally.count(roster::RepairKind::LowerCaseX), 2);
    EXPECT_EQ(tally.total(), 2 + 2 + 2 + 2 + 1);
    EXPECT_EQ(tally.summary(),
              "repaired: 2 rows above the header skipped, 2 column names read as field names, 2 "
              "columns ignored, 2 identity numbers' final x made X, 1 empty row skipped");
}

TEST(RepairTally, ProblemsThatAreNoRepairsAreNotCounted) {
    roster::RepairTally tally;
    for (const auto& n : roster::findHeader({gbkCells({"姓名", "身份证号码", "其他事项"})}, false).notes)
        tally.add(n);
    EXPECT_EQ(tally.total(), 0);
}

// A sheet as an office saves it: after the repairs every applicant passes the checks, and the
// repairs are counted exactly; strict refuses the same sheet with one error a repair.
TEST(RepairsThenChecks, RealisticRosterGoesThroughInOneGo) {
    auto sheet = testing_support::realisticRoster();
    roster::Rows rows;
    for (const auto& r : sheet.rows) {
        rows.emplace_back();
        for (const auto& c : r)
            rows.back().push_back(gbk(c.c_str()));
    }
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "not strict");
        auto layout = roster::findHeader(rows, strict);
        ASSERT_TRUE(layout.complete());
        roster::RepairTally tally;
        long errors = 0, kept = 0, problems = 0;
        auto take = [&](const std::vector<roster::Note>& notes) {
            for (const auto& n : notes) {
                tally.add(n);
                errors += n.severity == roster::Severity::Error;
            }
        };
        take(layout.notes);
        for (std::size_t r = layout.headerRow + 1; r < rows.size(); ++r) {
            roster::Applicant a;
            auto repaired = roster::repairRow(rows[r], layout, a, strict);
            take(repaired.notes);
            if (!repaired.skip) {
                ++kept;
                roster::checkApplicant(a, [&](roster::Severity, const std::string& m) {
                    ADD_FAILURE() << "row " << r << ": " << m;
                    ++problems;
                });
            }
        }
        EXPECT_EQ(kept, sheet.applicants);
        EXPECT_EQ(problems, 0);
        EXPECT_EQ(tally.count(roster::RepairKind::TitleRows), sheet.titleRows);
        EXPECT_EQ(tally.count(roster::RepairKind::HeaderWord), sheet.headerWords);
        EXPECT_EQ(tally.count(roster::RepairKind::ExtraColumns), sheet.extraColumns);
        EXPECT_EQ(tally.count(roster::RepairKind::Blanks), sheet.trimmedValues);
        EXPECT_EQ(tally.count(roster::RepairKind::LowerCaseX), sheet.lowerCaseX);
        EXPECT_EQ(tally.count(roster::RepairKind::EmptyRow), sheet.emptyRows);
        EXPECT_EQ(sheet.lowerCaseX, 28);
        // One note per title block and per extra-column list, one per other repair.
        long notes = tally.total() - sheet.titleRows - sheet.extraColumns + 2;
        EXPECT_EQ(errors, strict ? notes : 0);
    }
}

// Cells of random pieces: blanks of each kind, a character whose trail byte is A1 (啊 B0 A1),
// header words, digits, x, and bytes that are no GBK at all. Whatever the cells, the header
// stays inside its rows, each field sits in one column, and a row's repairs only trim and
// change a final x: nothing else of a value changes.
TEST(Repairs, RandomCellsKeepTheirValuesApartFromTheRepairs) {
    const std::vector<std::string> pieces = {
        "",          " ", "\t", "\xA1\xA1", "\xB0\xA1", "\xD5\xC5", gbk("姓名"), gbk("成绩"),
        gbk("备注"), "1", "0",  "x",        "X",        "\x81",     "\xFF",      ","};
    std::mt19937 random(12);
    auto cell = [&] {
        std::string c;
        for (int n = static_cast<int>(random() % 4); n > 0; --n)
            c += pieces[random() % pieces.size()];
        return c;
    };
    long kept = 0, skipped = 0;
    std::set<roster::RepairKind> seen;
    for (int sheet = 0; sheet < 2000; ++sheet) {
        roster::Rows rows(1 + random() % 12);
        for (auto& r : rows)
            for (int n = static_cast<int>(random() % 8); n > 0; --n)
                r.push_back(cell());
        auto layout = roster::findHeader(rows, sheet % 2 == 1);
        ASSERT_LT(layout.headerRow, std::min<std::size_t>(rows.size(), roster::kHeaderSearchRows));
        std::set<int> used;
        for (int c : layout.columns) {
            ASSERT_LT(c, static_cast<int>(layout.width));
            ASSERT_TRUE(c < 0 || used.insert(c).second) << "two fields in one column";
        }
        for (const auto& r : rows) {
            roster::Applicant a;
            auto repaired = roster::repairRow(r, layout, a, false);
            std::array<std::string*, 5> fields = {&a.name, &a.idNumber, &a.score, &a.interview, &a.remark};
            for (std::size_t f = 0; f < fields.size() && !repaired.skip; ++f) {
                auto c = static_cast<std::size_t>(layout.columns[f]);
                std::string was = layout.columns[f] >= 0 && c < r.size() ? text::trimBlanks(r[c]) : "";
                bool digits = was.size() == 18 && std::all_of(was.begin(), was.end() - 1,
                                                              [](char d) { return d >= '0' && d <= '9'; });
                if (f == 1 && digits && was.back() == 'x')
                    was.back() = 'X';
                ASSERT_EQ(*fields[f], was);
            }
            for (const auto& n : repaired.notes) {
                ASSERT_TRUE(n.kind.has_value() && n.severity == roster::Severity::Repaired) << n.message;
                seen.insert(*n.kind);
            }
            (repaired.skip ? skipped : kept)++;
        }
    }
    EXPECT_GT(kept, 0);
    EXPECT_GT(skipped, 0);
    EXPECT_TRUE(seen.count(roster::RepairKind::Blanks) && seen.count(roster::RepairKind::EmptyRow));
}

} // namespace
