#pragma once
// What the workbook readers share: cells gathered sheet by sheet as a file format delivers
// them, the choice of a sheet by name or number, and numbers shown as a spreadsheet shows them.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "roster/workbook_reader.h"

namespace roster {

/// As a spreadsheet shows a number in a General cell: at most 15 significant digits, which
/// is all a number cell can be trusted with.
std::string numberText(double value);

/// Whether sheet `index` (from 0) called `name` is one `choice` may pick, by name or number.
bool mayBeChosen(const std::string& choice, std::size_t index, std::string_view name);

/// Which of the sheets `choice` picks: by name first, then by position; nothing when none fits.
std::optional<std::size_t> chooseSheet(const std::vector<std::string>& names, const std::string& choice);

/// The reason when `choice` picks none of the sheets.
std::string noSuchSheet(const std::vector<std::string>& names, const std::string& choice);

/// Cells of one sheet as they arrive, by row and column (from 0); a sheet that cannot be the
/// chosen one keeps none.
class SheetCells {
public:
    explicit SheetCells(bool keep) : keep_(keep) {}
    void put(long row, long column, Cell cell);
    /// The rows that hold a value, in order, numbered from 1.
    std::vector<SheetRow> rows();

private:
    bool keep_;
    std::map<long, std::vector<Cell>> rows_;
};

} // namespace roster
