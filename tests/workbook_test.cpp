// Workbooks without a spreadsheet program: the kind told from the content, cells read with
// their types, the sheet chosen, every cell problem reported at its sheet and cell, the
// .xlsx export's cells and parts, and exports that fail leaving nothing behind.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>

#include "applicants/applicant_table.h"
#include "intake/workbook_roster.h"
#include "intake/xlsx_writer.h"
#include "roster/commands.h"
#include "roster/export_file.h"
#include "sheets/sheet_cells.h"
#include "sheets/workbook_reader.h"
#include "sheets/zip_check.h"
#include "store/new_table.h"
#include "store/platform.h"
#include "tests/support/import_run.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_run.h"
#include "tests/support/workbook_fixtures.h"

using namespace testing_support;
using roster::Cell;
using roster::CellType;

namespace {

// Column order matters beyond the heading texts: fixtures and expectations address columns by
// index, with 0 the name, 1 the identity number, 2 the score, 3 the interview flag and 4 the
// remark. Moving an entry here shifts what those indexes and cell names such as B3 refer to.
const std::vector<std::string> kHeader = {"姓名", "身份证号码", "笔试成绩", "是否进面试", "其他事项"};

// Reads the chosen sheet and fails the running test if that does not work. The && keeps an empty
// result of loadWorkbook from being dereferenced. The expectation does not stop the caller, since
// a function that returns a value cannot use ASSERT, so callers assert the number of rows before
// they index into them.
roster::Sheet read(const std::string& path, const std::string& choice = "") {
    auto book = roster::loadWorkbook(path);
    roster::Sheet sheet;
    std::string error;
    EXPECT_TRUE(book && roster::readSheet(*book, choice, sheet, error)) << path << ": " << error;
    return sheet;
}

// The counterpart of read: the file must be taken for a workbook, yet reading the sheet must fail,
// and the reason comes back. The first expectation is needed because a file that is no workbook at
// all would also satisfy the second one, with an empty reason.
std::string readError(const std::string& path, const std::string& choice = "") {
    auto book = roster::loadWorkbook(path);
    roster::Sheet sheet;
    std::string error;
    EXPECT_TRUE(book) << path;
    EXPECT_FALSE(book && roster::readSheet(*book, choice, sheet, error)) << path;
    return error;
}

// ASSERT_TRUE here leaves just this helper, not the test that called it, so a failed seeding shows
// up as this failure followed by those of the steps that need the table. The store is closed
// before the caller opens the same path.
void seedTable(const std::string& path) {
    store::RecordStore seeded;
    ASSERT_TRUE(applicants::createAndSeedTable(seeded, path));
    seeded.closeTable();
}

// Names and contents are crossed on purpose: a zip called .csv must be taken as a workbook, while
// text called .xlsx must not. Empty and absent files give no workbook either, so one falsy result
// covers "not a workbook" and "nothing there" alike.
TEST(WorkbookKind, IsToldFromTheContentNotTheName) {
    TempDir dir;
    writeXlsx(dir.file("book.csv"), {textSheet("名单", {kHeader})});
    writeBytes(dir.file("text.xlsx"), "姓名,身份证号码\n");
    writeBytes(dir.file("empty.xlsx"), "");
    auto xlsx = roster::loadWorkbook(dir.file("book.csv"));
    ASSERT_TRUE(xlsx);
    EXPECT_EQ(xlsx->kind, roster::WorkbookKind::Ooxml);
    EXPECT_FALSE(roster::loadWorkbook(dir.file("text.xlsx"))) << "a CSV named .xlsx is read as CSV";
    EXPECT_FALSE(roster::loadWorkbook(dir.file("empty.xlsx")));
    EXPECT_FALSE(roster::loadWorkbook(dir.file("missing.xlsx")));
    // The same from bytes read already, as from a pipe.
    EXPECT_EQ(roster::asWorkbook(readBytes(dir.file("book.csv")))->kind, roster::WorkbookKind::Ooxml);
    EXPECT_FALSE(roster::asWorkbook("姓名,身份证号码\n"));
    // A zip's local header begins with the four bytes P, K, 3, 4. Three of them are not enough to
    // tell a workbook, and the check must cope with content shorter than the signature.
    EXPECT_FALSE(roster::hasWorkbookSignature("PK\x03"));
}

// These files are still recognised as some kind of workbook, so loadWorkbook returns a value and
// the refusal comes later, from readSheet. That keeps binary content from being tried as CSV, and
// lets the import give a reason that names the file.
TEST(WorkbookKind, ForeignAndDamagedFilesAreRefusedWithAReason) {
    TempDir dir;
    writeXlsx(dir.file("book.xlsx"), {textSheet("名单", {kHeader})});
    std::string bytes = readBytes(dir.file("book.xlsx"));
    // The same zip without its content types (renamed in both directories): some other zip.
    std::string foreign = bytes;
    // Changes one letter, so the name becomes [Kontent_Types] at the same length and all offsets
    // in the archive stay right. The name stands in the part's own header and in the central
    // directory, and the loop ends because a changed name no longer matches the search. The stored
    // checksums cover contents and not names, so they still hold.
    for (auto at = foreign.find("[Content_Types]"); at != std::string::npos;
         at = foreign.find("[Content_Types]"))
        foreign[at + 1] = 'K';
    writeBytes(dir.file("foreign.xlsx"), foreign);
    // A zip keeps its central directory at the end, so dropping the second half loses the
    // directory while the signature at the start still tells a zip.
    writeBytes(dir.file("cut.xlsx"), bytes.substr(0, bytes.size() / 2));
    // The eight bytes are the signature of an OLE2 compound file, which is what old .xls files are
    // kept in. The filler after them holds no workbook, so the kind is told as Xls and the reading
    // then fails.
    writeBytes(dir.file("ole2.xls"),
               std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, 'x'));

    struct Case {
        const char* file;
        roster::WorkbookKind kind;
        const char* reason;
    } cases[] = {
        {"foreign.xlsx", roster::WorkbookKind::OtherZip, "is a zip archive but no spreadsheet"},
        {"cut.xlsx", roster::WorkbookKind::OtherZip, "is damaged (the archive's directory"},
        {"ole2.xls", roster::WorkbookKind::Xls, "cannot be read as .xls"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto book = roster::loadWorkbook(dir.file(c.file));
        ASSERT_TRUE(book);
        EXPECT_EQ(book->kind, c.kind);
        EXPECT_NE(readError(dir.file(c.file)).find(c.reason), std::string::npos)
            << readError(dir.file(c.file));
        Outcome r = runImport(dir.file(c.file), dir.file("t.edb"));
        EXPECT_EQ(r.code, 1);
        // The import must put the file name without its folder before the reason, and must leave
        // no table behind: a refusal comes before anything is created at the target path.
        EXPECT_NE(r.err.find(std::string(c.file) + ": error: " + c.reason), std::string::npos) << r.err;
        EXPECT_FALSE(store::platform::fileExists(dir.file("t.edb")));
    }
}

// What a test wants of one cell, listed by position from column A. An empty formula means that the
// cell holds a plain value. For a formula cell, the text is the cached result stored beside the
// formula.
struct ExpectedCell {
    CellType type;
    const char* text;
    const char* formula;
};

// The row's cells from column A on.
void expectCells(const roster::SheetRow& row, const std::vector<ExpectedCell>& expected) {
    // The index serves as the column number, and row.at gives an Empty cell for a column the row
    // does not hold, so gaps can be listed among the expected cells. Cells beyond the end of the
    // list go unnoticed here, which is why a caller that cares also checks cells.size().
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(roster::cellName(i, row.number));
        EXPECT_EQ(row.at(i).type, expected[i].type);
        EXPECT_EQ(row.at(i).text, expected[i].text);
        EXPECT_EQ(row.at(i).formula, expected[i].formula);
    }
}

TEST(WorkbookReader, CellsKeepTheirTypeAndFormulasTheirCachedValue) {
    TempDir dir;
    // Fixture rows and columns count from 0, so {2, 0} is cell A3, and the last field is the
    // formula. The long number has 18 digits and is read back with 15: 610113199411035753 becomes
    // 6.10113199411036E+17. The text "=1+1" in column 7 has no formula and must stay a text,
    // unlike column 4, whose value 2 comes with the formula =1+1.
    FixtureSheet sheet{"名单",
                       {
                           {2, 0, std::string("031"), {}},
                           {2, 1, 79.0, {}},
                           {2, 2, 610113199411035753.0, {}},
                           {2, 3, true, {}},
                           {2, 4, 2.0, "=1+1"},
                           {2, 5, std::string("ab"), "=\"a\"&\"b\""},
                           {2, 7, std::string("=1+1"), {}},
                           {4, 0, 59.5, {}},
                           {6, 0, std::string(""), {}}, // a row with nothing in it, at the end
                       }};
    writeXlsx(dir.file("b.xlsx"), {sheet});
    roster::Sheet s = read(dir.file("b.xlsx"));
    EXPECT_EQ(s.name, "名单");
    ASSERT_EQ(s.rows.size(), 2u) << "blank rows are left out";
    EXPECT_EQ(s.rows[0].number, 3);
    EXPECT_EQ(s.rows[1].number, 5);
    const auto& row = s.rows[0];
    // Row 3 is given columns 0 to 5 and 7, which makes seven cells. Column 6 is not stored as a
    // blank, yet asking for it still yields an Empty cell, as the seventh expected entry shows.
    EXPECT_EQ(row.cells.size(), 7u) << "the empty cell G3 is not kept";
    expectCells(row, {
                         {CellType::Text, "031", ""},
                         {CellType::Number, "79", ""},
                         {CellType::Number, "6.10113199411036E+17", ""},
                         {CellType::Boolean, "TRUE", ""},
                         {CellType::Number, "2", "=1+1"},
                         {CellType::Text, "ab", "=\"a\"&\"b\""},
                         {CellType::Empty, "", ""},
                         {CellType::Text, "=1+1", ""},
                     });
    EXPECT_EQ(s.rows[1].at(0).text, "59.5");
}

