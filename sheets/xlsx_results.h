#pragma once
// What liborcus's .xlsx filter does not pass on, read from the workbook's own parts: formula
// results that are error values (#N/A, #DIV/0!) or TRUE/FALSE, so that a cell whose formula
// gives #N/A is named with its error, as in the other formats; texts kept inside the cells;
// and which sheets are hidden.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sheets/workbook_reader.h"

namespace roster {

/// The error and TRUE/FALSE results of the sheet `sheetName`, by cell reference ("E4"):
/// type Error with the error's text, or Boolean. Empty when the parts cannot be found.
std::map<std::string, Cell> xlsxFormulaResults(const std::string& bytes, const std::string& sheetName);

/// The workbook's shared strings as a spreadsheet shows them, in order: the text of each item
/// and its runs, without the phonetic guides (<rPh>) a Japanese or Chinese spreadsheet keeps
/// beside a name, which it never shows in the cell. Empty when the workbook has none; nothing,
/// with the reason in `error`, when they are more text than a sheet may hold.
std::optional<std::vector<std::string>> xlsxSharedStrings(const std::string& bytes, std::string& error);

/// A cell with its position (row and column from 0).
struct PlacedCell {
    long row = 0, column = 0;
    Cell cell;
};

/// The cells of the sheet `sheetName` whose text stands in the cell itself, which liborcus's
/// .xlsx filter passes over: inline strings (`t="inlineStr"`, as streaming writers and Python's
/// openpyxl write every text; rich-text runs joined, phonetic guides left out) and strings
/// typed `t="str"` without a formula. The attribute reads the same however it is quoted. A
/// text is kept to one byte past bounds::kCellTextBytes and the cells to one past
/// bounds::kSheetCells, so that the sheet refuses them with the reason.
std::vector<PlacedCell> xlsxInlineCells(const std::string& bytes, const std::string& sheetName);

/// Every sheet of an .xlsx file's bytes in file order, each chosen one with its cells, handed
/// to `out` as its part is unpacked and parsed, so that neither the part nor its cells are ever
/// held whole; only the shared strings (within bounds::kSheetTextBytes) and the cell formats
/// are. What a cell holds is read as liborcus's filter reads it, with what that filter passes
/// over (texts inside the cells, error and TRUE/FALSE results of formulas, what a number format
/// shows) read at once. False with the reason, in the user's language, when it cannot be read.
bool readXlsxStreamed(const std::string& bytes, const std::vector<std::string>& choices, SheetStream& out,
                      std::string& error);

/// The names of the sheets the workbook hides (state "hidden" or "veryHidden").
std::set<std::string> xlsxHiddenSheets(const std::string& bytes);

} // namespace roster
