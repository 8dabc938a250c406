#include "roster/export_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>

#include <sys/stat.h>
#include <unistd.h>

#include "applicants/applicant_table.h"
#include "i18n/i18n.h"
#include "intake/atomic_file.h"
#include "intake/report.h"
#include "intake/table_access.h"
#include "intake/xlsx_writer.h"
#include "roster/commands.h"
#include "text/gb18030.h"
#include "text/gbk.h"

namespace roster {
namespace {

// Wide enough for the widest value a field holds (its width in GBK bytes is its width on
// screen: a Chinese character takes two columns) and for its heading; numbers need less.
std::vector<XlsxColumn> columnsOf(const std::vector<store::FieldSpec>& fields) {
    std::vector<XlsxColumn> columns;
    for (const auto& f : fields) {
        bool numeric = f.typeCode == store::kNumericType;
        auto width =
            static_cast<double>(numeric ? f.name.size() : std::max<std::size_t>(f.name.size(), f.maxLength));
        columns.push_back({text::gbkToUtf8Lenient(f.name), width + 2, numeric});
    }
    return columns;
}

// Where each applicant field stands in the table, found by name.
std::vector<std::size_t> positionsOf(const std::vector<store::FieldSpec>& wanted,
                                     const std::vector<store::FieldSpec>& table) {
    std::vector<std::size_t> positions;
    for (const auto& w : wanted) {
        auto it = std::find_if(table.begin(), table.end(), [&](const auto& f) { return f.name == w.name; });
        positions.push_back(static_cast<std::size_t>(it - table.begin()));
    }
    return positions;
}

// One record's values for the sheet; false when a text is not GBK (it could not be shown).
bool toRow(const store::Record& record, const std::vector<std::size_t>& positions,
           std::vector<XlsxValue>& row) {
    row.clear();
    for (std::size_t p : positions) {
        const store::FieldValue& v = record.at(p);
        if (const auto* number = std::get_if<double>(&v)) {
            row.emplace_back(*number);
            continue;
        }
        auto utf8 = text::gb18030ToUtf8(std::get<std::string>(v));
        if (!utf8)
            return false;
        row.emplace_back(std::move(*utf8));
    }
    return true;
}

// Who may read the table: an export of it is to be no more readable. A table that cannot be
// looked at (it is then not exported either) gives a file only its writer may read.
store::platform::FileOwner readersOf(const std::string& table) {
    struct stat st {};
    if (::stat(table.c_str(), &st) != 0)
        return {0600, static_cast<unsigned>(::geteuid()), static_cast<unsigned>(::getegid())};
    return {st.st_mode, st.st_uid, st.st_gid};
}

int csvToFile(const ExportOptions& o, std::ostream& err) {
    AtomicFile file(o.output);
    file.readableAs(readersOf(o.table));
    std::FILE* out = file.ready() ? std::fopen(file.scratchPath().c_str(), "wb") : nullptr;
    std::string problem =
        file.ready()
            ? (out == nullptr ? fill(_("cannot be created: {reason}"), {{"reason", std::strerror(errno)}})
                              : "")
            : file.error();
    if (out != nullptr) {
        // A file is for people and their spreadsheet programs, which take UTF-8 for the local
        // code page unless it starts with a byte order mark; GBK has none. Standard output stays
        // exact for programs.
        if (o.encoding == "utf-8")
            std::fputs("\xEF\xBB\xBF", out);
        int code = exportTable(o.table, o.encoding, out, err, CsvFor::Spreadsheets);
        bool writeFailed = std::ferror(out) != 0;
        int writeErrno = errno;
        if (std::fclose(out) != 0 || writeFailed)
            problem = fill(_("cannot be written: {reason}"),
                           {{"reason", std::strerror(writeFailed ? writeErrno : errno)}});
        else if (code != 0)
            problem = _("not written, as the export failed");
        else if (!file.commit())
            problem = file.error();
    }
    if (!problem.empty()) {
        err << errorLine(o.output, fill(_("{problem}; nothing was written"), {{"problem", problem}}));
        return 1;
    }
    return 0;
}

} // namespace

int exportWorkbook(const std::string& table, const std::string& path, std::ostream& err) {
    store::RecordStore store;
    if (!openForReading(store, table, err))
        return 1;
    const auto fields = applicants::applicantFields();
    const auto positions = positionsOf(fields, store.fields());
    XlsxWriter book(path, "名单", columnsOf(fields));
    book.readableAs(readersOf(table));
    std::string problem;
    std::vector<XlsxValue> row;
    bool readable = store.forEachRecord([&](std::int64_t recno, const store::Record* r) {
        if (!problem.empty())
            return;
        if (r == nullptr || !toRow(*r, positions, row))
            problem = errorLine(table, fill(r == nullptr ? _("record {record} is damaged")
                                                         : _("record {record} holds text that is not GBK"),
                                            {{"record", std::to_string(recno)}}));
        else if (!book.addRow(row))
            problem = errorLine(path, book.error());
    });
    if (problem.empty() && !readable)
        problem = errorLine(table, _("could not be read to the end"));
    if (problem.empty() && !book.commit())
        problem = errorLine(path, book.error());
    if (!problem.empty()) {
        problem.pop_back(); // the line's end, after which the outcome follows
        err << problem << fill(_("; nothing was written to {file}"), {{"file", path}}) << "\n";
        return 1;
    }
    return 0;
}

// Whether both paths name one file (also through a link), which an export must never replace.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

int exportAs(const ExportOptions& o, std::FILE* out, std::ostream& err) {
    if (!o.output.empty() && sameFile(o.output, o.table)) {
        err << errorLine(o.output, _("is the table being exported; name another file with -o"));
        return 2;
    }
    if (o.format == "xlsx") {
        if (o.output.empty()) {
            err << label(Severity::Error) << ": " << _("--format xlsx writes a file: name it with -o FILE")
                << "\n";
            return 2;
        }
        return exportWorkbook(o.table, o.output, err);
    }
    return o.output.empty() ? exportTable(o.table, o.encoding, out, err) : csvToFile(o, err);
}

} // namespace roster