// Parts written by hand, as Excel writes a sheet whose formulas give an error or TRUE/FALSE:
// liborcus's filter drops those results, so they are read from the sheet's part.
TEST(WorkbookReader, FormulaErrorsAndLogicalResultsOfXlsxAreRead) {
    TempDir dir;
    const std::string ns = "http://schemas.openxmlformats.org/";
    // The parts form a chain that must stay consistent: the root relationships name
    // xl/workbook.xml, its sheet carries the id rId7, and the workbook's relationships resolve
    // rId7 to worksheets/sheet1.xml. The id differs from the sheet's number 1, so a reader that
    // paired sheets with parts by counting would not be following the chain.
    writeBytes(
        dir.file("f.xlsx"),
        storedZip(
            {{"[Content_Types].xml",
              "<Types xmlns=\"" + ns +
                  "package/2006/content-types\"><Default Extension=\"rels\" "
                  "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                  "<Default Extension=\"xml\" ContentType=\"application/xml\"/><Override "
                  "PartName=\"/xl/workbook.xml\" ContentType=\"application/"
                  "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/></Types>"},
             {"_rels/.rels", "<Relationships xmlns=\"" + ns +
                                 "package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" + ns +
                                 "officeDocument/2006/relationships/officeDocument\" "
                                 "Target=\"xl/workbook.xml\"/></Relationships>"},
             {"xl/workbook.xml", "<workbook xmlns=\"" + ns + "spreadsheetml/2006/main\" xmlns:r=\"" + ns +
                                     "officeDocument/2006/relationships\"><sheets><sheet "
                                     "name=\"名单\" sheetId=\"1\" r:id=\"rId7\"/></sheets></workbook>"},
             {"xl/_rels/workbook.xml.rels", "<Relationships xmlns=\"" + ns +
                                                "package/2006/relationships\"><Relationship Id=\"rId7\" "
                                                "Type=\"" +
                                                ns +
                                                "officeDocument/2006/relationships/worksheet\" "
                                                "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
             {"xl/worksheets/sheet1.xml",
              "<worksheet xmlns=\"" + ns +
                  "spreadsheetml/2006/main\"><sheetData><row r=\"1\">"
                  "<c r=\"A1\" t=\"e\"><f>NA()</f><v>#N/A</v></c><c r=\"B1\" t=\"b\"><f>TRUE()</f>"
                  "<v>1</v></c><c r=\"C1\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c><c r=\"D1\"><f>1+1</f>"
                  "<v>2</v></c></row></sheetData></worksheet>"}}));
    roster::Sheet s = read(dir.file("f.xlsx"));
    ASSERT_EQ(s.rows.size(), 1u);
    // The sheet part stores formulas without a leading equals sign, and the reader adds it: NA()
    // comes out as =NA(). A logical result is stored as 1 and read as TRUE. D1, an ordinary
    // numeric formula, stands beside the others to show that it is still read once and as a
    // number.
    expectCells(s.rows[0], {{CellType::Error, "#N/A", "=NA()"},
                            {CellType::Boolean, "TRUE", "=TRUE()"},
                            {CellType::Error, "#DIV/0!", "=1/0"},
                            {CellType::Number, "2", "=1+1"}});
}

// Values a spreadsheet program seldom writes but the format lets stand, read as the C library
// reads numbers (leading spaces, a sign, digits followed by others, leading zeros): a shared
// string's index, a row's number, a cell's style and its number each read the same whether
// they are plain digits or not; a cell's type stays for a cell started inside it.
TEST(WorkbookReader, XlsxNumbersAndIndexesAreReadAsWrittenHoweverOdd) {
    TempDir dir;
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    // The shared strings are zero, one, two and three, at indexes 0 to 3. In row 1, A1 has index 2
    // and gives two, "1x" gives one, and "x", 99 and -1 name no string, so D1, G1 and H1 are
    // expected to be absent. A cell without a reference starts at column A, and a row without a
    // number follows the one before: after 19 comes 20. Phonetic text inside H19 is left out,
    // which gives "inline".
    auto parts = xlsxParts(
        R"(<row r="1"><c r="A1" t="s"><v>2</v></c><c r="B1" t="s"><v> 1</v></c><c r="C1" t="s"><v>+3</v></c>)"
        R"(<c r="D1" t="s"><v>x</v></c><c r="E1" t="s"><v>1x</v></c><c r="F1" t="s"><v>0000000000000000003</v></c>)"
        R"(<c r="G1" t="s"><v>99</v></c><c r="H1" t="s"><v>-1</v></c></row>)"
        R"(<row r="2"><c r="A2"><v>007</v></c><c r="B2"><v>123456789012345</v></c><c r="C2"><v>1234567890123456</v></c>)"
        R"(<c r="D2"><v>-0</v></c><c r="E2"><v> 42</v></c><c r="F2"><v>1e3</v></c><c r="G2"><v>-12</v></c>)"
        R"(<c r="H2"><v>0</v></c><c r="I2"><v>000000000000000000000000001</v></c><c r="J2"><v>7x</v></c></row>)"
        R"(<row r="3"><c r="A3" s="1"><v>78.125</v></c><c r="B3" s=" 2"><v>2.5</v></c><c r="C3" s="2x"><v>2.5</v></c>)"
        R"(<c r="D3" s="-1"><v>2.5</v></c><c r="E3" s="00000000000000000002"><v>2.5</v></c><c r="F3" s="2"><v>40</v></c></row>)"
        R"(<row r=" 17"><c><v>5</v></c></row><row r="19x"><c><v>6</v></c><c r="B19" t="d"><v>2024-01-02</v></c>)"
        R"(<c r="C19" t="zz"><v>9</v></c><c r="D19" t="e"><v>#N/A</v></c><c r="E19" t="b"><v>0</v></c>)"
        R"(<c r="F19" t="s"><c r="G19"><v>1</v></c></c>)"
        R"(<c r="H19" t="inlineStr"><is><t>in</t><rPh><t>ph</t></rPh><t>line</t></is></c>)"
        R"(<c r="I19" t="str"><f>A1</f><v>two</v></c></row><row><c><v>8</v></c></row>)"
        R"(<row r="000000000000000000021"><c><v>10</v></c></row>)",
        "<si><t>zero</t></si><si><t>one</t></si><si><t>two</t></si><si><t>three</t></si>");
    // Adds a relationship for the styles part just before the closing tag, since the parts built
    // by the helper do not link one and the cells' style numbers need it to mean something. The
    // insertion relies on the closing tag being there: rfind would otherwise return npos, and
    // insert would throw.
    for (auto& [name, content] : parts)
        if (name == "xl/_rels/workbook.xml.rels")
            content.insert(
                content.rfind("</Relationships>"),
                R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/)"
                R"(2006/relationships/styles" Target="styles.xml"/>)");
    // Three cell formats, addressed by position: 0 is General, 1 uses built-in format 2 (two
    // decimals) and 2 uses built-in format 1 (no decimals). So A3 with style 1 shows 78.125 as
    // 78.13, and B3 with style " 2" shows 2.5 as 3. D3 has style -1, which names no format, and
    // keeps no shown text.
    parts.push_back({"xl/styles.xml", "<styleSheet xmlns=\"" + main +
                                          "\"><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"2\"/>"
                                          "<xf numFmtId=\"1\"/></cellXfs></styleSheet>"});
    writeBytes(dir.file("odd.xlsx"), storedZip(parts));
    roster::Sheet s = read(dir.file("odd.xlsx"));
    // Flattens the sheet into lines of reference, type, text, formula and shown text, such as
    // "A1", the type's number and "two||". Comparing the whole list at once also catches cells
    // that should not have been read, as well as any out of order.
    std::vector<std::string> got;
    for (const auto& row : s.rows)
        for (const auto& c : row.cells)
            got.push_back(roster::cellName(c.column, row.number) + " " +
                          std::to_string(static_cast<int>(c.type)) + " " + c.text + "|" + c.formula + "|" +
                          c.shown);
    auto text = [](const char* ref, const char* t) {
        return std::string(ref) + " " + std::to_string(static_cast<int>(CellType::Text)) + " " + t + "||";
    };
    // The shown text is filled in just where the cell's format displays something other than the
    // value. F3 holds 40 with a format of no decimals, which shows the same 40, so its shown text
    // stays empty, while E3 with the same style holds 2.5 and shows 3.
    auto number = [](const char* ref, const char* t, const char* shown = "") {
        return std::string(ref) + " " + std::to_string(static_cast<int>(CellType::Number)) + " " + t + "||" +
               shown;
    };
    std::vector<std::string> expected = {
        text("A1", "two"),
        text("B1", "one"),
        text("C1", "three"),
        text("E1", "one"),
        text("F1", "three"),
        number("A2", "7"),
        number("B2", "123456789012345"),
        number("C2", "1.23456789012346E+15"),
        number("D2", "-0"),
        number("E2", "42"),
        number("F2", "1000"),
        number("G2", "-12"),
        number("H2", "0"),
        number("I2", "1"),
        number("J2", "7"),
        number("A3", "78.125", "78.13"),
        number("B3", "2.5", "3"),
        number("C3", "2.5", "3"),
        number("D3", "2.5"),
        number("E3", "2.5", "3"),
        number("F3", "40"),
        number("A17", "5"),
        number("A19", "6"),
        number("B19", "2024-01-02"),
        number("C19", "9"),
        std::string("E19 ") + std::to_string(static_cast<int>(CellType::Boolean)) + " FALSE||",
        text("G19", "one"),
        text("H19", "inline"),
        std::string("I19 ") + std::to_string(static_cast<int>(CellType::Text)) + " two|=A1|",
        number("A20", "8"),
        number("A21", "10")};
    EXPECT_EQ(got, expected);
}

