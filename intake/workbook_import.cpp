#include "intake/workbook_import.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "i18n/i18n.h"
#include "i18n/printable.h"
#include "intake/repairs.h"
#include "intake/report.h"
#include "sheets/bounds.h"
#include "sheets/workbook_reader.h"
#include "text/gbk.h"

namespace roster {
namespace say {
std::string sheet(const std::string& roster, const char* kind, const std::string& name, std::size_t rows) {
    return roster + ": " +
           fill(n_("{kind}, sheet {sheet}: {rows} row", "{kind}, sheet {sheet}: {rows} rows",
                   static_cast<unsigned long>(rows)),
                {{"kind", kind}, {"sheet", printable(name)}, {"rows", std::to_string(rows)}}) +
           "\n";
}
std::string hidden(const std::string& roster, const std::string& name) {
    return roster + ": " +
           fill(_("sheet {sheet} is hidden and was not read; to read it, show it in the spreadsheet program "
                  "or name it: --sheet {sheet}"),
                {{"sheet", printable(name)}}) +
           "\n";
}
std::string noRoster(const std::string& roster, const std::string& name) {
    return roster + ": " +
           fill(_("sheet {sheet} holds no roster (no header row naming the fields) and was skipped"),
                {{"sheet", printable(name)}}) +
           "\n";
}
std::string xlsNote(const std::string& roster) {
    return roster + ": " +
           _("the values of formula cells cannot be read from a .xls file, and the format keeps no checksum "
             "that would show damage; the same workbook saved as .xlsx has neither problem") +
           "\n";
}
const char* notAWorkbook() {
    return _("looks like a zip file but is no workbook this tool reads (.xlsx, .xlsm, .ods); save the sheet "
             "as .xlsx or CSV and import that");
}
const char* allHidden() {
    return _("has no sheet that is not hidden: show the sheet that holds the roster in the spreadsheet "
             "program, or name it with --sheet");
}
} // namespace say

bool holdsRoster(const Sheet& sheet) {
    Rows top;
    for (std::size_t r = 0; r < sheet.rows.size() && r < kHeaderSearchRows; ++r) {
        std::vector<std::string> cells;
        for (const Cell& cell : sheet.rows[r].cells) {
            cells.resize(std::max(cells.size(), cell.column + 1));
            cells[cell.column] = text::utf8ToGbk(cell.text).value_or("");
        }
        top.push_back(std::move(cells));
    }
    return hasHeaderRow(top);
}

namespace {

// The sheets to check, in file order: every one chosen; without a choice, the visible ones that
// hold a roster, the others named as skipped (or the first one alone when none does, so that
// its problems are told), and the hidden ones named as not read.
std::vector<const Sheet*> sheetsToCheck(const ImportOptions& o, const std::vector<Sheet>& sheets,
                                        intake::ProblemSink& sink) {
    std::vector<const Sheet*> chosen, rosters;
    for (const auto& s : sheets) {
        if (s.chosen)
            chosen.push_back(&s);
        if (s.chosen && holdsRoster(s))
            rosters.push_back(&s);
        if (s.hidden && !s.chosen && o.sheets.empty())
            sink.notice(say::hidden(o.roster, s.name));
    }
    if (!o.sheets.empty() || chosen.empty())
        return chosen;
    if (rosters.empty())
        return {chosen.front()};
    for (const Sheet* s : chosen)
        if (!holdsRoster(*s))
            sink.notice(say::noRoster(o.roster, s->name));
    return rosters;
}

} // namespace

std::optional<std::string> workbookBytes(RosterFile& file) {
    if (!file.workbook())
        return std::nullopt;
    std::FILE* in = file.rewound();
    // A byte past the bound is enough for the reader to refuse the file as too large.
    std::string bytes;
    char buffer[1 << 16];
    for (std::size_t n;
         bytes.size() <= bounds::kFileBytes && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        bytes.append(buffer, n);
    return bytes;
}

std::string SheetPlaces::placeOf(long key) const {
    return sheetRowPlace(places.at(static_cast<std::size_t>(key / kRowsPerSheet)), key % kRowsPerSheet);
}

std::string SheetPlaces::rowName(long key) const {
    if (places.size() == 1)
        return std::to_string(key % kRowsPerSheet);
    return sheetRowPlace(sheets.at(static_cast<std::size_t>(key / kRowsPerSheet)), key % kRowsPerSheet);
}

std::optional<SheetPlaces> checkWorkbook(const ImportOptions& o, std::string bytes, Problems& problems,
                                         const EachSheetRow& each, long& rows, RepairTally& repairs,
                                         FlagWords& flags, intake::ProblemSink& sink, std::string& why,
                                         const std::function<bool()>& stopped) {
    auto book = asWorkbook(std::move(bytes));
    std::vector<Sheet> sheets;
    why = book ? "" : say::notAWorkbook();
    if (!book || !readSheets(*book, o.sheets, sheets, why, stopped))
        return std::nullopt;
    auto checking = sheetsToCheck(o, sheets, sink);
    if (checking.empty()) {
        why = sheets.empty() ? _("has no sheet") : say::allHidden();
        return std::nullopt;
    }
    if (book->kind == WorkbookKind::Xls)
        sink.notice(say::xlsNote(o.roster));
    std::vector<WorkbookRoster> rosters;
    SheetPlaces places;
    for (const Sheet& s : sheets) {
        bool read = std::find(checking.begin(), checking.end(), &s) != checking.end();
        long below = s.chosen && !s.rows.empty() ? static_cast<long>(s.rows.size()) - 1 : 0;
        places.seen.push_back({s.name, s.hidden, read, s.chosen && holdsRoster(s), below});
    }
    std::size_t total = 0;
    std::vector<ColumnChoice> chosen;
    std::string bad;
    parseColumnChoices(o.columns, chosen, bad);
    for (const Sheet* sheet : checking) {
        rosters.push_back(checkSheet(
            *sheet, o.roster, [&](const std::string& at) { return problems.at(at); }, o.strict, &flags,
            chosen));
        places.layouts.push_back(rosters.back().layout);
        sink.notice(say::sheet(o.roster, kindName(book->kind), sheet->name, rosters.back().rows.size()));
        places.places.push_back(rosters.back().place);
        places.sheets.push_back(printable(sheet->name));
        repairs.add(rosters.back().repairs);
        total += rosters.back().rows.size();
        if (!sheet->note.empty())
            sink.notice(o.roster + ": " + sheet->note + "\n");
    }
    std::size_t index = 0;
    for (std::size_t s = 0; s < rosters.size(); ++s)
        for (WorkbookApplicant& row : rosters[s].rows) {
            ++rows;
            row.row += static_cast<long>(s) * SheetPlaces::kRowsPerSheet;
            if (!each(row, index++, total))
                return places;
        }
    return places;
}

} // namespace roster
