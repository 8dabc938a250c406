/*
 * Turns values and cells from workbook readers into bounded rows, and settles which sheets are
 * taken. One path holds a sheet: Sheets::add decides whether it may be picked, SheetCells::put
 * sorts its cells into a map of rows, and Sheets::take moves out the rows of the picked sheets
 * once all are known. The other, StreamedCells, holds a single row and hands it on when a later
 * row begins, so finish() must follow the last put. Both record the first bound passed in over_,
 * which stops further cells and later selects the refusal text. The number functions work apart
 * from this and share no state.
 */
#include "sheets/sheet_cells.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "i18n/i18n.h"
#include "i18n/printable.h"

namespace roster {
namespace {

// The whole string must be digits: "2x", "+2", "-1", an empty string, "0" and a number too large
// for size_t all give nothing, while "02" gives 2.
std::optional<std::size_t> positiveNumber(const std::string& s) {
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size() || n < 1)
        return std::nullopt;
    return n;
}

std::string noSuchSheet(const std::vector<std::string>& names, const std::string& choice) {
    if (names.empty())
        return _("has no sheet");
    std::string list;
    for (const auto& n : names)
        list += (list.empty() ? "" : _(", ")) + printable(n);
    return fill(
        _("has no sheet \"{sheet}\"; its sheets are {sheets} (--sheet takes a name or a number from 1)"),
        {{"sheet", printable(choice)}, {"sheets", list}});
}

// By name first, then by position.
std::optional<std::size_t> chooseSheet(const std::vector<std::string>& names, const std::string& choice) {
    // An exact match, case included. With sheets "2" and "Main", the choice "2" gives index 0 by
    // name; were no sheet called "2", it would give index 1 by position.
    auto named = std::find(names.begin(), names.end(), choice);
    if (named != names.end())
        return static_cast<std::size_t>(named - names.begin());
    auto n = positiveNumber(choice);
    if (n && *n <= names.size())
        return *n - 1;
    return std::nullopt;
}

} // namespace

std::string numberText(double value) {
    // A whole number below 10^15 is what "%.15G" writes of it, digit for digit; most cells of a
    // roster hold one, and formatting a double costs more than reading the cell.
    if (std::fabs(value) < 1e15 && value == std::trunc(value) && !(value == 0 && std::signbit(value)))
        return std::to_string(static_cast<long long>(value));
    // Reached by fractions, magnitudes from 10^15 up, negative zero, infinities and NaN; the last
    // fails the fabs test, which keeps it from the cast to long long. 0.1 + 0.2 comes out as
    // "0.3", 1e15 as "1E+15".
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15G", value);
    return buf;
}

std::optional<int> formatDecimals(std::string_view code) {
    code = code.substr(0, code.find(';')); // the section for positive numbers
    std::string plain;                     // without quoted texts, [colours] and escaped characters
    for (std::size_t i = 0; i < code.size(); ++i) {
        // A quote or bracket left open makes find return npos, which min turns into the end of the
        // code, so the loop stops there instead of wrapping round.
        if (code[i] == '"')
            i = std::min(code.find('"', i + 1), code.size());
        else if (code[i] == '[')
            i = std::min(code.find(']', i + 1), code.size());
        else if (code[i] == '\\' || code[i] == '_' || code[i] == '*')
            ++i;
        else
            plain += code[i];
    }
    // Tested on what is left after the skipping, so letters in a quoted unit or a colour name
    // don't count. "General" fails here twice: it has an "e" and no digit placeholder.
    if (plain.find_first_of("yYmMdDhHsS%/@Ee") != std::string::npos ||
        plain.find_first_of("0#?") == std::string::npos)
        return std::nullopt;
    // Counts the unbroken run of placeholders after the first point: "0.0##" gives 3. Without a
    // point the loop starts at the end and gives 0. "0.00_ " has lost its "_" and the space by
    // now, and gives 2.
    auto point = plain.find('.');
    int decimals = 0;
    for (std::size_t i = point == std::string::npos ? plain.size() : point + 1;
         i < plain.size() && (plain[i] == '0' || plain[i] == '#' || plain[i] == '?'); ++i)
        ++decimals;
    return decimals;
}

std::string shownOtherwise(double value, int decimals) {
    // As a spreadsheet rounds: half away from zero, on the 15 digits the number is shown with
    // (60.25 to 60.3, 78.45 to 78.5, though neither is exact in binary).
    decimals = std::clamp(decimals, 0, 15);
    double scale = std::pow(10.0, decimals);
    // 78.45 with one decimal: the scaled value prints as "784.5", is read back, rounds to 785 and
    // is divided to 78.5. Rounding the raw product instead could fall on the wrong side of the
    // half.
    double rounded = std::round(std::strtod(numberText(value * scale).c_str(), nullptr)) / scale;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, rounded);
    // Compared as numbers, not as text: 78 with one decimal prints "78.0", which reads back as 78,
    // so the result is empty.
    return std::strtod(buf, nullptr) == value ? std::string() : std::string(buf);
}