// The choice is first compared with the sheet names and then taken as a position from 1. "3" is no
// sheet's name, so it gives the third sheet, Other; "2" gives the sheet that bears that name. An
// empty choice takes the first sheet here.
TEST(WorkbookReader, ChoosesTheSheetByNameThenByNumber) {
    TempDir dir;
    writeXlsx(dir.file("b.xlsx"), {textSheet("名单", {{"first"}}), textSheet("2", {{"named 2"}}),
                                   textSheet("Other", {{"third"}})});
    struct Case {
        const char* choice;
        const char* name;
    } cases[] = {{"", "名单"}, {"Other", "Other"}, {"3", "Other"}, {"1", "名单"}, {"2", "2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        EXPECT_EQ(read(dir.file("b.xlsx"), c.choice).name, c.name);
    }
    // With three sheets, 4 lies past the end, and 0 and -1 lie before the first, so they are
    // refused just like an unknown name. The message lists the sheets in their order in the file,
    // so the user can pick one from it.
    for (const char* missing : {"4", "0", "-1", "名册"})
        EXPECT_EQ(readError(dir.file("b.xlsx"), missing),
                  std::string("has no sheet \"") + missing +
                      "\"; its sheets are 名单, 2, Other (--sheet takes a name or a number from 1)");
}

// .ods content as Calc and other producers write it: several paragraphs and <text:s/> in one
// cell, values in attributes, formula results with errors, comments, repeated cells and rows.
TEST(OdsReader, ReadsCellsAsTheFormatDefinesThem) {
    TempDir dir;
    // The literals use the delimiter x because the markup itself contains a closing parenthesis
    // followed by a quote, in the formula NA(), which would end an ordinary raw string early. The
    // last row element repeats 16384 blank cells over 1048570 rows, some 17 billion cells, so the
    // reader must skip blanks by their count instead of storing them.
    writeOds(
        dir.file("b.ods"),
        R"x(<table:table table:name="说明"><table:table-row><table:table-cell office:value-type="string">)x"
        R"x(<text:p>见下页</text:p></table:table-cell></table:table-row></table:table>)x"
        R"x(<table:table table:name="名单">)x"
        R"x(<table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="3"/>)x"
        R"x(</table:table-row><table:table-row>)x"
        R"x(<table:table-cell office:value-type="string"><text:p>甲</text:p>)x"
        R"x(<text:p><text:s text:c="2"/>乙<text:s/>丙<text:tab/>丁</text:p></table:table-cell>)x"
        R"x(<table:table-cell office:value-type="float" office:value="610113199411035753"><text:p>6.10113E+17)x"
        R"x(</text:p></table:table-cell>)x"
        R"x(<table:table-cell office:value-type="percentage" office:value="0.5"><text:p>50%</text:p>)x"
        R"x(</table:table-cell>)x"
        R"x(<table:table-cell office:value-type="boolean" office:boolean-value="true"><text:p>TRUE</text:p>)x"
        R"x(</table:table-cell>)x"
        R"x(<table:table-cell table:formula="of:=NA()" office:value-type="string" office:string-value="" )x"
        R"x(calcext:value-type="error"><text:p>#N/A</text:p></table:table-cell>)x"
        R"x(<table:table-cell table:formula="of:=[.A3]&amp;&quot;x&quot;" office:value-type="string" )x"
        R"x(office:string-value="ab"><text:p>ab</text:p></table:table-cell>)x"
        R"x(<table:table-cell office:value-type="string"><office:annotation><text:p>批注</text:p>)x"
        R"x(</office:annotation><text:p>有注</text:p></table:table-cell>)x"
        R"x(<table:table-cell office:value-type="date" office:date-value="2026-12-22"><text:p>22.12.26)x"
        R"x(</text:p></table:table-cell></table:table-row>)x"
        R"x(<table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="2" )x"
        R"x(office:value-type="string"><text:p>同</text:p></table:table-cell></table:table-row>)x"
        R"x(<table:table-row table:number-rows-repeated="1048570"><table:table-cell )x"
        R"x(table:number-columns-repeated="16384"/></table:table-row></table:table>)x");
    EXPECT_EQ(read(dir.file("b.ods")).name, "说明");
    roster::Sheet s = read(dir.file("b.ods"), "名单");
    ASSERT_EQ(s.rows.size(), 3u);
    // Two blank rows come first as one repeated element, so the first row with content is row 3.
    // The next element repeats twice and gives rows 4 and 5, and the long blank run after it adds
    // nothing.
    EXPECT_EQ(s.rows[0].number, 3);
    // Paragraphs are joined by a newline, and the space element with a count of 2 gives two
    // spaces. The identity number comes from its value attribute, cut to 15 digits, and not from
    // the shorter text displayed. A date keeps its ISO form with the type Number. The error cell
    // is declared a string with an empty value, and is told as an error by its calcext type.
    // Formulas lose their "of:" prefix.
    expectCells(s.rows[0], {
                               {CellType::Text, "甲\n  乙 丙\t丁", ""},
                               {CellType::Number, "6.10113199411036E+17", ""},
                               {CellType::Number, "0.5", ""},
                               {CellType::Boolean, "TRUE", ""},
                               {CellType::Error, "#N/A", "=NA()"},
                               {CellType::Text, "ab", "=[.A3]&\"x\""},
                               {CellType::Text, "有注", ""},
                               {CellType::Number, "2026-12-22", ""},
                           });
    // Index 1 is row 4 and index 2 is row 5: one repeated row element must give separate rows with
    // their own numbers, each with the two repeated cells.
    for (std::size_t r = 1; r <= 2; ++r) {
        EXPECT_EQ(s.rows[r].number, static_cast<long>(r) + 3);
        ASSERT_EQ(s.rows[r].cells.size(), 2u);
        EXPECT_EQ(s.rows[r].at(1).text, "同");
    }
}

// One cell's attributes and paragraphs, each form read as it always was: values in every form
// a strtod reads (the shown text kept only when a float's paragraph shows another plain number),
// counts of spaces clamped as a repeat count is, text in spans and headings, comments left out.
TEST(OdsReader, EachCellIsReadFromItsAttributesAndParagraphs) {
    // The markup in cell continues a start tag that the loop opens, so it holds attributes, then
    // the closing bracket, then the content; a cell without attributes begins with that bracket.
    // Examples of the shown text: 78.77 with the paragraph 78.8 keeps 78.8, 91 with 91.00 keeps
    // nothing because both are the same number, and 7 with "8 分" keeps nothing because that is no
    // plain number.
    struct Case {
        std::string cell; // the markup of the cell in A1
        CellType type;
        std::string text, shown = "", formula = "";
    } cases[] = {
        {R"(office:value-type="float" office:value="78.77"><text:p>78.8</text:p>)", CellType::Number, "78.77",
         "78.8"},
        {R"(office:value-type="float" office:value="91"><text:p>91</text:p>)", CellType::Number, "91"},
        {R"(office:value-type="float" office:value="91"><text:p>91.00</text:p>)", CellType::Number, "91"},
        {R"(office:value-type="float" office:value="100"><text:p>1E+02</text:p>)", CellType::Number, "100"},
        {R"(office:value-type="float" office:value="7"><text:p>7 分</text:p>)", CellType::Number, "7"},
        {R"(office:value-type="float" office:value="7"><text:p>8 分</text:p>)", CellType::Number, "7"},
        {R"(office:value-type="float" office:value="0.1"><text:p>0.10000000000000001</text:p>)",
         CellType::Number, "0.1"},
        {R"(office:value-type="float" office:value="2"><text:p> 3</text:p>)", CellType::Number, "2", " 3"},
        {R"(office:value-type="float" office:value="2"><text:p>0x3</text:p>)", CellType::Number, "2", "0x3"},
        {R"(office:value-type="float"><text:p>3</text:p>)", CellType::Number, "0", "3"},
        {R"(office:value-type="float" office:value=" 5"><text:p>5</text:p>)", CellType::Number, "5"},
        {R"(office:value-type="float" office:value="+6.5"><text:p>6.5</text:p>)", CellType::Number, "6.5"},
        {R"(office:value-type="float" office:value="0x1A"><text:p>26</text:p>)", CellType::Number, "26"},
        {R"(office:value-type="float" office:value="12abc"><text:p>12</text:p>)", CellType::Number, "12"},
        {R"(office:value-type="float" office:value="1e999"><text:p>###</text:p>)", CellType::Number, "INF"},
        {R"(office:value-type="float" office:value="610113199411035753"><text:p>6.1E+17</text:p>)",
         CellType::Number, "6.10113199411036E+17"},
        {R"(office:value-type="percentage" office:value="0.5"><text:p>50%</text:p>)", CellType::Number,
         "0.5"},
        {R"(office:value-type="currency" office:value="12.5"><text:p>12.6</text:p>)", CellType::Number,
         "12.5"},
        {R"(office:value-type="boolean" office:boolean-value="true"><text:p>是</text:p>)", CellType::Boolean,
         "TRUE"},
        {R"(office:value-type="boolean" office:boolean-value="TRUE"><text:p>是</text:p>)", CellType::Boolean,
         "FALSE"},
        {R"(office:value-type="boolean"><text:p>TRUE</text:p>)", CellType::Boolean, "FALSE"},
        {R"(office:value-type="date" office:date-value="2026-12-22"><text:p>22.12.26</text:p>)",
         CellType::Number, "2026-12-22"},
        {R"(office:value-type="time" office:time-value="PT08H30M00S"><text:p>08:30</text:p>)",
         CellType::Number, "PT08H30M00S"},
        {R"(office:value-type="string" office:string-value="值"><text:p>段</text:p>)", CellType::Text, "值"},
        {R"(office:value-type="void"><text:p>别</text:p>)", CellType::Text, "别"},
        {R"(table:formula="of:=1/0" office:value-type="float" office:value="0" calcext:value-type="error">)"
         R"(<text:p>#DIV/0!</text:p>)",
         CellType::Error, "#DIV/0!", "", "=1/0"},
        {R"(table:formula="msoxl" office:value-type="float" office:value="2"><text:p>2</text:p>)",
         CellType::Number, "2", "", "msoxl"},
        {R"(><text:p>a<text:span>b<text:span>c</text:span></text:span>d</text:p><text:h>e</text:h>)",
         CellType::Text, "abcd\ne"},
        {R"(><text:p>a<text:s/>b<text:s text:c="3"/>c<text:s text:c="0"/>d<text:s text:c="-2"/>e</text:p>)",
         CellType::Text, "a b   c d e"},
        {R"(><text:p>a<text:s text:c=" 2"/>b<text:s text:c="+2x"/>c<text:line-break/>d</text:p>)",
         CellType::Text, "a  b  c\nd"},
        {R"(><text:p>[<text:s text:c="5000"/>]</text:p>)", CellType::Text,
         "[" + std::string(1024, ' ') + "]"},
        {R"(><text:p>[<text:s text:c="18446744073709551615"/>]</text:p>)", CellType::Text,
         "[" + std::string(1024, ' ') + "]"},
        {R"(office:value-type="string"><office:annotation><text:p>批注</text:p></office:annotation>)"
         R"(<text:p>有注</text:p>)",
         CellType::Text, "有注"},
        // Texts, values and names longer than the sixteen bytes the scanner tells at once, with
        // references, line ends and tabs on either side of the sixteenth.
        {R"(><text:p>0123456789abcdef&lt;ghij&amp;&#x4E58;</text:p><text:p>&quot;0123456789abcdefghi</text:p>)",
         CellType::Text, "0123456789abcdef<ghij&乘\n\"0123456789abcdefghi"},
        {"><text:p>line one, longer than sixteen\r\nline two\rthree\tand a tab</text:p>", CellType::Text,
         "line one, longer than sixteen\nline two\nthree\tand a tab"},
        {"office:value-type=\"string\" office:string-value=\"0123456789abcdefghij&quot;k&#9;l\tm\r\nn\">"
         "<text:p>x</text:p>",
         CellType::Text, "0123456789abcdefghij\"k\tl m n"},
        {R"(office:value-type="float" office:value="610113199411035753.000000000000"><text:p>6.1E+17</text:p>)",
         CellType::Number, "6.10113199411036E+17"},
        {R"(><text:p><text:span text:style-name="T12345678901234567">a</text:span>)"
         R"(<text:unknown-element-of-a-later-version>b</text:unknown-element-of-a-later-version ></text:p >)",
         CellType::Text, "ab"},
        {R"(a1="1" a2="2" a3="3" a4="4" a5="5" a6="6" a7="7" a8="8" a9="9" a10="10" a11="11" a12="12" )"
         R"(a13="13" a14="14" a15="15" a16="16" office:value-type="float" office:value="4"><text:p>4</text:p>)",
         CellType::Number, "4"},
        // Records of the pipe from the reader's child longer than 256 bytes and than 64 KiB.
        {"><text:p>" + std::string(300, 'x') + "</text:p>", CellType::Text, std::string(300, 'x')},
        {"table:formula=\"of:=REPT(&quot;y&quot;;70000)\" office:value-type=\"string\"><text:p>" +
             std::string(70'000, 'y') + "</text:p>",
         CellType::Text, std::string(70'000, 'y'), "", "=REPT(\"y\";70000)"},
    };
    TempDir dir;
    // One small document per case, written over the one before. Space counts show the clamping: 0
    // and -2 give one space, while 5000 and 18446744073709551615 give 1024. The row and cell
    // counts are asserted before the cell is looked at, since a value read as blank would leave no
    // row to index.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        writeOds(dir.file("c.ods"), std::string(R"(<table:table table:name="名单"><table:table-row>)") +
                                        "<table:table-cell " + c.cell +
                                        "</table:table-cell></table:table-row>" + "</table:table>");
        roster::Sheet s = read(dir.file("c.ods"));
        ASSERT_EQ(s.rows.size(), 1u);
        ASSERT_EQ(s.rows[0].cells.size(), 1u);
        const Cell& got = s.rows[0].at(0);
        EXPECT_EQ(got.type, c.type);
        EXPECT_EQ(got.text, c.text);
        EXPECT_EQ(got.shown, c.shown);
        EXPECT_EQ(got.formula, c.formula);
    }
}

// A row's cells as runs of one text in neighbouring columns: "A1=a C1:E1=b".
std::string runsOf(const roster::SheetRow& row) {
    std::string runs;
    const auto& cells = row.cells;
    // Walks the cells one run at a time: i is the first cell of a run and j ends up one past its
    // last, where the next run starts. Since j begins at i + 1, a run has at least one cell and
    // the loop moves on. Type and formula are not part of the result.
    for (std::size_t i = 0, j = 0; i < cells.size(); i = j) {
        // A run goes on while the text is the same and the column is the next one. Two cells with
        // equal texts and a gap between them therefore make two runs, so a blank that was lost or
        // misplaced changes the result.
        for (j = i + 1; j < cells.size() && cells[j].text == cells[i].text &&
                        cells[j].column == cells[j - 1].column + 1;)
            ++j;
        runs += (runs.empty() ? "" : " ") + roster::cellName(cells[i].column, row.number);
        if (j - i > 1)
            runs += ":" + roster::cellName(cells[j - 1].column, row.number);
        runs += "=" + cells[i].text;
    }
    return runs;
}

// A row's cells as its repeats and neighbours place them: repeat counts clamped to 1 and to the
// sheet's bounds whatever they say, blank and covered cells taking their place, a row as wide
// as it is whatever the rows before held, and rows past the last one dropped.
TEST(OdsReader, RepeatedCellsAndRowsTakeTheirPlacesUpToTheSheetsBounds) {
    auto cell = [](const std::string& text, const std::string& attributes = "") {
        return "<table:table-cell office:value-type=\"string\"" + attributes + "><text:p>" + text +
               "</text:p></table:table-cell>";
    };
    auto row = [](const std::string& cells, const std::string& attributes = "") {
        return "<table:table-row" + attributes + ">" + cells + "</table:table-row>";
    };
    // This count is 2 to the power 63, one more than a signed 64-bit integer holds. It must end up
    // as the full width of the sheet, neither wrapping round to a negative number nor falling to
    // 1.
    const std::string wide = R"( table:number-columns-repeated="9223372036854775808")";
    TempDir dir;
    writeOds(dir.file("r.ods"),
             R"(<table:table table:name="名单">)" +
                 row(cell("a") + "<table:table-cell/>" + cell("b", R"( table:number-columns-repeated="3")") +
                     R"(<table:covered-table-cell office:value-type="string"><text:p>盖</text:p>)"
                     R"(</table:covered-table-cell>)" +
                     cell("c", R"( table:number-columns-repeated="0")") +
                     cell("d", R"( table:number-columns-repeated="-4")") +
                     R"(<table:table-cell table:number-columns-repeated="2"/>)" + cell("e")) +
                 row(cell("f")) + row(cell("g") + cell("h"), R"( table:number-rows-repeated="3")") +
                 row(cell("i"), R"( table:number-rows-repeated="0")") +
                 row(cell("j"), R"( table:number-rows-repeated="-7")") +
                 row(cell("k", R"( table:number-columns-repeated="40")")) +
                 row(cell("l", R"( table:number-columns-repeated="16383")") + cell("m") + cell("n")) +
                 row(cell("o", wide)) +
                 row(R"(<table:table-cell table:number-columns-repeated="16384"/>)",
                     R"( table:number-rows-repeated="1048558")") +
                 row(cell("p"), " table:number-rows-repeated=\"9223372036854775809\"") + row(cell("q")) +
                 "</table:table>");
    std::vector<std::string> expected = {"A1=a C1:E1=b F1=盖 G1=c H1=d K1=e",
                                         "A2=f",
                                         "A3=g B3=h",
                                         "A4=g B4=h",
                                         "A5=g B5=h",
                                         "A6=i",
                                         "A7=j",
                                         "A8:AN8=k",
                                         "A9:XFC9=l XFD9=m",
                                         "A10:XFD10=o"};
    // Ten rows with content and 1048558 blank ones bring the count to row 1048568. The row p
    // therefore starts at 1048569 and its huge repeat count is cut to the eight rows that remain
    // up to 1048576. The row q after it lies outside the sheet and is expected nowhere.
    for (long number = 1048569; number <= 1048576; ++number)
        expected.push_back("A" + std::to_string(number) + "=p");
    std::vector<std::string> got;
    for (const auto& r : read(dir.file("r.ods")).rows)
        got.push_back(runsOf(r));
    EXPECT_EQ(got, expected);
}

// A table is hidden by the automatic style it names, written before the tables; the style
// names its cells and rows carry, and names within a table, change nothing of that.
TEST(OdsReader, ATableIsHiddenByItsOwnStyleOnly) {
    // The row and the cell carry the name of the hiding style, and the cell even has a table name
    // of its own. These are decoys: a reader that took any style or name attribute for the table's
    // would hide or rename the wrong sheet.
    const std::string cell =
        R"(<table:table-row table:style-name="ta2"><table:table-cell table:style-name="ta2" )"
        R"(table:name="假" office:value-type="string"><text:p>x</text:p></table:table-cell>)"
        R"(</table:table-row>)";
    TempDir dir;
    writeBytes(
        dir.file("h.ods"),
        storedZip(
            {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
             {"content.xml",
              R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
              R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
              R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
              R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:automatic-styles>)"
              R"(<style:style style:name="ta1" style:family="table"><style:table-properties table:display="true"/>)"
              R"(</style:style><style:style style:name="ta2" style:family="table">)"
              R"(<style:table-properties table:display="false"/></style:style></office:automatic-styles>)"
              R"(<office:body><office:spreadsheet><table:table table:name="藏" table:style-name="ta2">)" +
                  cell + R"(</table:table><table:table table:name="名单" table:style-name="ta1">)" + cell +
                  R"(</table:table><table:table table:name="无式">)" + cell +
                  "</table:table></office:spreadsheet></office:body></office:document-content>"}}));
    // An empty choice passes over the hidden table and takes the first visible one. Numbers still
    // count hidden tables, so "1" gives 藏, and a sheet that is asked for is read even when hidden.
    // A table without a style counts as visible.
    struct Case {
        const char* choice;
        const char* name;
        bool hidden;
    } cases[] = {{"", "名单", false}, {"藏", "藏", true}, {"1", "藏", true}, {"无式", "无式", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        roster::Sheet s = read(dir.file("h.ods"), c.choice);
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.hidden, c.hidden);
        ASSERT_EQ(s.rows.size(), 1u);
        EXPECT_EQ(s.rows[0].at(0).text, "x");
    }
}

// Both archives are sound zips, so the refusals come from what they hold: XML that stops in the
// middle of a tag in the first, and no content.xml at all in the second. The text in parentheses
// tells the two apart.
TEST(OdsReader, DamagedContentIsRefusedWithAReason) {
    TempDir dir;
    const std::string mimetype = "application/vnd.oasis.opendocument.spreadsheet";
    writeBytes(
        dir.file("cut.ods"),
        storedZip({{"mimetype", mimetype}, {"content.xml", "<?xml version=\"1.0\"?><office:document-c"}}));
    writeBytes(dir.file("empty.ods"), storedZip({{"mimetype", mimetype}}));
    EXPECT_NE(readError(dir.file("cut.ods")).find("cannot be read as .ods ("), std::string::npos)
        << readError(dir.file("cut.ods"));
    EXPECT_NE(readError(dir.file("empty.ods")).find("cannot be read as .ods (it has no content.xml)"),
              std::string::npos)
        << readError(dir.file("empty.ods"));
}

// One string for a whole sheet, such as "名单|A1=张三", meant for comparing two readings of the same
// file. Types and shown texts are not part of it, so a difference in those alone would not be
// seen.
std::string flat(const roster::Sheet& s) {
    std::string f = s.name;
    for (const auto& r : s.rows)
        for (const auto& c : r.cells)
            f += "|" + roster::cellName(c.column, r.number) + "=" + c.text + c.formula;
    return f;
}

// Every part of a zip is checked against the CRC-32 the archive keeps for it: liborcus does
// not, and a damaged file then read as other texts and numbers without any error.
TEST(WorkbookReader, DamagedFilesAreRefusedNeverReadAsOtherValues) {
    TempDir dir;
    seedTable(dir.file("t.edb"));
    std::ostringstream err;
    ASSERT_EQ(roster::exportWorkbook(dir.file("t.edb"), dir.file("good.xlsx"), err), 0) << err.str();
    writeOds(dir.file("good.ods"), R"(<table:table table:name="名单"><table:table-row><table:table-cell )"
                                   R"(office:value-type="string"><text:p>张三</text:p></table:table-cell>)"
                                   R"(</table:table-row></table:table>)");
    for (const char* name : {"good.xlsx", "good.ods"}) {
        SCOPED_TRACE(name);
        const std::string original = readBytes(dir.file(name));
        const std::string expected = flat(read(dir.file(name)));
        int refused = 0, same = 0;
        // The step is one more than a 250th of the size, so at most 250 copies are tried per file:
        // 5000 bytes give a step of 21 and 239 copies. The flipped bit depends on the position, so
        // the copies do not all change the same bit of a byte.
        for (std::size_t at = 0; at < original.size(); at += 1 + original.size() / 250) {
            std::string damaged = original;
            damaged[at] = static_cast<char>(damaged[at] ^ (1 << (at % 8)));
            writeBytes(dir.file("damaged"), damaged);
            auto book = roster::loadWorkbook(dir.file("damaged"));
            roster::Sheet sheet;
            std::string error;
            // A copy whose signature was hit is no longer taken as a workbook, and counts as
            // refused just like one whose reading fails. The check on book must come first,
            // because readSheet needs the workbook it holds.
            if (!book || !roster::readSheet(*book, "", sheet, error)) {
                ++refused;
                continue;
            }
            // Some bytes carry nothing the reading depends on, such as the time stamps in a zip's
            // headers, so a changed copy may still be read. It must then give exactly the sheet of
            // the undamaged file.
            ++same;
            ASSERT_EQ(flat(sheet), expected) << "byte " << at << " changed, and the sheet read differently";
        }
        // Without at least one refusal the loop would have shown nothing about damage, because
        // copies that read the same pass as well.
        EXPECT_GT(refused, 0);
        std::printf("%s: %d damaged copies refused, %d read the same\n", name, refused, same);
    }
    // Flipping the lowest bit of the first byte turns E5 BC A0 (张) into E4 BC A0 (传), which is
    // again valid UTF-8. The XML stays well formed and the name reads as a plausible other one, so
    // the checksum is what reveals the change.
    std::string ods = readBytes(dir.file("good.ods"));
    ods[ods.find("张三")] ^= 1; // stored, so the text itself changes
    writeBytes(dir.file("text.ods"), ods);
    EXPECT_EQ(
        readError(dir.file("text.ods")),
        "is damaged (content.xml does not match the checksum the file keeps for it): get the file again, "
        "or open it in the spreadsheet program and save it again");
}

// A file format that stores a cell once with a repeat count (.ods) could ask for billions.
TEST(SheetCells, HoldNoMoreThanTheirLimitAndKeepNoBlanks) {
    // The limit is three cells. The second text for A1 replaces the first and the two blank cells
    // are not kept, so two cells are held before row 6. The third fills the limit exactly and
    // full() is still false; the fourth goes past it, sets full() and is not stored, which leaves
    // row 6 with one cell.
    roster::SheetCells cells(true, 3);
    cells.put(0, 0, {CellType::Text, "a", {}});
    cells.put(0, 16383, {CellType::Text, "far right", {}});
    cells.put(0, 0, {CellType::Text, "a again", {}}); // a formula's value arriving later replaces
    cells.put(1, 2, {CellType::Text, "", {}});        // blank: not kept
    cells.put(2, 2, {});
    EXPECT_FALSE(cells.full());
    cells.put(5, 1, {CellType::Number, "1", {}});
    EXPECT_FALSE(cells.full());
    cells.put(5, 2, {CellType::Number, "2", {}});
    EXPECT_TRUE(cells.full());
    auto rows = cells.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].number, 1);
    ASSERT_EQ(rows[0].cells.size(), 2u);
    EXPECT_EQ(rows[0].at(0).text, "a again");
    EXPECT_EQ(rows[0].at(16383).text, "far right");
    EXPECT_EQ(rows[0].at(1).type, CellType::Empty);
    EXPECT_EQ(rows[1].number, 6);
    EXPECT_EQ(rows[1].cells.size(), 1u);

    // The limit of 100 is reported when the sheets are taken, with the name of the sheet that
    // passed it. The loop relies on full() turning true, so the writer of cells can stop there
    // instead of going through billions of repeats.
    roster::Sheets sheets({}, 100);
    auto& first = sheets.add("名单");
    for (long r = 0; !first.full(); ++r)
        first.put(r, r % 5, {CellType::Text, "x", {}});
    std::vector<roster::Sheet> taken;
    std::string error;
    EXPECT_FALSE(sheets.take(taken, error));
    EXPECT_EQ(error, "has more than 100 cells in its sheet 名单: save the roster as CSV");
}

