#pragma once
// A sheet of an office's workbook as a roster. The header is found and the rows repaired as
// in a text roster (title rows above it skipped, extra columns ignored, ...). Each cell's type is checked
// first: an identity number stored as a number has already lost digits, and a formula counts by the value it
// last computed, which must be readable. Then every row goes through the same checks as a CSV row, and each
// problem is reported at its sheet and cell ("roster.xlsx:名单!B7").

#include <functional>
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

/// Where a problem of a whole row is reported: "roster.xlsx:名单 row 7".
std::string sheetRowPlace(const std::string& place, long row);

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
