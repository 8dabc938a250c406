// Text from a roster reaches the clerk's terminal escaped wherever a message quotes it: a
// title row, a column the table has no field for, a workbook's cell, sheet name or part, and a
// value that fails a check; so does the target of a link at the table's place. An escape
// sequence printed raw would recolour or clear the terminal, or hide the lines above it, so it
// is shown as \x1B like every other control character.

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

#include "tests/support/import_run.h"
#include "tests/support/test_support.h"
#include "tests/support/workbook_fixtures.h"

using namespace testing_support;

namespace {

const std::vector<std::string> kHeader = {"姓名", "身份证号码", "笔试成绩", "是否进面试", "其他事项"};
const std::vector<std::string> kGoodRow = {"张三", "110105199001011232", "79", "是", "无"};
const std::string kEscape = "\x1B[31m";

std::string csvLine(const std::vector<std::string>& cells) {
    std::string line;
    for (const auto& c : cells)
        line += (line.empty() ? "" : ",") + c;
    return line + "\n";
}

std::vector<std::string> with(std::vector<std::string> row, std::size_t column, const std::string& value) {
    row.resize(std::max(row.size(), column + 1));
    row[column] = value;
    return row;
}

struct ForeignText {
    const char* name;
    const char* file; // .csv, .ods or .xlsx: the rows written as text or as a workbook
    std::vector<std::vector<std::string>> rows;
    std::string shown; // what the message quotes, escaped
    std::string sheet = "名单";
    std::string chosenSheet = "";    // --sheet
    std::string firstReference = ""; // of .xlsx: what the sheet's XML gives as the first cell's place
    std::string damagedPart = "";    // of .ods: a part of this name added, its bytes spoilt
};

std::string xmlText(const std::string& s) {
    std::string out;
    for (char c : s)
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '"' ? "&quot;" : std::string(1, c);
    return out;
}

// A workbook as an office's program might leave it: the control character raw in the XML,
// which a reader takes as it stands. (libxlsxwriter writes it as _x001B_ instead.)
std::string odsTable(const ForeignText& c) {
    std::string xml = "<table:table table:name=\"" + xmlText(c.sheet) + "\">";
    for (const auto& row : c.rows) {
        xml += "<table:table-row>";
        for (const auto& cell : row)
            xml += cell.empty() ? "<table:table-cell/>"
                                : "<table:table-cell office:value-type=\"string\"><text:p>" + xmlText(cell) +
                                      "</text:p></table:table-cell>";
        xml += "</table:table-row>";
    }
    return xml + "</table:table>";
}

// The .xlsx of the rows, its first cell's reference ("A1") in the sheet's XML replaced.
void writeXlsxWithReference(const std::string& path, const ForeignText& c) {
    writeXlsx(path, {textSheet(c.sheet, c.rows)});
    std::vector<std::pair<std::string, std::string>> parts;
    for (const char* part :
         {"[Content_Types].xml", "_rels/.rels", "xl/_rels/workbook.xml.rels", "xl/workbook.xml",
          "xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/styles.xml"})
        parts.emplace_back(part, zipPart(path, part));
    std::string& sheet = parts[4].second;
    const std::string first = "<c r=\"A1\"";
    auto at = sheet.find(first);
    ASSERT_NE(at, std::string::npos) << sheet;
    sheet.replace(at, first.size(), "<c r=\"" + c.firstReference + "\"");
    writeBytes(path, storedZip(parts));
}

void write(const std::string& path, const ForeignText& c) {
    if (path.ends_with(".xlsx")) {
        writeXlsxWithReference(path, c);
        return;
    }
    if (path.ends_with(".ods")) {
        writeOds(path, odsTable(c));
        if (!c.damagedPart.empty()) {
            std::string bytes = storedZip({{"mimetype", zipPart(path, "mimetype")},
                                           {"content.xml", zipPart(path, "content.xml")},
                                           {c.damagedPart, "intact"}});
            bytes.replace(bytes.find("intact"), 6, "spoilt"); // its checksum is the intact bytes'
            writeBytes(path, bytes);
        }
        return;
    }
    std::string text;
    for (const auto& row : c.rows)
        text += csvLine(row);
    writeBytes(path, text);
}

class ForeignTextInMessages : public testing::TestWithParam<ForeignText> {};

TEST_P(ForeignTextInMessages, IsShownEscaped) {
    const ForeignText& c = GetParam();
    TempDir dir;
    roster::ImportOptions o;
    o.roster = dir.file(c.file);
    o.table = dir.file("t.edb");
    if (!c.chosenSheet.empty())
        o.sheets = {c.chosenSheet};
    write(o.roster, c);
    for (bool strict : {false, true}) {
        o.strict = strict; // a repair's note and the same finding as an error word the text apart
        Outcome r = runCheck(o);
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << (strict ? "--strict\n" : "") << r.err;
        EXPECT_EQ(r.err.find('\x1B'), std::string::npos) << "a raw escape reached the terminal:\n" << r.err;
        EXPECT_EQ(r.out.find('\x1B'), std::string::npos) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Places, ForeignTextInMessages,
    testing::Values(
        ForeignText{"title_row_of_text", "r.csv", {{kEscape + "TITLE"}, kHeader, kGoodRow}, "\\x1B[31mTITLE"},
        ForeignText{
            "title_row_of_a_workbook", "r.ods", {{kEscape + "TITLE"}, kHeader, kGoodRow}, "\\x1B[31mTITLE"},
        ForeignText{"extra_header_cell_of_text",
                    "r.csv",
                    {with(kHeader, 5, kEscape + "X"), kGoodRow},
                    "\"\\x1B[31mX\""},
        ForeignText{"extra_header_cell_of_a_workbook",
                    "r.ods",
                    {with(kHeader, 5, kEscape + "X"), kGoodRow},
                    "\"\\x1B[31mX\""},
        ForeignText{"workbook_cell_right_of_the_header",
                    "r.ods",
                    {kHeader, with(kGoodRow, 6, kEscape + "X")},
                    "\"\\x1B[31mX\" stands in a column without a heading"},
        // U+FDD0 is a non-character: no table can hold it.
        ForeignText{
            "workbook_cell_table_cannot_hold",
            "r.ods",
            {kHeader, with(kGoodRow, 0, kEscape + "\uFDD0")},
            "姓名 \"\\x1B[31m\uFDD0\" has \"\uFDD0\" (U+FDD0), which is no character the table can hold"},
        ForeignText{
            "text_value_table_cannot_hold",
            "r.csv",
            {kHeader, with(kGoodRow, 0, kEscape + "\uFDD0")},
            "姓名 \"\\x1B[31m\uFDD0\" has \"\uFDD0\" (U+FDD0), which is no character the table can hold"},
        ForeignText{"value_in_a_message",
                    "r.csv",
                    {kHeader, with(kGoodRow, 3, kEscape + "Y")},
                    "是否进面试 \"\\x1B[31mY\" (1 row: 2) is neither 是 nor 否"},
        ForeignText{"value_in_a_workbook_message",
                    "r.ods",
                    {kHeader, with(kGoodRow, 3, kEscape + "Y")},
                    "是否进面试 \"\\x1B[31mY\" (1 row: 名单!D2) is neither 是 nor 否"},
        ForeignText{"sheet_name",
                    "r.ods",
                    {kHeader, with(kGoodRow, 2, "x")},
                    "r.ods:\\x1B[31m名单!C2",
                    kEscape + "名单"},
        ForeignText{"sheet_names_when_none_is_chosen",
                    "r.ods",
                    {kHeader, kGoodRow},
                    "its sheets are \\x1B[31m名单 (",
                    kEscape + "名单",
                    "其他"},
        ForeignText{"cell_reference_of_a_workbook",
                    "r.xlsx",
                    {kHeader, kGoodRow},
                    "a cell reference \"\\x1B[31mA1\" is not valid",
                    "名单",
                    "",
                    kEscape + "A1"},
        ForeignText{"damaged_part_of_a_workbook",
                    "r.ods",
                    {kHeader, kGoodRow},
                    "is damaged (\\x1B[31mx.xml does not match",
                    "名单",
                    "",
                    "",
                    kEscape + "x.xml"}),
    [](const auto& info) { return std::string(info.param.name); });

// A link at the table's place, planted by another user of a shared folder, names its target in
// the message: shown whole, escaped.
struct LinkedTable {
    const char* name;
    bool targetThere;
    bool replace;
    std::string shown;
};

class LinkTargetInMessages : public testing::TestWithParam<LinkedTable> {};

TEST_P(LinkTargetInMessages, IsShownEscaped) {
    const LinkedTable& c = GetParam();
    TempDir dir;
    std::string target = kEscape + "t.edb";
    if (c.targetThere) {
        writeBytes(dir.file("r.csv"), csvLine(kHeader) + csvLine(kGoodRow));
        ASSERT_EQ(runImport(dir.file("r.csv"), dir.file(target)).code, 0);
    }
    ASSERT_EQ(symlink(target.c_str(), dir.file("link.edb").c_str()), 0);
    writeBytes(dir.file("r.csv"), csvLine(kHeader) + csvLine(kGoodRow));
    roster::ImportOptions o;
    o.replace = c.replace;
    Outcome r = runImport(dir.file("r.csv"), dir.file("link.edb"), o);
    EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1B'), std::string::npos) << "a raw escape reached the terminal:\n" << r.err;
}

INSTANTIATE_TEST_SUITE_P(Links, LinkTargetInMessages,
                         testing::Values(LinkedTable{"broken_link", false, false,
                                                     "is a link to \\x1B[31mt.edb, which cannot be opened"},
                                         LinkedTable{"link_replaced", true, true,
                                                     "/\\x1B[31mt.edb, which is replaced"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
