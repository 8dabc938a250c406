#pragma once
// What the workbook readers share: cells gathered sheet by sheet as a file format delivers
// them, the choice of a sheet by name or number, and numbers shown as a spreadsheet shows them.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sheets/bounds.h"
#include "sheets/workbook_reader.h"

namespace roster {

/// As a spreadsheet shows a number in a General cell: at most 15 significant digits, which
/// is all a number cell can be trusted with.
std::string numberText(double value);

/// The decimals a number format code shows ("0.0" one, "#,##0" none, "0.00_ ;[Red]-0.00" two);
/// nothing for General, text, dates, times, percentages and fractions, which show a number
/// as it is or as something else than a score.
std::optional<int> formatDecimals(std::string_view code);

/// What a number shows with `decimals` fixed decimals, when that is another number than
/// `value` holds ("78.8" for 78.77 and one decimal); empty when the two are the same number.
std::string shownOtherwise(double value, int decimals);

/// Which bound a sheet's cells passed, if any.
enum class CellsOver { Nothing, Cells, SheetText, CellText, Order };

/// Why the sheet `name` cannot be taken for passing `over`, in the user's language; `cells` is
/// the sheet's bound of cells, `cell` the one whose text is too long or that came out of order.
std::string cellsRefusal(CellsOver over, std::size_t cells, const std::string& name, const std::string& cell);

/// Cells of one sheet as they arrive, by row and column (from 0); a sheet that cannot be the
/// chosen one keeps none, and blank cells are not kept at all. A sheet holds at most
/// bounds::kHeldCells cells and bounds::kSheetTextBytes of text, and no cell more than
/// bounds::kCellTextBytes, so that a small file that repeats a cell a billion times, or one long
/// text in every cell, cannot exhaust memory: past a bound, later cells are dropped and the
/// sheet is refused with the reason.
class SheetCells {
public:
    explicit SheetCells(bool keep, std::size_t limit = bounds::kHeldCells) : keep_(keep), limit_(limit) {}
    SheetCells(const SheetCells&) = delete;
    SheetCells& operator=(const SheetCells&) = delete;
    bool keeps() const { return keep_; }
    void put(long row, long column, Cell cell);
    /// True once a bound was passed; later cells are dropped.
    bool full() const { return over_ != Over::Nothing; }
    /// Why the sheet `name` cannot be taken, in the user's language ("has more than 6000000
    /// cells in its sheet 名单: ..."); empty while every bound holds.
    std::string refusal(const std::string& name) const;
    /// The cell kept at (row, column), from 0; nullptr when none is.
    Cell* find(long row, long column);
    /// The rows that hold a value, in order, numbered from 1.
    std::vector<SheetRow> rows();

private:
    bool keep_;
    std::size_t limit_, cells_ = 0, textBytes_ = 0;
    using Over = CellsOver; // never Order: cells are kept in place
    Over over_ = Over::Nothing;
    std::string overCell_;                                           // the cell whose text is too long
    std::map<long, std::vector<Cell>> rows_;                         // each row's cells by column
    std::map<long, std::vector<Cell>>::iterator last_ = rows_.end(); // cells come row by row
};

/// Cells of one sheet handed on row by row as they arrive, rows rising (cells of a row in any
/// order, a later one in the same place replacing the earlier): under the bounds of SheetCells,
/// and refused when a row comes after a later one, since nothing of the rows before is kept.
class StreamedCells {
public:
    explicit StreamedCells(SheetStream& out) : out_(out) {}
    StreamedCells(const StreamedCells&) = delete;
    StreamedCells& operator=(const StreamedCells&) = delete;
    /// The cell at (row, column), from 0: taken over, or copied.
    void put(long row, long column, Cell&& cell);
    void put(long row, long column, const Cell& cell) { put(row, column, Cell(cell)); }
    bool full() const { return over_ != Over::Nothing; }
    /// Hands on the last row.
    void finish();
    /// As SheetCells::refusal, and for rows out of order.
    std::string refusal(const std::string& name) const;

private:
    void flush();
    SheetStream& out_;
    SheetRow row_{0, {}};
    std::size_t cells_ = 0, textBytes_ = 0;
    using Over = CellsOver;
    Over over_ = Over::Nothing;
    std::string overCell_;
};

/// The sheets of a workbook in file order. With no `choices` every visible sheet keeps its
/// cells; otherwise each sheet a choice (a name, or a number from 1) may pick does, so the pick
/// is made once all are known (a sheet named "2" wins over the second sheet).
class Sheets {
public:
    explicit Sheets(std::vector<std::string> choices, std::size_t limit = bounds::kHeldCells)
        : choices_(std::move(choices)), limit_(limit) {}
    /// The next sheet; the reference stays valid.
    SheetCells& add(std::string_view name, bool hidden = false);
    std::optional<std::size_t> find(std::string_view name) const;
    const std::string& name(std::size_t index) const { return names_[index]; }
    /// The sheets the choices pick, in the order given, each once (every visible sheet, in file
    /// order, without choices); nothing, with the reason (the sheets there are), when a choice
    /// fits none.
    std::optional<std::vector<std::size_t>> chosen(std::string& error) const;
    /// Every sheet, in file order: the chosen ones with their rows, the others (hidden ones
    /// among them) with their names only. False with the reason when a choice fits none.
    bool take(std::vector<Sheet>& sheets, std::string& error);

private:
    std::vector<std::string> choices_;
    std::size_t limit_;
    std::vector<std::string> names_;
    std::vector<bool> hidden_;
    std::vector<std::unique_ptr<SheetCells>> cells_;
};

} // namespace roster