// A sheet read as a stream hands each row on once the next starts: cells of a row in any order
// come out by column (a later one in the same place replacing the earlier), blanks are left
// out, and a row after a later one, or a cell past a bound, refuses the sheet with the reason.
TEST(StreamedCells, HandOnEachRowInOrderAndRefuseWhatCannotBe) {
    // The receiving vector must already hold a sheet, because SheetsKept writes into the sheets it
    // is given. A row stays open for cells in any order until a cell of another row arrives;
    // finish() hands on the last row, which would otherwise be missing. Rows passed to put count
    // from 0, while the finished rows are numbered from 1.
    std::vector<roster::Sheet> sheets(1);
    roster::SheetsKept kept(sheets);
    roster::StreamedCells cells(kept);
    cells.put(0, 3, {CellType::Text, "d", {}});
    cells.put(0, 1, {CellType::Text, "b", {}});
    cells.put(0, 3, {CellType::Text, "d again", {}});
    cells.put(0, 2, {CellType::Text, "", {}});
    cells.put(4, 0, {CellType::Number, "5", {}});
    EXPECT_EQ(sheets[0].rows.size(), 1u) << "row 5 is still open";
    cells.finish();
    ASSERT_EQ(sheets[0].rows.size(), 2u);
    EXPECT_EQ(sheets[0].rows[0].number, 1);
    ASSERT_EQ(sheets[0].rows[0].cells.size(), 2u);
    EXPECT_EQ(sheets[0].rows[0].cells[0].text, "b");
    EXPECT_EQ(sheets[0].rows[0].cells[1].text, "d again");
    EXPECT_EQ(sheets[0].rows[1].number, 5);

    struct Case {
        const char* name;
        std::function<void(roster::StreamedCells&)> put;
        const char* refusal;
    } cases[] = {
        {"a row after a later one",
         [](roster::StreamedCells& c) {
             c.put(6, 0, {CellType::Text, "x", {}});
             c.put(2, 4, {CellType::Text, "y", {}});
         },
         "lists the cell 名单!E3 after rows below it"},
        {"a cell longer than a cell holds",
         [](roster::StreamedCells& c) {
             // One byte more than a cell may hold, so this is the smallest text that is refused.
             // The cell at row 1 and column 1, counted from 0, is named B2 in the reason.
             c.put(1, 1, {CellType::Text, std::string(roster::bounds::kCellTextBytes + 1, 'x'), {}});
         },
         "bytes of text in the cell 名单!B2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<roster::Sheet> got(1);
        roster::SheetsKept into(got);
        roster::StreamedCells streamed(into);
        // A refusal does not throw or stop the caller: put and finish go on working, full() turns
        // true, and refusal() builds the sentence with the sheet name it is given. Callers
        // therefore have to ask full() after finish().
        c.put(streamed);
        streamed.finish();
        EXPECT_TRUE(streamed.full());
        EXPECT_NE(streamed.refusal("名单").find(c.refusal), std::string::npos) << streamed.refusal("名单");
    }
}

// An empty optional means that the code shows no plain count of decimals, as with General, text,
// dates, times, percentages, fractions and exponents. Literal characters do not count: the quoted
// 分 after 0.0 leaves one decimal, and the escaped point in the code \.0 is no decimal point, so
// that code gives 0.
TEST(NumberFormat, TellsTheDecimalsAScoreIsShownWith) {
    struct Case {
        const char* code;
        std::optional<int> decimals;
    } cases[] = {
        {"0", 0},          {"0.0", 1},    {"#,##0.00", 2},  {"0.0\"分\"", 1}, {"[Red]0.00", 2},
        {"0.0_ ;-0.0", 1}, {"\\.0", 0},   {"General", {}},  {"@", {}},        {"yyyy-mm-dd", {}},
        {"0.0%", {}},      {"# ?/?", {}}, {"0.00E+00", {}}, {"h:mm", {}},     {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(roster::formatDecimals(c.code), c.decimals) << c.code;
    // shownOtherwise returns a text just when rounding changes the value. 78.77 with one decimal
    // gives 78.8, while 78.5 with two decimals would show 78.50, the same number, and gives an
    // empty string. 60.25 is exact in binary and lies halfway, so it separates rounding away from
    // zero (60.3) from rounding half to even (60.2).
    EXPECT_EQ(roster::shownOtherwise(78.77, 1), "78.8");
    EXPECT_EQ(roster::shownOtherwise(60.25, 1), "60.3") << "half away from zero, as spreadsheets round";
    EXPECT_EQ(roster::shownOtherwise(78.45, 1), "78.5") << "on the 15 digits shown, not the binary value";
    EXPECT_EQ(roster::shownOtherwise(78.5, 2), "");
    EXPECT_EQ(roster::shownOtherwise(78.4, 0), "78");
}

// Columns count from 0 and rows from 1. Column letters are a base-26 count without a zero: 25 is Z
// and 26 is AA, 701 is ZZ, and 702 is AAA because 26 + 676 names are used up. For the last column,
// XFD is 24 * 676 + 6 * 26 + 4 = 16384, hence index 16383.
TEST(CellName, CountsColumnsAsSpreadsheetsDo) {
    struct Case {
        std::size_t column;
        long row;
        const char* name;
    } cases[] = {
        {0, 1, "A1"},   {1, 7, "B7"},    {25, 1, "Z1"},    {26, 1, "AA1"},     {51, 2, "AZ2"},
        {52, 3, "BA3"}, {701, 1, "ZZ1"}, {702, 1, "AAA1"}, {16383, 1, "XFD1"}, {0, 1048576, "A1048576"}};
    for (const auto& c : cases)
        EXPECT_EQ(roster::cellName(c.column, c.row), c.name);
}

// A sheet built in code: header in row 1, two good rows, then one cell of row 3 replaced.
roster::Sheet goodSheet() {
    auto text = [](const char* t) { return Cell{CellType::Text, t, {}}; };
    roster::Sheet s{"名单", {}};
    std::vector<Cell> header;
    for (const auto& h : kHeader)
        header.push_back(text(h.c_str()));
    s.rows.push_back({1, header});
    // Row 2 gives the score as a text and row 3 as a number cell, so a sheet that passes unchanged
    // already shows both forms to be accepted. The identity numbers have right check characters,
    // and the second ends in X; tests that replace one cell rely on the rest raising no problem.
    s.rows.push_back({2, {text("张三"), text("110105199001011232"), text("79"), text("是"), text("无")}});
    s.rows.push_back({3,
                      {text("李四"), text("31010419951018567X"), Cell{CellType::Number, "0", {}}, text("否"),
                       text("缺考")}});
    // The cells were built without a column, so each is given its place here. The checks find a
    // cell by its column number and not by its position in the vector, and this step must come
    // before a sheet is used or changed.
    for (auto& row : s.rows)
        for (std::size_t c = 0; c < row.cells.size(); ++c)
            row.cells[c].column = c;
    return s;
}

// Puts `cell` into `column` of the row, as a reader would: blank cells are not kept.
void setCell(roster::SheetRow& row, std::size_t column, Cell cell) {
    // Removes what stood in the column first, so that a blank cell simply leaves a gap, which is
    // how a test makes a field empty. A cell with content is then inserted before the first one
    // with a higher column, which keeps the row sorted by column.
    std::erase_if(row.cells, [&](const Cell& c) { return c.column == column; });
    cell.column = column;
    if (!roster::isBlank(cell))
        row.cells.insert(std::find_if(row.cells.begin(), row.cells.end(),
                                      [&](const Cell& c) { return c.column > column; }),
                         cell);
}

// One reported problem in plain strings. The place is the text printed before the message, either
// a cell such as r.xlsx:名单!B3 or a row such as r.xlsx:名单 row 3.
struct Problem {
    std::string place, severity, message;
};

std::vector<Problem> problemsOf(const roster::Sheet& sheet, roster::WorkbookRoster* out = nullptr) {
    std::vector<Problem> found;
    // checkSheet asks for a reporter for a place and then calls it with a severity and a message.
    // The inner function copies place, because it outlives the reference passed in, and refers to
    // found, which lives until the end of this function. The local variable called roster does not
    // hide the namespace: before :: the language looks up just namespaces, types and templates.
    auto roster = roster::checkSheet(sheet, "r.xlsx", [&](const std::string& place) {
        return [&found, place](roster::Severity s, const std::string& message) {
            found.push_back({place, s == roster::Severity::Error ? "error" : "warning", message});
        };
    });
    if (out != nullptr)
        *out = roster;
    return found;
}

// One replacement in row 3 of goodSheet and the single problem it must raise. A default cell
// empties the column. The message is searched for as a part of the reported one. The name becomes
// part of the test's name, so it must be unique and made of letters, digits and underscores.
struct CellCase {
    const char* name;
    std::size_t column; // in row 3
    Cell cell;
    const char* place; // empty: no problem at all
    const char* message;
    bool warning = false;
};

class WorkbookCells : public testing::TestWithParam<CellCase> {};

TEST_P(WorkbookCells, AreCheckedByTypeThenByTheCsvRulesAtTheirCell) {
    const auto& c = GetParam();
    roster::Sheet sheet = goodSheet();
    setCell(sheet.rows[2], c.column, c.cell);
    roster::WorkbookRoster result;
    auto problems = problemsOf(sheet, &result);
    // Both rows stay in the result even when one has a problem, with ok telling whether the row
    // can be used. Row 2 was not touched and must remain good, so a problem in one row does not
    // spill over to another.
    ASSERT_EQ(result.rows.size(), 2u);
    EXPECT_TRUE(result.rows[0].ok);
    if (std::string(c.place).empty()) {
        EXPECT_TRUE(problems.empty()) << problems.front().place << ": " << problems.front().message;
        EXPECT_TRUE(result.rows[1].ok);
        return;
    }
    // Exactly one problem is wanted, so a bad cell must not also raise follow-up complaints. The
    // failure text may read problems[1]: it is evaluated when the count is not 1, and once the
    // empty case is handled there are at least two.
    ASSERT_EQ(problems.size(), 1u) << (problems.empty() ? "none" : problems[1].message);
    EXPECT_EQ(problems[0].place, c.place);
    EXPECT_EQ(problems[0].severity, c.warning ? "warning" : "error");
    EXPECT_NE(problems[0].message.find(c.message), std::string::npos) << problems[0].message;
}

// The checks go by type first: an identity number stored as a number is refused even if a formula
// made it, while a formula whose result is a text is accepted. A wrong check character is just a
// warning. For 11010519900101124 the weighted sum is 144, which leaves 1 when divided by 11 and
// calls for 0, so the final 1 in the table is wrong.
INSTANTIATE_TEST_SUITE_P(
    Table, WorkbookCells,
    testing::Values(
        CellCase{
            "id_as_number",
            1,
            {CellType::Number, "6.10113199411036E+17", {}},
            "r.xlsx:名单!B3",
            "身份证号码 in row 3 is stored as a number, 6.10113199411036E+17, and a number keeps only 15 or "
            "16 digits: the rest of this identity number is already lost. Format the column as text, then "
            "enter the numbers again or paste them from the original source"},
        CellCase{"id_formula_giving_number",
                 1,
                 {CellType::Number, "3.1e+17", "=B2*1"},
                 "r.xlsx:名单!B3",
                 "is stored as a number (the formula =B2*1), 3.1e+17"},
        CellCase{
            "id_formula_giving_text", 1, {CellType::Text, "31010419951018567X", "=\"3101\"&\"…\""}, "", ""},
        CellCase{
            "formula_without_readable_value",
            4,
            {CellType::Error, "", "=NA()"},
            "r.xlsx:名单!E3",
            "其他事项 in row 3 is the formula =NA(), whose value cannot be read from this file: an error "
            "such as #N/A"},
        CellCase{"score_as_text", 2, {CellType::Text, "79", {}}, "", ""},
        CellCase{"score_with_three_decimals",
                 2,
                 {CellType::Number, "59.125", {}},
                 "r.xlsx:名单!C3",
                 "笔试成绩 \"59.125\" is not a score such as 78 or 78.5"},
        CellCase{"score_empty", 2, {}, "r.xlsx:名单!C3", "笔试成绩 is empty: write the score, or 0"},
        CellCase{"flag_as_boolean",
                 3,
                 {CellType::Boolean, "TRUE", {}},
                 "r.xlsx:名单!D3",
                 "是否进面试 \"TRUE\" is neither 是 nor 否"},
        CellCase{"name_private_use",
                 0,
                 {CellType::Text, "李\uE000", {}},
                 "r.xlsx:名单!A3",
                 "姓名 \"李\uE000\" has \"\uE000\" (U+E000), which is no character the table can hold"},
        CellCase{"name_empty", 0, {}, "r.xlsx:名单!A3", "姓名 is empty"},
        CellCase{"id_lower_x",
                 1,
                 {CellType::Text, "31010419951018567x", {}},
                 "r.xlsx:名单 row 3",
                 "the final lower-case x was made X",
                 true},
        CellCase{"id_wrong_check_character",
                 1,
                 {CellType::Text, "110105199001011241", {}},
                 "r.xlsx:名单!B3",
                 "has a wrong check character",
                 true},
        CellCase{"value_without_heading",
                 6,
                 {CellType::Text, "备注", {}},
                 "r.xlsx:名单!G3",
                 "\"备注\" stands in a column without a heading"},
        CellCase{"remark_looks_like_formula", 4, {CellType::Text, "=1+1", {}}, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorkbookRoster, ColumnsStandInAnyOrderAndValuesLandAsGbk) {
    roster::Sheet sheet = goodSheet();
    for (auto& row : sheet.rows) { // 其他事项 first, then the others in their order
        // Moves each column one to the right and the last, 4, round to 0, in the header and the
        // data rows alike. The sort afterwards restores the order by column that the rows are
        // expected to have. If positions were used instead of headings, the remark would be read
        // as the name.
        for (auto& cell : row.cells)
            cell.column = (cell.column + 1) % 5;
        std::sort(row.cells.begin(), row.cells.end(), [](auto& a, auto& b) { return a.column < b.column; });
    }
    roster::WorkbookRoster result;
    EXPECT_TRUE(problemsOf(sheet, &result).empty());
    EXPECT_EQ(result.place, "r.xlsx:名单");
    ASSERT_EQ(result.rows.size(), 2u);
    // The second data row, sheet row 3, is checked field by field after the move. Texts are
    // converted to GBK, while the identity number is plain ASCII and the same in both encodings.
    // The score is kept as the text of the number cell, "0".
    const auto& a = result.rows[1].applicant;
    EXPECT_EQ(result.rows[1].row, 3);
    EXPECT_EQ(a.name, gbk("李四"));
    EXPECT_EQ(a.idNumber, "31010419951018567X");
    EXPECT_EQ(a.score, "0");
    EXPECT_EQ(a.interview, gbk("否"));
    EXPECT_EQ(a.remark, gbk("缺考"));
}

// Renaming two headings gives three findings: 成绩 is accepted as 笔试成绩 and noted, the second 姓名
// clashes with the first, and 是否进面试 is gone because its heading was overwritten. They are reported
// together and in this order, and no data row is checked, since the columns cannot be told.
TEST(WorkbookRoster, HeaderProblemsAreNamedAtTheHeaderRowAndNoRowIsRead) {
    roster::Sheet sheet = goodSheet();
    sheet.rows[0].cells[2].text = "成绩";
    sheet.rows[0].cells[3].text = "姓名";
    setCell(sheet.rows[0], 5, {CellType::Text, "", {}}); // an empty heading is no column
    roster::WorkbookRoster result;
    auto problems = problemsOf(sheet, &result);
    EXPECT_TRUE(result.rows.empty());
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& p : problems)
        got.emplace_back(p.place, p.message);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"r.xlsx:名单 row 1", "column \"成绩\" was read as 笔试成绩"},
                       {"r.xlsx:名单 row 1", "columns \"姓名\" and \"姓名\" both give 姓名: keep one"},
                       {"r.xlsx:名单 row 1", "no column 是否进面试"},
                   }));
    // A sheet without rows has no header to check. Calling at(0) makes the test fail with an
    // exception, instead of reading past the end, if no problem is reported.
    EXPECT_EQ(problemsOf(roster::Sheet{"空", {}}).at(0).message, "has no header row");
}

