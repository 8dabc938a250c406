#pragma once
// A sheet of an office's workbook as a roster. The header is found and the rows repaired as
// in a text roster (title rows above it skipped, extra columns ignored, ...). Each cell's type is checked
// first: an identity number stored as a number has already lost digits, and a formula counts by the value it
// last computed, which must be readable. Then every row goes through the same checks as a CSV row, and each
// problem is reported at its sheet and cell ("roster.xlsx:名单!B7").

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "intake/repairs.h"
#include "intake/validation.h"
#include "sheets/workbook_reader.h"

namespace roster {

/// The report that prints a problem as found at `place`.
using ReportAt = std::function<Report(const std::string& place)>;

struct WorkbookApplicant {
    long row = 0;        ///< the sheet's row number
    Applicant applicant; ///< GBK values
    bool ok = false;     ///< false when a cell could not give its value; the row is not usable then
};

struct WorkbookRoster {
    std::string place;                   ///< "roster.xlsx:名单": where the sheet's row numbers count
    std::vector<WorkbookApplicant> rows; ///< empty rows left out
    RepairTally repairs;                 ///< the repairs made, for the summary
    Layout layout;                       ///< the header as found
};

/// A sheet's row with what is made of it before it is checked: its cells in GBK (each text
/// converted once, for the repairs and the checks; a mark where GBK cannot hold it, the column
/// then marked in `unfit`), and once its sheet's header is known, its fields picked and
/// repaired. Made on any thread: nothing is reported.
struct PreparedRow {
    SheetRow row;
    std::vector<std::string> cells;
    std::vector<bool> unfit;
    bool converted = false, repaired = false;
    Applicant applicant;
    RowRepair repair;
};

/// Converts the cells of `r`; with `layout`, also repairs the row as the sheet's checks would.
void prepareRow(PreparedRow& r, const Layout* layout, bool strict);

/// Where a problem of a whole row is reported: "roster.xlsx:名单 row 7".
std::string sheetRowPlace(const std::string& place, long row);

/// A sheet checked as it is read: its first kHeaderSearchRows rows are held until the header is
/// found among them, then each row is repaired, checked and handed to `each` as it comes, so
/// that no more of the sheet is ever held. The checks, reports and rows are checkSheet's.
class SheetCheck {
public:
    using Each = std::function<void(WorkbookApplicant&& row)>;
    /// Told the header once it is found and names every field, so that the rows after it may be
    /// repaired ahead (prepareRow).
    using HeaderFound = std::function<void(const Layout& layout)>;
    SheetCheck(const std::string& sheet, const std::string& file, const ReportAt& at, bool strict,
               FlagWords* flags, Each each, std::vector<ColumnChoice> chosen = {}, HeaderFound found = {});
    ~SheetCheck();
    SheetCheck(const SheetCheck&) = delete;
    SheetCheck& operator=(const SheetCheck&) = delete;
    /// The sheet's next row (only rows with a value in some cell, in order).
    void row(SheetRow row);
    /// The same, with what was made of it ahead.
    void row(PreparedRow& row);
    /// The sheet has no more rows.
    void finish();
    const std::string& place() const { return place_; }
    /// Rows handed on, empty ones left out.
    std::size_t rows() const { return rows_; }
    const RepairTally& repairs() const { return repairs_; }
    /// The header as found, once the sheet's first rows are in (empty before).
    const Layout& layout() const { return layout_; }

private:
    class Rows;
    void findHeader();
    std::string sheet_, place_;
    ReportAt at_;
    bool strict_;
    FlagWords* flags_;
    Each each_;
    std::vector<ColumnChoice> chosen_;
    HeaderFound found_;
    Layout layout_;
    std::vector<SheetRow> head_; // until the header is found
    std::unique_ptr<Rows> rows_check_;
    bool headerFound_ = false;
    std::size_t rows_ = 0;
    RepairTally repairs_;
};

/// Finds the header of `sheet`, read from `file`, repairs and checks every row below it, and
/// reports each problem and repair through `at`; with `strict` repairs are errors. No rows
/// come back when the header lacks a field.
/// With `flags`, the words mapped are read as 是 or 否 and other flags that are neither are
/// collected there instead of reported row by row. The columns `chosen` hold the fields they were
/// chosen for.
WorkbookRoster checkSheet(const Sheet& sheet, const std::string& file, const ReportAt& at,
                          bool strict = false, FlagWords* flags = nullptr,
                          const std::vector<ColumnChoice>& chosen = {});

} // namespace roster
