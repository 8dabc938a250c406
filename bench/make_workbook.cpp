// Writes the rows that bench/make_roster.sh prints as a one-sheet workbook, .xlsx or .ods by
// the name's ending: the header and ROWS applicants, each row compressed into the file as it
// is made, so that a full sheet (1,048,575 rows below the header) takes no more memory than
// a small one. The .xlsx is written by the tool's own workbook writer (texts in the shared
// strings, numbers as number cells); the .ods as Calc writes one (texts and numbers typed as
// such, the mimetype first and uncompressed).
// With COLUMNS (an .xlsx only; at most 16), the sheet has that many columns: after the five
// fields, columns an office keeps beside them (序号, 性别, 报考职位, ...), which the import ignores.
// Usage: make_workbook ROWS FILE.xlsx|FILE.ods [COLUMNS]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "intake/xlsx_writer.h"

namespace {

struct Applicant {
    std::string id;
    double score;
    const char* invited;
};

// Row i of make_roster.sh: a number with a valid check character, a score, 是 or 否.
Applicant applicant(long i) {
    char id[40];
    std::snprintf(id, sizeof id, "110105%08ld%03ld", 19900101 + i / 1000, i % 1000);
    static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    int sum = 0;
    for (int k = 0; k < 17; ++k)
        sum += (id[k] - '0') * weights[k];
    id[17] = "10X98765432"[sum % 11];
    id[18] = '\0';
    return {id, static_cast<double>(i % 101), i % 3 != 0 ? "否" : "是"};
}

const std::vector<std::string> kHeadings = {"姓名", "身份证号码", "笔试成绩", "是否进面试", "其他事项"};

// Columns an office keeps beside the roster's fields, and what row i holds in each.
const std::vector<std::string> kOtherHeadings = {"序号",     "性别",     "民族",    "报考职位",
                                                 "职位代码", "准考证号", "考场",    "座位号",
                                                 "毕业院校", "学历",     "联系电话"};

roster::XlsxValue otherValue(std::size_t column, long i) {
    switch (column) {
    case 0:
        return static_cast<double>(i + 1);
    case 1:
        return std::string(i % 2 == 0 ? "男" : "女");
    case 5:
        return "2026" + std::to_string(10000000 + i);
    case 7:
        return static_cast<double>(i % 30 + 1);
    case 10:
        return "138" + std::to_string(10000000 + i % 90000000);
    default:
        return kOtherHeadings[column] + std::to_string(i % 7);
    }
}

bool writeXlsx(long rows, const std::string& path, std::size_t width, std::string& error) {
    std::vector<roster::XlsxColumn> columns;
    for (const auto& h : kHeadings)
        columns.push_back({h, 12, h == "笔试成绩"});
    for (std::size_t c = 0; columns.size() < width; ++c)
        columns.push_back({kOtherHeadings[c], 12, c == 0 || c == 7});
    roster::XlsxWriter book(path, "名单", columns);
    for (long i = 0; i < rows; ++i) {
        Applicant a = applicant(i);
        std::vector<roster::XlsxValue> values = {std::string("张三"), a.id, a.score, std::string(a.invited),
                                                 std::string("无")};
        for (std::size_t c = 0; values.size() < width; ++c)
            values.push_back(otherValue(c, i));
        if (!book.addRow(values))
            break;
    }
    bool ok = book.commit();
    error = book.error();
    return ok;
}

std::string textCell(const std::string& text) {
    return "<table:table-cell office:value-type=\"string\"><text:p>" + text + "</text:p></table:table-cell>";
}

bool writeOds(long rows, const std::string& path, std::string& error) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    roster::ZipWriter zip(out);
    std::string part = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
                       "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                       "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                       "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\">"
                       "<office:body><office:spreadsheet><table:table table:name=\"名单\"><table:table-row>";
    for (const auto& h : kHeadings)
        part += textCell(h);
    part += "</table:table-row>";
    bool ok =
        zip.store("mimetype", "application/vnd.oasis.opendocument.spreadsheet") && zip.begin("content.xml");
    for (long i = 0; ok && i < rows; ++i) {
        Applicant a = applicant(i);
        std::string score = std::to_string(static_cast<int>(a.score));
        part += "<table:table-row>" + textCell("张三") + textCell(a.id) +
                "<table:table-cell office:value-type=\"float\" office:value=\"" + score + "\"><text:p>" +
                score + "</text:p></table:table-cell>" + textCell(a.invited) + textCell("无") +
                "</table:table-row>";
        if (part.size() > 64 * 1024)
            ok = zip.write(part), part.clear();
    }
    part += "</table:table></office:spreadsheet></office:body></office:document-content>";
    ok = ok && zip.write(part) && zip.end() && zip.begin("META-INF/manifest.xml") &&
         zip.write(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><manifest:manifest "
             "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.3\">"
             "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.3\" "
             "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
             "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
             "</manifest:manifest>") &&
         zip.end() && zip.finish();
    if (std::fclose(out) != 0 || !ok)
        error = std::strerror(zip.osError() != 0 ? zip.osError() : errno);
    return error.empty();
}

} // namespace

int main(int argc, char** argv) {
    std::string path = argc >= 3 ? argv[2] : "";
    bool ods = path.ends_with(".ods");
    std::size_t width = argc == 4 ? std::strtoul(argv[3], nullptr, 10) : kHeadings.size();
    if (argc < 3 || argc > 4 || (!ods && !path.ends_with(".xlsx")) || (ods && argc == 4) ||
        width < kHeadings.size() || width > kHeadings.size() + kOtherHeadings.size()) {
        std::fprintf(stderr, "usage: make_workbook ROWS FILE.xlsx|FILE.ods [COLUMNS, 5 to 16, .xlsx only]\n");
        return 2;
    }
    long rows = std::strtol(argv[1], nullptr, 10);
    std::string error;
    if (!(ods ? writeOds(rows, path, error) : writeXlsx(rows, path, width, error))) {
        std::fprintf(stderr, "make_workbook: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    return 0;
}