TEST(WorkbookImport, GoodSheetLandsAsExactGbkBytes) {
    TempDir dir;
    // 乗 is 81 5C ("\"), 億 is 83 7C ("|"); the score once a number cell, once a text cell.
    FixtureSheet sheet = textSheet("名单", {kHeader,
                                            {"乗億", "110105199001011232", "", "是", "=1+1"},
                                            {"李四", "31010419951018567X", "0", "否", "+86"}});
    // The score of row 2 is left blank in the text table and added here as a number at row 1,
    // column 2, counted from 0, which is C2. Row 3 gives its score as the text "0". Both must end
    // up as numbers in the table.
    sheet.cells.push_back({1, 2, 79.0, {}});
    writeXlsx(dir.file("r.xlsx"), {sheet});
    Outcome r = runImport(dir.file("r.xlsx"), dir.file("t.edb"));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("r.xlsx: .xlsx, sheet 名单"), std::string::npos) << r.err;
    // A machine with the package installed is also told where the menu's window reads its table.
    EXPECT_TRUE(
        r.out.starts_with("imported 2 applicants into " + dir.file("t.edb") +
                          "\nwindows of applicant-lookup that are open keep showing the old table until "
                          "they are closed and started again\n"))
        << r.out;
    // Compares the stored bytes, not converted text. The remarks =1+1 and +86 must arrive as plain
    // texts, neither computed nor refused, and the second bytes 5C and 7C of the two GBK
    // characters must not be taken for a backslash or a bar.
    EXPECT_EQ(readTableFile(dir.file("t.edb")),
              (std::vector<store::Record>{
                  {std::string("\x81\x5C\x83\x7C"), std::string("110105199001011232"), 79.0, gbk("是"),
                   std::string("=1+1")},
                  {gbk("李四"), std::string("31010419951018567X"), 0.0, gbk("否"), std::string("+86")}}));
}

