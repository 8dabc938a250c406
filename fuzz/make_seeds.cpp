// Writes the fuzzers' starting corpora into DIR/<target>/: known GBK texts, seed numbers with
// and without blanks, good and cut table files, and rosters: CSV and tab-separated text, and a
// small sheet as .xlsx (written by libxlsxwriter, and stored by hand), .ods and the start of
// an .xls (an OLE2 header).

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <xlsxwriter.h>

#include "applicants/applicant_table.h"
#include "tests/support/lookalike_fixtures.h"
#include "tests/support/stored_zip.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& dir, const std::vector<std::string>& inputs) {
    fs::create_directories(dir);
    for (std::size_t i = 0; i < inputs.size(); ++i)
        write(dir / ("seed-" + std::to_string(i)), inputs[i]);
}

const std::vector<std::vector<std::string>> kSheet = {
    {"2026年笔试成绩", "", "", "", ""},
    {"姓名", "身份证号码", "笔试成绩", "是否进面试", "其他事项"},
    {"张三", "110105199001011232", "79", "是", "无"},
    {"李四", "31010419951018567x", "81.5", "否", ""}};

std::vector<std::string> csvSeeds() {
    std::string csv, tabs;
    for (const auto& row : kSheet)
        for (std::size_t c = 0; c < row.size(); ++c) {
            csv += row[c] + (c + 1 < row.size() ? "," : "\r\n");
            tabs += row[c] + (c + 1 < row.size() ? "\t" : "\n");
        }
    return {csv, tabs, "\xEF\xBB\xBF\"a,\"\"b\"\"\",\"c\nd\"\n", "\"unclosed,x\n1,2\n"};
}

std::string xlsxByLibrary(const fs::path& scratch) {
    fs::path file = scratch / "seed.xlsx";
    lxw_workbook* book = workbook_new(file.c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(book, "名单");
    for (std::size_t r = 0; r < kSheet.size(); ++r)
        for (std::size_t c = 0; c < kSheet[r].size(); ++c)
            worksheet_write_string(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                                   kSheet[r][c].c_str(), nullptr);
    worksheet_write_number(sheet, 4, 2, 79, nullptr);
    worksheet_write_boolean(sheet, 4, 3, 1, nullptr);
    worksheet_write_formula_num(sheet, 4, 4, "=C5+1", nullptr, 80);
    workbook_close(book);
    return readAll(file);
}

// The sheet's rows as XML: each row a `row` element, each value between `open` and `close`.
std::string cellsXml(const std::string& row, const std::string& open, const std::string& close) {
    std::string xml;
    for (const auto& values : kSheet) {
        xml += "<" + row + ">";
        for (const auto& value : values)
            xml += open + value + close;
        xml += "</" + row + ">";
    }
    return xml;
}

// The sheet's texts as a shared string table and cells that refer to it by number, as a
// spreadsheet program saves them.
std::pair<std::string, std::string> sharedStrings() {
    std::string strings, sheet;
    int n = 0;
    for (const auto& values : kSheet) {
        sheet += "<row>";
        for (const auto& value : values) {
            strings += "<si><t>" + value + "</t></si>";
            sheet += R"(<c t="s"><v>)" + std::to_string(n++) + "</v></c>";
        }
        sheet += "</row>";
    }
    return {strings, sheet};
}

std::string xlsxByHand() {
    auto [strings, cells] = sharedStrings();
    return testing_support::storedZip(testing_support::xlsxParts(cells, strings));
}

std::string ods() {
    return testing_support::storedZip(
        {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
         {"content.xml",
          R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
          R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
          R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.3">)"
          R"(<office:body><office:spreadsheet><table:table table:name="名单">)" +
              cellsXml("table:table-row", R"(<table:table-cell office:value-type="string"><text:p>)",
                       "</text:p></table:table-cell>") +
              "</table:table></office:spreadsheet></office:body></office:document-content>"}});
}

// The header of an OLE2 compound file, as every .xls starts, with a sector of FAT after it.
std::string ole2Start() {
    std::string header("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    header.resize(512, '\0');
    header[0x1A] = 0x3E; // minor and major version: 3
    header[0x1C] = '\xFE';
    header[0x1D] = '\xFF'; // little-endian
    header[0x1E] = 9;      // sectors of 512 bytes
    header[0x20] = 6;      // mini sectors of 64 bytes
    return header + std::string(512, '\xFF');
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    fs::path root = argv[1];
    writeAll(root / "fuzz_gbk", {"\xD5\xC5\xC8\xFD",
                                 "\xA1\xA1"
                                 "123\xA1\xA1",
                                 "\xB0\xA1\xA1", "\x81\x5C\x83\x7C", "\xFF\x80\xAA\xA1", " \t", "z\0h\0"});
    std::vector<std::string> queries;
    for (const auto& seed : applicants::seedApplicants()) {
        const auto& id = seed.idNumber;
        queries.push_back(id);
        queries.push_back(" \xA1\xA1" + id + "\t");
    }
    queries.push_back("31010419951018567x");
    writeAll(root / "fuzz_lookup", queries);

    fs::path scratch = root / "scratch";
    fs::create_directories(scratch);
    store::RecordStore table;
    if (!applicants::createAndSeedTable(table, (scratch / applicants::kTableFile).string()))
        return 1;
    table.closeTable();
    std::string good = readAll(scratch / applicants::kTableFile);
    fs::remove_all(scratch);
    writeAll(root / "fuzz_table_file", {good, good.substr(0, 4096), good.substr(0, 100), "SQLite format 3"});

    writeAll(root / "fuzz_csv", csvSeeds());
    fs::create_directories(scratch);
    writeAll(root / "fuzz_xlsx", {xlsxByLibrary(scratch), xlsxByHand()});
    fs::remove_all(scratch);
    writeAll(root / "fuzz_ods", {ods()});
    writeAll(root / "fuzz_xls", {ole2Start()});
    writeAll(root / "fuzz_html",
             {testing_support::htmlTable(),
              "<table><tr><td rowspan=2>a<td colspan=3>b<tr><td><table><td>c</table></table>"});
    writeAll(root / "fuzz_xml_spreadsheet", {testing_support::xmlSpreadsheet2003()});
    // Two bytes of chunk size and workers, then the inside of a sheet's <sheetData>.
    std::string numbered, following;
    for (int i = 1; i <= 30; ++i) {
        numbered += "<row r=\"" + std::to_string(i) + "\"><c r=\"A" + std::to_string(i) + "\" t=\"s\"><v>" +
                    std::to_string(i % 2) + "</v></c><c r=\"B" + std::to_string(i) + "\"><v>" +
                    std::to_string(i * 7) + ".5</v></c></row>\n";
        following += "<row><c t=\"inlineStr\"><is><t>名单" + std::to_string(i) +
                     "</t></is></c><c t=\"b\"><v>1</v></c>"
                     "<c t=\"str\"><f>A1&amp;B1</f><v>x</v></c></row>";
    }
    writeAll(root / "fuzz_xml_chunks",
             {std::string("\x07\x01") + numbered, std::string("\x1F\x02") + following,
              std::string("\x03\x00<!-- </row> -->") + numbered + "<row><c></row>"});
    return 0;
}