// Rows are keyed from 1, hence row + 1. The pointer goes stale once put() inserts into the same
// row or rows() moves the cells out.
Cell* SheetCells::find(long row, long column) {
    auto r = rows_.find(row + 1);
    if (r == rows_.end())
        return nullptr;
    auto at = std::lower_bound(r->second.begin(), r->second.end(), static_cast<std::size_t>(column),
                               [](const Cell& c, std::size_t col) { return c.column < col; });
    return at != r->second.end() && at->column == static_cast<std::size_t>(column) ? &*at : nullptr;
}

void SheetCells::put(long row, long column, Cell cell) {
    // A blank cell is dropped before the lookup, so it doesn't erase a value already kept in its
    // place.
    if (!keep_ || row < 0 || column < 0 || full() || isBlank(cell))
        return;
    cell.column = static_cast<std::size_t>(column);
    if (cell.text.size() > bounds::kCellTextBytes || cell.formula.size() > bounds::kCellTextBytes) {
        over_ = Over::CellText, overCell_ = cellName(cell.column, row + 1);
        return;
    }
    // last_ spares a map search while cells stay in one row. Map iterators survive insertions, and
    // try_emplace finds a row that already exists, so returning to an earlier row works.
    if (last_ == rows_.end() || last_->first != row + 1)
        last_ = rows_.try_emplace(row + 1).first;
    auto& cells = last_->second;
    auto at = std::lower_bound(cells.begin(), cells.end(), cell.column,
                               [](const Cell& c, std::size_t col) { return c.column < col; });
    // Counts text as it arrives: a cell put twice in one place adds both texts to the sum.
    textBytes_ += cell.text.size() + cell.formula.size();
    if (textBytes_ > bounds::kSheetTextBytes) {
        over_ = Over::SheetText;
        return;
    }
    // Stands before the count check, so a sheet holding exactly limit_ cells can still have one of
    // them replaced.
    if (at != cells.end() && at->column == cell.column) {
        *at = std::move(cell); // a formula's value arriving after the cell
        return;
    }
    if (cells_ == limit_) {
        over_ = Over::Cells;
        return;
    }
    ++cells_;
    cells.insert(at, std::move(cell));
}

std::string cellsRefusal(CellsOver over, std::size_t cells, const std::string& name,
                         const std::string& cell) {
    switch (over) {
    case CellsOver::Cells:
        return fill(_("has more than {limit} cells in its sheet {sheet}: save the roster as CSV"),
                    {{"limit", std::to_string(cells)}, {"sheet", name}});
    case CellsOver::SheetText:
        return fill(_("has more than {limit} MiB of text in its sheet {sheet}: save the roster as CSV"),
                    {{"limit", std::to_string(bounds::kSheetTextBytes / bounds::kMiB)}, {"sheet", name}});
    case CellsOver::CellText:
        return fill(_("has more than {limit} bytes of text in the cell {sheet}!{cell}, more than a "
                      "spreadsheet's cell holds: shorten it, or save the roster as CSV"),
                    {{"limit", std::to_string(bounds::kCellTextBytes)}, {"sheet", name}, {"cell", cell}});
    case CellsOver::Order:
        return fill(_("lists the cell {sheet}!{cell} after rows below it, which no spreadsheet program "
                      "writes: open it in the spreadsheet program and save it again"),
                    {{"sheet", name}, {"cell", cell}});
    default:
        return {};
    }
}

std::string SheetCells::refusal(const std::string& name) const {
    return cellsRefusal(over_, limit_, name, overCell_);
}

// Moves the cells out, leaving the map's rows empty, so it serves for one call. The map's order
// makes the row numbers rise.
std::vector<SheetRow> SheetCells::rows() {
    std::vector<SheetRow> out;
    out.reserve(rows_.size());
    for (auto& [number, cells] : rows_)
        out.push_back({number, std::move(cells)});
    return out;
}