TEST(WorkbookImport, NumericIdColumnNamesEveryDamagedCellAndWritesNothing) {
    TempDir dir;
    FixtureSheet sheet = textSheet("名单", {kHeader, {"张三"}, {"李四"}, {"王五"}});
    for (int r = 1; r <= 3; ++r) {
        // Doubles of this size lie 16 apart, so adding 1, 2 or 3 to 110105199001011232 rounds back
        // to the same value, which is just how numeric identity numbers lose their last digits.
        // The import must still name each cell by itself, and the total stays at three errors,
        // with none added for equal numbers.
        sheet.cells.push_back({r, 1, 110105199001011232.0 + r, {}});
        for (int c = 2; c < 5; ++c)
            sheet.cells.push_back({r, c, std::string(c == 2 ? "60" : c == 3 ? "否" : "无"), {}});
    }
    writeXlsx(dir.file("r.xlsx"), {sheet});
    Outcome r = runImport(dir.file("r.xlsx"), dir.file("t.edb"));
    EXPECT_EQ(r.code, 1);
    for (int row = 2; row <= 4; ++row) {
        std::string line = "r.xlsx:名单!B" + std::to_string(row) + ": error: 身份证号码 in row " +
                           std::to_string(row) + " is stored as a number";
        EXPECT_NE(r.err.find(line), std::string::npos) << line << " in\n" << r.err;
    }
    EXPECT_NE(r.err.find("3 rows, 3 errors, 0 warnings; nothing was written"), std::string::npos) << r.err;
    EXPECT_FALSE(store::platform::fileExists(dir.file("t.edb")));
}

// The import of `roster` fails naming `part` as damaged, and leaves no `table` behind.
void expectRefusedAsDamaged(const std::string& roster, const std::string& table, const std::string& part) {
    // The message names the roster without its folder, then the damaged part, then what to do.
    // Checking that the table does not exist is the half that matters for rows handed on before
    // the damage was noticed: a partly built table must not appear under the target name.
    Outcome r = runImport(roster, table);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(std::filesystem::path(roster).filename().string() + ": error: is damaged (" + part +
                         " does not match the checksum the file keeps for it): get the file again"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(store::platform::fileExists(table));
}

// A part is checked against its CRC-32 as it is read: a sheet's rows are handed on before its
// end shows the damage, and must then be dropped with the import; a part never read is checked
// all the same, and the first damaged part of the archive is the one named.
TEST(WorkbookImport, ADamagedPartRefusesTheWorkbookAndWritesNothing) {
    auto text = [](const char* ref, const char* s) {
        return std::string("<c r=\"") + ref + "\" t=\"inlineStr\"><is><t>" + s + "</t></is></c>";
    };
    // The texts are inline strings, so the sheet needs no shared strings and the roster lies in
    // one part. That keeps the damaged bytes in the part that each case names.
    const std::string rows = "<row r=\"1\">" + text("A1", "姓名") + text("B1", "身份证号码") +
                             text("C1", "笔试成绩") + text("D1", "是否进面试") + text("E1", "其他事项") +
                             "</row><row r=\"2\">" + text("A2", "张三") + text("B2", "110105199001011232") +
                             "<c r=\"C2\"><v>79</v></c>" + text("D2", "是") + text("E2", "无") + "</row>";
    auto parts = xlsxParts(rows, "");
    parts.push_back({"docProps/app.xml", "<Properties>intact</Properties>"});
    const std::string good = storedZip(parts);
    // Replacements have the same length as what they replace, 79 by 78 and intact by spoilt, so no
    // offset or size in the archive changes and the checksum alone disagrees. The sheet comes
    // before docProps/app.xml, which is added last, so with both spoilt the sheet is the one to be
    // named.
    const struct {
        const char* what;
        std::vector<std::pair<const char*, const char*>> spoilt; // stored: the bytes themselves change
        const char* part;
    } cases[] = {
        {"the sheet, well formed to its end", {{"<v>79</v>", "<v>78</v>"}}, "xl/worksheets/sheet1.xml"},
        {"a part no reader reads", {{"intact", "spoilt"}}, "docProps/app.xml"},
        {"both, the sheet listed first",
         {{"intact", "spoilt"}, {"<v>79</v>", "<v>78</v>"}},
         "xl/worksheets/sheet1.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string bytes = good;
        for (const auto& [from, to] : c.spoilt)
            bytes.replace(bytes.find(from), std::string_view(from).size(), to);
        writeBytes(dir.file("r.xlsx"), bytes);
        expectRefusedAsDamaged(dir.file("r.xlsx"), dir.file("t.edb"), c.part);
    }
    // The undamaged archive must import, or the refusals above could come from some other flaw in
    // the handmade parts.
    TempDir dir;
    writeBytes(dir.file("r.xlsx"), good);
    EXPECT_EQ(runImport(dir.file("r.xlsx"), dir.file("t.edb")).code, 0) << "the file before it was spoilt";
}

// The .ods rows of `csv` ("name,id,score,yes/no,remark" lines), a score a float cell.
std::string odsRows(const std::string& csv) {
    // The text goes into the markup as it is, so fields must hold no commas, angle brackets or
    // ampersands. Each line needs five fields with the last one not empty: getline yields no field
    // after a trailing comma, and f[4] would then lie outside the vector.
    auto text = [](const std::string& s) {
        return R"(<table:table-cell office:value-type="string"><text:p>)" + s +
               "</text:p></table:table-cell>";
    };
    std::string rows;
    std::istringstream lines(csv);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');)
            f.push_back(field);
        // A score made of digits and points becomes a float cell, and anything else a text cell.
        // This lets the heading line pass through the same code, as its third field 笔试成绩 is
        // written as text.
        bool number = f[2].find_first_not_of("0123456789.") == std::string::npos;
        rows += "<table:table-row>" + text(f[0]) + text(f[1]) +
                (number ? R"(<table:table-cell office:value-type="float" office:value=")" + f[2] +
                              R"("><text:p>)" + f[2] + "</text:p></table:table-cell>"
                        : text(f[2])) +
                text(f[3]) + text(f[4]) + "</table:table-row>";
    }
    return rows;
}

// Sets the packed size the part `name` of `zip` declares, in its own header and in the directory.
void setPackedSize(std::string& zip, const std::string& name, std::uint32_t packed) {
    // In a zip the name starts 30 bytes into the part's own header and 46 bytes into its directory
    // entry, and the packed size stands at offsets 18 and 20 of these. The first match of the name
    // must be the local header and the last one the directory entry, so the name must not occur
    // elsewhere in the archive's contents or as part of another name.
    for (std::size_t at : {zip.find(name) - 30 + 18, zip.rfind(name) - 46 + 20})
        for (int k = 0; k < 4; ++k)
            zip[at + static_cast<std::size_t>(k)] = static_cast<char>(packed >> (8 * k));
}

// content.xml of an .ods is checked against its CRC-32 as it is unpacked for its rows, the one
// time it is unpacked: rows well past the pipe's piece are handed on before its end shows the
// damage, and must then be dropped with the import. The other parts are checked all the same,
// and the first damaged part of the archive is the one named, as when all are checked first.
TEST(WorkbookImport, ADamagedOdsPartRefusesTheWorkbookAndWritesNothing) {
    // Three thousand rows make the content large enough for many rows to be handed on before the
    // end of the part is reached. The damage in the last rows is then found at a point where a
    // careless import would already have written most of the table.
    const std::string head = "姓名,身份证号码,笔试成绩,是否进面试,其他事项\n", rows = soundRows(3000);
    const std::string content =
        R"(<?xml version="1.0" encoding="UTF-8"?>)"
        R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
        R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
        R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet>)"
        R"(<table:table table:name="名单">)" +
        odsRows(head + rows) + "</table:table></office:spreadsheet></office:body></office:document-content>";
    // The order decides which part is named when two are spoilt: styles.xml stands before
    // content.xml and meta.xml after it. Changing the order changes the expected part in the last
    // two cases.
    const std::vector<std::pair<std::string, std::string>> parts = {
        {"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
        {"styles.xml", "<office:document-styles>styles intact</office:document-styles>"},
        {"content.xml", content},
        {"meta.xml", "<office:document-meta>meta intact</office:document-meta>"}};
    const std::string lastScore = R"(office:value="60"><text:p>60</text:p>)";
    // Searches from the end, so a score is changed at its last occurrence and the rows before it
    // stay as they were. The new text must be as long as the old one, because sizes and offsets in
    // the archive are not adjusted. A text that is not found makes replace throw.
    auto spoil = [](std::string& zip, const std::string& from, const std::string& to) {
        zip.replace(zip.rfind(from), from.size(), to); // stored: the bytes themselves change
    };
    const struct {
        const char* what;
        bool deflated;
        std::function<void(std::string&)> damage;
        const char* part;
    } cases[] = {
        {"content.xml, its last row well formed", false,
         [&](std::string& zip) { spoil(zip, lastScore, R"(office:value="61"><text:p>61</text:p>)"); },
         "content.xml"},
        {"content.xml cut short", true,
         [](std::string& zip) {
             // The present packed size is looked up and a tenth is taken off, so the compressed
             // data ends before the XML does. The directory must stay alive while part is used, as
             // the pointer leads into it. A failed assertion here leaves the lambda, not the test.
             auto directory = roster::zipDirectory(zip);
             ASSERT_TRUE(directory);
             const roster::ZipPart* part = roster::findPart(*directory, "content.xml");
             setPackedSize(zip, "content.xml", static_cast<std::uint32_t>(part->packed * 9 / 10));
         },
         "content.xml"},
        {"a part after content.xml no reader reads", false,
         [&](std::string& zip) { spoil(zip, "meta intact", "meta spoilt"); }, "meta.xml"},
        {"content.xml and a part after it", false,
         [&](std::string& zip) {
             spoil(zip, "meta intact", "meta spoilt");
             spoil(zip, lastScore, R"(office:value="61"><text:p>61</text:p>)");
         },
         "content.xml"},
        {"content.xml and a part before it", false,
         [&](std::string& zip) {
             spoil(zip, "styles intact", "styles spoilt");
             spoil(zip, lastScore, R"(office:value="61"><text:p>61</text:p>)");
         },
         "styles.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // Each case builds its own archive, stored or deflated, and imports it intact first. The
        // refusal that follows can then be put down to the damage, and not to the compression or
        // the handmade markup.
        std::string bytes = zipOf(parts, c.deflated);
        writeBytes(dir.file("intact.ods"), bytes);
        Outcome intact = runImport(dir.file("intact.ods"), dir.file("intact.edb"));
        ASSERT_EQ(intact.code, 0) << "before it was spoilt: " << intact.err;
        c.damage(bytes);
        writeBytes(dir.file("r.ods"), bytes);
        expectRefusedAsDamaged(dir.file("r.ods"), dir.file("t.edb"), c.part);
    }
}

// Row numbers in the message are those of the sheet, header included, so the first and third
// applicants are rows 2 and 4. The error stands at the first of them and lists both, which makes
// it one message per repeated number.
TEST(WorkbookImport, DuplicatesAreReportedWithTheSheetsRows) {
    TempDir dir;
    writeXlsx(dir.file("r.xlsx"), {textSheet("名单", {kHeader,
                                                      {"张三", "110105199001011232", "79", "是", "无"},
                                                      {"李四", "110105199001011240", "1", "否", "无"},
                                                      {"王五", "110105199001011232", "60", "否", "无"}})});
    Outcome r = runImport(dir.file("r.xlsx"), dir.file("t.edb"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(
        r.err.find("r.xlsx:名单 row 2: error: 身份证号码 110105199001011232 stands on several rows (2, 4)"),
        std::string::npos)
        << r.err;
}

TEST(WorkbookImport, SheetIsChosenAndOnlyForWorkbooks) {
    TempDir dir;
    writeXlsx(dir.file("r.xlsx"),
              {textSheet("说明", {{"请见第二页"}}),
               textSheet("名单", {kHeader, {"张三", "110105199001011232", "79", "是", "无"}})});
    writeBytes(dir.file("r.csv"), "姓名,身份证号码,笔试成绩,是否进面试,其他事项\n");
    // The same choice of sheet 2 is used for a workbook, where it finds the roster, and for a CSV,
    // where it makes no sense. The exit codes differ: 1 when the content of a file is refused, 2
    // when the command itself is wrong.
    roster::ImportOptions second, first;
    second.sheets = {"2"};
    EXPECT_EQ(runImport(dir.file("r.xlsx"), dir.file("t.edb"), second).code, 0);
    EXPECT_EQ(readTableFile(dir.file("t.edb")).size(), 1u);
    first.sheets = {"1"};
    Outcome chosen = runImport(dir.file("r.xlsx"), dir.file("u.edb"), first);
    EXPECT_EQ(chosen.code, 1) << "a sheet chosen is checked even when it holds no roster";
    EXPECT_NE(chosen.err.find("r.xlsx:说明 row 1: error: no column 姓名"), std::string::npos) << chosen.err;
    Outcome csv = runImport(dir.file("r.csv"), dir.file("u.edb"), second);
    EXPECT_EQ(csv.code, 2);
    EXPECT_NE(csv.err.find("--sheet chooses a sheet of a workbook"), std::string::npos) << csv.err;
}

TEST(WorkbookExport, TextsAreTextCellsScoresNumbersAndNothingIsAFormula) {
    TempDir dir;
    std::vector<store::Record> rows = applicants::seedRecords();
    // Adds a record that would expose wrong handling: a name whose GBK bytes include 5C and 7C,
    // and a remark that looks like a formula. It is placed last, so it is found at index 42 after
    // the header and the 41 seeded records.
    rows.push_back({std::string("\x81\x5C\x83\x7C"), std::string("110105199001011232"), 60.0, gbk("否"),
                    std::string("=1+1")});
    ASSERT_EQ(store::publishNewTable(dir.file("t.edb"), applicants::applicantFields(), rows),
              store::NewTableResult::Published);
    std::ostringstream err;
    ASSERT_EQ(roster::exportWorkbook(dir.file("t.edb"), dir.file("list.xlsx"), err), 0) << err.str();
    // The export leaves nothing but its result beside the table, so any temporary file must have
    // been renamed or removed.
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"t.edb", "list.xlsx"}));

    roster::Sheet s = read(dir.file("list.xlsx"));
    ASSERT_EQ(s.rows.size(), 43u);
    for (std::size_t c = 0; c < kHeader.size(); ++c)
        EXPECT_EQ(s.rows[0].at(c).text, kHeader[c]);
    for (std::size_t r = 1; r < s.rows.size(); ++r)
        for (std::size_t c = 0; c < 5; ++c) {
            SCOPED_TRACE(roster::cellName(c, s.rows[r].number));
            // The score in column 2 is the one number; the identity number has to be a text cell,
            // since a number would keep just 15 or 16 of its 18 digits.
            EXPECT_EQ(s.rows[r].at(c).type, c == 2 ? CellType::Number : CellType::Text);
            EXPECT_TRUE(s.rows[r].at(c).formula.empty());
        }
    EXPECT_EQ(s.rows[14].at(1).text, "31010419951018567X");
    EXPECT_EQ(s.rows[42].at(0).text, "乗億");
    EXPECT_EQ(s.rows[42].at(4).text, "=1+1");

    // Formats, widths and the frozen header are not part of what the reader returns, so they are
    // looked up in the written XML. The text format @ makes a spreadsheet keep a value typed into
    // such a cell as text, which matters when someone corrects an identity number by hand.
    std::string sheetXml = zipPart(dir.file("list.xlsx"), "xl/worksheets/sheet1.xml");
    std::string styles = zipPart(dir.file("list.xlsx"), "xl/styles.xml");
    EXPECT_EQ(sheetXml.find("<f>"), std::string::npos) << "no formula anywhere";
    EXPECT_NE(sheetXml.find("state=\"frozen\""), std::string::npos) << "header row frozen";
    EXPECT_NE(sheetXml.find("<col min=\"2\" max=\"2\" width=\"20"), std::string::npos) << sheetXml;
    EXPECT_NE(styles.find("formatCode=\"@\""), std::string::npos) << "text number format";
    EXPECT_NE(styles.find("<b/>"), std::string::npos) << "bold header";
}

// The export must use headings and cell types that the import accepts without repairs, and the
// values must survive both directions. The table's name is not ASCII, so the path is tried with
// such characters too.
TEST(WorkbookExport, ImportOfAnExportGivesTheSameTable) {
    TempDir dir;
    seedTable(dir.file("例子.edb"));
    std::ostringstream err;
    ASSERT_EQ(roster::exportWorkbook(dir.file("例子.edb"), dir.file("list.xlsx"), err), 0) << err.str();
    Outcome r = runImport(dir.file("list.xlsx"), dir.file("again.edb"));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readTableFile(dir.file("again.edb")), applicants::seedRecords());
}

// The writer keeps no cells in memory, so what it wrote is checked in the file: every number
// with digits enough to read back the same double, every text as it was (markup characters,
// blanks at its ends, a text that looks like a formula, one repeated), and a sheet taking
// exactly the rows a spreadsheet holds, the next one refused with the reason and nothing left.
TEST(XlsxWriter, KeepsEveryValueExactlyAndStopsAtTheLastRowOfASheet) {
    TempDir dir;
    // Values that need care: 0.1 + 0.2 takes 17 digits to be read back exactly
    // (0.30000000000000004), and -2.5e-300 needs an exponent. The text =1+1 comes twice, so a
    // repeated string is also covered.
    const std::vector<double> numbers = {0.1 + 0.2, 1.0 / 3, -2.5e-300, 123456789.123456789, 0, 60};
    const std::vector<std::string> texts = {"a<b>&\"c\"", " 前后有空格 ", "=1+1",
                                            "乗億",       "tab\there",    "=1+1"};
    {
        roster::XlsxWriter book(dir.file("v.xlsx"), "名单", {{"分", 10, true}, {"文", 10, false}});
        for (std::size_t i = 0; i < numbers.size(); ++i)
            ASSERT_TRUE(book.addRow({numbers[i], texts[i]})) << book.error();
        ASSERT_TRUE(book.commit()) << book.error();
    }
    roster::Sheet s = read(dir.file("v.xlsx"));
    ASSERT_EQ(s.rows.size(), numbers.size() + 1);
    EXPECT_EQ(s.rows[0].at(0).text, "分");
    std::string sheetXml = zipPart(dir.file("v.xlsx"), "xl/worksheets/sheet1.xml");
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.rows[i + 1].at(0).type, CellType::Number);
        EXPECT_EQ(s.rows[i + 1].at(1).text, texts[i]);
        // Looks for the raw number, because the reader gives at most 15 digits and would hide a
        // difference. Item i stands in row i + 2, below the header: the first is in A2. The search
        // also expects number cells to carry no attribute besides their reference.
        std::string cell = "<c r=\"A" + std::to_string(i + 2) + "\"><v>";
        auto at = sheetXml.find(cell);
        ASSERT_NE(at, std::string::npos);
        // strtod reads from just after the opening of the value and stops at the next tag, so the
        // comparison is between the written digits and the very same double, without a tolerance.
        EXPECT_EQ(std::strtod(sheetXml.c_str() + at + cell.size(), nullptr), numbers[i]);
    }
    EXPECT_EQ(sheetXml.find("<f>"), std::string::npos);

    {
        roster::XlsxWriter full(dir.file("full.xlsx"), "名单", {{"分", 10, true}});
        // The header takes row 1, so 1048575 rows of data fill the sheet to row 1048576. The next
        // addRow is refused, and commit then fails as well, so a caller that ignored the first
        // refusal cannot end up with a file that lacks rows.
        for (long r = 1; r < 1048576; ++r)
            ASSERT_TRUE(full.addRow({static_cast<double>(r)})) << r;
        EXPECT_FALSE(full.addRow({0.0}));
        EXPECT_NE(full.error().find("1,048,575 below the header"), std::string::npos) << full.error();
        EXPECT_FALSE(full.commit());
    }
    // Listed after the block has ended and the writer is gone, which is when an uncommitted file
    // has to be cleaned up: full.xlsx and any temporary file must have vanished, while the
    // committed v.xlsx stays.
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"v.xlsx"}));
}

roster::ExportOptions exportOptions(const std::string& table, const std::string& format,
                                    const std::string& output) {
    // Leaves the encoding and whatever else the options hold at their defaults; a test that needs
    // another value sets it on the result. An empty output stands for standard output.
    roster::ExportOptions o;
    o.table = table;
    o.format = format;
    o.output = output;
    return o;
}