void StreamedCells::put(long row, long column, Cell&& cell) {
    if (row < 0 || column < 0 || full() || isBlank(cell))
        return;
    cell.column = static_cast<std::size_t>(column);
    // row_.number starts at 0, below any real row, so the first cell opens a row. With row 3 open,
    // a cell at index 4 hands on row 3 and opens row 5; row 4 is not handed on at all. A lower row
    // is refused because its successor may already have gone out.
    if (row + 1 != row_.number) {
        if (row + 1 < row_.number) {
            over_ = Over::Order, overCell_ = cellName(cell.column, row + 1);
            return;
        }
        flush();
        row_.number = row + 1;
    }
    if (cell.text.size() > bounds::kCellTextBytes || cell.formula.size() > bounds::kCellTextBytes) {
        over_ = Over::CellText, overCell_ = cellName(cell.column, row + 1);
        return;
    }
    textBytes_ += cell.text.size() + cell.formula.size();
    if (textBytes_ > bounds::kSheetTextBytes) {
        over_ = Over::SheetText;
        return;
    }
    auto& cells = row_.cells;
    if (cells.empty() || cells.back().column < cell.column) { // the usual order: no search
        // cells_ runs over the whole sheet and is not reset by flush(); exactly kSheetCells cells
        // pass, and the next new one is refused.
        if (++cells_ > bounds::kSheetCells) {
            over_ = Over::Cells;
            return;
        }
        cells.push_back(std::move(cell));
        return;
    }
    auto at = std::lower_bound(cells.begin(), cells.end(), cell.column,
                               [](const Cell& c, std::size_t col) { return c.column < col; });
    if (at != cells.end() && at->column == cell.column) {
        *at = std::move(cell);
        return;
    }
    if (++cells_ > bounds::kSheetCells) {
        over_ = Over::Cells;
        return;
    }
    cells.insert(at, std::move(cell));
}

void StreamedCells::flush() {
    // Read before lending, as the stream may take the cells away with their room.
    std::size_t width = row_.cells.size();
    if (!row_.cells.empty())
        out_.lendRow(row_); // a stream that only writes the row out leaves its room here
    row_.cells.clear();
    row_.cells.reserve(width); // the next row is as wide, as a rule: grown once, not cell by cell
}

// After a refusal the open row is withheld, though rows before it have already gone out; the
// caller has to check refusal() as well.
void StreamedCells::finish() {
    if (!full())
        flush();
}

std::string StreamedCells::refusal(const std::string& name) const {
    return cellsRefusal(over_, bounds::kSheetCells, name, overCell_);
}

SheetCells& Sheets::add(std::string_view name, bool hidden) {
    std::size_t index = names_.size();
    // Without choices hidden sheets are left out, but a choice can name one. The test is
    // deliberately wide: for the choice "2", both the second sheet and any sheet named "2" keep
    // their cells, since a later name may still win.
    bool keep = choices_.empty() && !hidden;
    for (const auto& choice : choices_) {
        auto number = positiveNumber(choice);
        keep = keep || name == choice || (number && *number == index + 1);
    }
    names_.emplace_back(name);
    hidden_.push_back(hidden);
    // Held by pointer, so the returned reference survives the vector growing.
    cells_.push_back(std::make_unique<SheetCells>(keep, limit_));
    return *cells_.back();
}

std::optional<std::size_t> Sheets::find(std::string_view name) const {
    auto it = std::find(names_.begin(), names_.end(), name);
    return it == names_.end() ? std::nullopt : std::optional<std::size_t>(it - names_.begin());
}

std::optional<std::vector<std::size_t>> Sheets::chosen(std::string& error) const {
    std::vector<std::size_t> picked;
    // Runs only without choices. If all sheets are hidden the result is an empty list, not a
    // failure.
    for (std::size_t i = 0; i < names_.size() && choices_.empty(); ++i)
        if (!hidden_[i])
            picked.push_back(i);
    for (const auto& choice : choices_) {
        auto index = chooseSheet(names_, choice);
        if (!index) {
            error = noSuchSheet(names_, choice);
            return std::nullopt;
        }
        // A sheet picked both by name and by number is listed once, at its first place.
        if (std::find(picked.begin(), picked.end(), *index) == picked.end())
            picked.push_back(*index);
    }
    return picked;
}

bool Sheets::take(std::vector<Sheet>& sheets, std::string& error) {
    auto picked = chosen(error);
    if (!picked)
        return false;
    sheets.clear();
    for (std::size_t i = 0; i < names_.size(); ++i)
        sheets.push_back({names_[i], {}, hidden_[i], false});
    for (std::size_t index : *picked) {
        // Only picked sheets can fail the workbook: one that kept cells but lost the pick to a
        // name may have passed a bound without effect. On this failure `sheets` is already partly
        // filled.
        if (cells_[index]->full()) {
            error = cells_[index]->refusal(names_[index]);
            return false;
        }
        sheets[index].rows = cells_[index]->rows();
        sheets[index].chosen = true;
    }
    return true;
}

} // namespace roster