TEST(ExportFile, FailedExportsLeaveTheTargetAndItsFolderAsTheyWere) {
    TempDir dir;
    std::vector<store::Record> rows = applicants::seedRecords();
    // Inserted after twenty good records, so it is record 21 when counted from 1. Its remark is
    // the single byte FF, which is not valid GBK, so the export fails after part of the output has
    // been produced, and not at the start.
    rows.insert(rows.begin() + 20,
                {gbk("坏"), std::string("110105199001011232"), 1.0, gbk("否"), std::string("\xFF")});
    ASSERT_EQ(store::publishNewTable(dir.file("t.edb"), applicants::applicantFields(), rows),
              store::NewTableResult::Published);
    writeBytes(dir.file("list.out"), "the previous export");
    const auto before = dir.entries();
    for (const char* format : {"xlsx", "csv"}) {
        SCOPED_TRACE(format);
        std::ostringstream err;
        // The target holds an earlier export, and both its bytes and the folder's list of names
        // must be unchanged afterwards. Output therefore cannot go straight into the target; it
        // has to replace it once it is complete.
        EXPECT_EQ(
            roster::exportAs(exportOptions(dir.file("t.edb"), format, dir.file("list.out")), stdout, err), 1);
        EXPECT_NE(err.str().find("record 21"), std::string::npos) << err.str();
        EXPECT_NE(err.str().find("nothing was written"), std::string::npos) << err.str();
        EXPECT_EQ(readBytes(dir.file("list.out")), "the previous export");
        EXPECT_EQ(dir.entries(), before);
    }
    std::ostringstream err;
    // An .xlsx is a binary archive and is not sent to standard output, so leaving out the output
    // name is an error of usage with code 2, unlike the failed exports with code 1.
    EXPECT_EQ(roster::exportAs(exportOptions(dir.file("t.edb"), "xlsx", ""), stdout, err), 2);
    EXPECT_NE(err.str().find("name it with -o FILE"), std::string::npos);

    // The table itself, by its name or through a link, is never the output.
    const std::string table = readBytes(dir.file("t.edb"));
    // The link has another name and another ending but leads to the table, so comparing path texts
    // would not be enough. Writing through it would overwrite the data being read.
    std::filesystem::create_symlink(dir.file("t.edb"), dir.file("link.csv"));
    for (const char* output : {"t.edb", "link.csv"}) {
        std::ostringstream e;
        EXPECT_EQ(roster::exportAs(exportOptions(dir.file("t.edb"), "csv", dir.file(output)), stdout, e), 2);
        EXPECT_NE(e.str().find("is the table being exported"), std::string::npos) << e.str();
    }
    EXPECT_TRUE(readBytes(dir.file("t.edb")) == table);
}

TEST(ExportFile, WritesTheWholeFileOrSaysWhyNot) {
    TempDir dir;
    seedTable(dir.file("t.edb"));
    std::ostringstream err;
    writeBytes(dir.file("list.csv"), "old");
    ASSERT_EQ(roster::exportAs(exportOptions(dir.file("t.edb"), "csv", dir.file("list.csv")), stdout, err), 0)
        << err.str();
    // Writes the same table straight to an open stream for comparison. It must be closed before
    // the bytes are read back, as the C library may still hold part of them in its buffer.
    std::FILE* direct = std::fopen(dir.file("direct.csv").c_str(), "wb");
    ASSERT_EQ(roster::exportTable(dir.file("t.edb"), "utf-8", direct, err), 0);
    std::fclose(direct);
    // A file carries the byte order mark that spreadsheet programs need to read UTF-8; standard
    // output does not, and the file imports to the same table.
    EXPECT_EQ(readBytes(dir.file("list.csv")), "\xEF\xBB\xBF" + readBytes(dir.file("direct.csv")));
    ASSERT_EQ(runImport(dir.file("list.csv"), dir.file("again.edb")).code, 0);
    EXPECT_EQ(readTableFile(dir.file("again.edb")), readTableFile(dir.file("t.edb")));
    // A byte order mark belongs to UTF-8 output; in front of GBK text its three bytes would become
    // part of the first heading.
    auto gbkOptions = exportOptions(dir.file("t.edb"), "csv", dir.file("gbk.csv"));
    gbkOptions.encoding = "gbk";
    ASSERT_EQ(roster::exportAs(gbkOptions, stdout, err), 0) << err.str();
    EXPECT_FALSE(readBytes(dir.file("gbk.csv")).starts_with("\xEF\xBB\xBF"));

    struct Case {
        std::string output, reason;
        // Set where the refusal depends on folder permissions. Root may write despite them, so
        // such a case has to run as another user to mean anything.
        bool unprivileged;
    } cases[] = {
        {dir.file("no/such/folder/list.xlsx"), "No such file or directory", false},
        {dir.path() + "/", "names a folder, not a file", false},
        {dir.file("locked/list.xlsx"), "Permission denied", true},
    };
    std::filesystem::create_directory(dir.file("locked"));
    // The owner may read and enter the folder but not write, and others may just enter it. The
    // entry right lets the unprivileged run reach the folder, so the failure comes from creating a
    // file in it.
    std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_exec |
                                                         std::filesystem::perms::others_exec);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        // Returns 0 when the export failed with code 1 and gave the expected reason, so that a
        // direct run and an unprivileged one can be compared with the same value. On a mismatch it
        // prints the message itself, because the number alone would not show what was said.
        auto run = [&] {
            std::ostringstream e;
            int code = roster::exportAs(exportOptions(dir.file("t.edb"), "xlsx", c.output), stdout, e);
            bool said = e.str().find(c.reason) != std::string::npos;
            if (!said)
                std::fprintf(stderr, "%s", e.str().c_str());
            return code == 1 && said ? 0 : 1;
        };
        EXPECT_EQ(c.unprivileged ? runUnprivileged(run) : run(), 0);
    }
    // Nothing may be left in the locked folder, not even a temporary file.
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("locked")));
}

// Sheets as offices keep them, imported by the real tool in Chinese and in English: each
// certain repair is made and noted at its row, and a numeric identity number is still refused
// at its cell, in words a clerk knows.
struct ClerkSheet {
    const char* name;
    // A function instead of a finished sheet: the sheet is built when the test runs, once per
    // locale.
    std::function<FixtureSheet()> sheet;
    std::vector<std::string> options;
    int imported; // applicants in the table; -1: refused, nothing written
    // Pieces that must all appear somewhere in the tool's output and error text together. Their
    // order and the stream they come from are not checked.
    std::vector<const char*> english, chinese;
};

const std::vector<std::string> kZhang = {"张三", "110105199001011232", "79", "是", "无"};
const std::vector<std::string> kLi = {"李四", "31010419951018567X", "0", "否", "缺考"};

FixtureSheet numericIdSheet() {
    FixtureSheet sheet = textSheet("名单", {kHeader, {"张三", "", "79", "是", "无"}});
    // Row 1, column 1, counted from 0, is B2, the place the text table leaves empty. The value is
    // a double, so the file holds a number cell, as when an identity number is typed into an
    // unformatted column.
    sheet.cells.push_back({1, 1, 110105199001011232.0, {}});
    return sheet;
}

class ClerkWorkbook : public testing::TestWithParam<ClerkSheet> {};

TEST_P(ClerkWorkbook, RepairsAreNotedAndRefusalsSayWhatToDoInTheClerksLanguage) {
    // The messages can be compared just if the system has the locales; without them the test stops
    // here, instead of reporting each missing translation.
    ASSERT_TRUE(localesThere());
    const auto& c = GetParam();
    for (const char* locale : kLocales) {
        SCOPED_TRACE(locale);
        // The tool runs as a separate process with a temporary folder of its own, apart from the
        // one that holds the roster and the table. Both are new for each locale, so the second
        // import does not meet the table made by the first.
        TempDir dir, tmp;
        writeXlsx(dir.file("r.xlsx"), {c.sheet()});
        std::vector<std::string> args = {"import", dir.file("r.xlsx"), "--table", dir.file("t.edb")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Outcome r = runTool(APPLICANT_TABLE, args, locale, tmp.path());
        EXPECT_EQ(r.code, c.imported < 0 ? 1 : 0) << r.err;
        if (c.imported < 0)
            EXPECT_FALSE(store::platform::fileExists(dir.file("t.edb")));
        else
            EXPECT_EQ(readTableFile(dir.file("t.edb")).size(), static_cast<std::size_t>(c.imported));
        // The choice follows the locale's name: one that begins with zh takes the Chinese pieces,
        // any other the English ones.
        for (const char* text : std::string(locale).starts_with("zh") ? c.chinese : c.english)
            EXPECT_NE((r.err + r.out).find(text), std::string::npos) << text << " not in\n" << r.err << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClerkWorkbook,
    testing::Values(
        ClerkSheet{
            "title_row",
            [] {
                // The title fills one cell above the real header. The header is therefore found in
                // row 2, the title is noted at row 1, and one applicant is imported.
                return textSheet("名单", {{"2026年笔试成绩"}, kHeader, kZhang});
            },
            {},
            1,
            {"r.xlsx:名单 row 1: ", "the row above the header was skipped (\"2026年笔试成绩\")",
             "1 row above the header skipped"},
            {"r.xlsx:名单 第 1 行: ", "表头上方的 1 行不是名单内容，已跳过（第一行是“2026年笔试成绩”）"}},
        ClerkSheet{"serial_number_column",
                   [] {
                       // The last row has just the serial number 2, in a column the table does not
                       // use. It counts as a row without an applicant and is skipped with a note,
                       // not refused for its empty name, so one applicant is imported.
                       return textSheet("名单",
                                        {{"序号", "姓名", "身份证号码", "笔试成绩", "是否进面试", "其他事项"},
                                         {"1", "张三", "110105199001011232", "79", "是", "无"},
                                         {"2"}});
                   },
                   {},
                   1,
                   {"r.xlsx:名单 row 1: ", "columns that are not in the table were ignored: \"序号\"",
                    "r.xlsx:名单 row 3: ", "only in ignored ones, and was skipped"},
                   {"r.xlsx:名单 第 1 行: ", "这些列不在成绩表里，已忽略：“序号”",
                    "r.xlsx:名单 第 3 行: ", "只有已忽略的列有），已跳过"}},
        ClerkSheet{"header_word",
                   [] {
                       return textSheet("名单",
                                        {{"姓名", "身份证号", "笔试成绩", "是否进面试", "其他事项"}, kZhang});
                   },
                   {},
                   1,
                   {"column \"身份证号\" was read as 身份证号码"},
                   {"列名“身份证号”已按 身份证号码 读入"}},
        ClerkSheet{
            "lower_case_x",
            [] {
                // Without options the small x is repaired: the message shows the number as it was
                // stored, with X, and the row is imported.
                return textSheet("名单", {kHeader, {"李四", "31010419951018567x", "0", "否", "缺考"}});
            },
            {},
            1,
            {"r.xlsx:名单 row 2: ", "身份证号码 \"31010419951018567X\": the final lower-case x was made X"},
            {"r.xlsx:名单 第 2 行: ", "身份证号码“31010419951018567X”：末尾的小写 x 已改为大写 X"}},
        ClerkSheet{"lower_case_x_strict",
                   [] {
                       // The same sheet as in the case before, but --strict turns the repair into
                       // an error: nothing is imported, and the message describes what stands in
                       // the cell.
                       return textSheet("名单", {kHeader, {"李四", "31010419951018567x", "0", "否", "缺考"}});
                   },
                   {"--strict"},
                   -1,
                   {"r.xlsx:名单 row 2: error: ", "ends in a lower-case x"},
                   {"r.xlsx:名单 第 2 行: 错误: ", "末尾是小写 x"}},
        ClerkSheet{
            "blanks_around_a_value",
            [] {
                // The name has a full-width space (U+3000) before it and an ordinary one behind
                // it. Both are removed, which a trim of ASCII blanks alone would not do, and the
                // message quotes the cleaned name.
                return textSheet("名单", {kHeader, {"\u3000张三 ", "110105199001011232", "79", "是", "无"}});
            },
            {},
            1,
            {"blanks (spaces, full-width spaces or tabs) around 姓名 \"张三\" were removed"},
            {"已去掉 姓名“张三”前后的空格"}},
        ClerkSheet{"empty_row",
                   [] {
                       // The middle row holds an ordinary space, an empty text and a full-width
                       // space. A row made of blanks counts as empty, so it is skipped with a note
                       // and the applicants on either side are both imported.
                       return textSheet("名单", {kHeader, kZhang, {" ", "", "\u3000"}, kLi});
                   },
                   {},
                   2,
                   {"r.xlsx:名单 row 3: ", "the row is empty and was skipped", "1 empty row skipped"},
                   {"r.xlsx:名单 第 3 行: ", "这是空行，已跳过", "跳过 1 个空行"}},
        ClerkSheet{
            "numeric_id_cell",
            numericIdSheet,
            {},
            -1,
            {"r.xlsx:名单!B2: error: 身份证号码 in row 2 is stored as a number", "Format the column as text"},
            {"r.xlsx:名单!B2: 错误: 第 2 行的身份证号码存成了数字",
             "后面的数字已经丢了。请把这一列的单元格格式设为“文本”，再重新输入这些号码"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
