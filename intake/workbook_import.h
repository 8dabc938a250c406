#pragma once
// A workbook as a roster, for import and for check alike: the file's bytes (read through the
// roster's one descriptor) are opened as a workbook, the chosen sheet is read, and every row
// is checked cell by cell and then as any roster row is. Each row that passed its cell checks
// is handed on, so that import can append it and check can leave it.

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "intake/import_options.h"
#include "intake/intake.h"
#include "intake/report.h"
#include "intake/roster_file.h"
#include "intake/workbook_roster.h"
#include "sheets/workbook_reader.h"

namespace roster {

/// The whole roster when it is a workbook, read from its first byte (sealedWorkbookBytes);
/// nothing for text.
std::optional<WorkbookBytes> workbookBytes(RosterFile& file);

/// Where the rows of the sheets checked count. Each row is known by one number, its sheet's
/// position among those checked times kRowsPerSheet plus its row number, so that rows of
/// several sheets go through the same duplicate search as the lines of a text roster.
struct SheetPlaces {
    static constexpr long kRowsPerSheet = 1L << 21; // above the 1,048,576 rows of a sheet
    std::vector<std::string> places;                // "roster.xlsx:名单", one per sheet checked
    std::vector<std::string> sheets;                // the sheets' names
    std::vector<Layout> layouts;                    // the sheets' headers as found
    std::vector<intake::SheetSeen> seen;            // every sheet of the workbook
    /// "roster.xlsx:名单 row 7".
    std::string placeOf(long key) const;
    /// Within the roster: "7" when one sheet is checked, "名单 row 7" when several are.
    std::string rowName(long key) const;
};

/// Checks the sheets `o.sheets` of the workbook in `bytes`, or without a choice every visible
/// sheet that holds a roster (hidden sheets and sheets without a header named in notices).
/// The sheets are checked as the reader hands their rows on, so that no sheet is held whole.
/// Gives where the sheets' rows count, or nothing (with the reason in `why`) when the workbook
/// or a sheet cannot be read. `rows` counts the rows, empty ones left out; `repairs` the
/// repairs made to them. `each` is given every row (its `row` the key SheetPlaces reads) as it
/// is checked, with its index and the share of the workbook's chosen sheets read so far (0 to
/// 1); false from it stops the rows there; `stopped` true ends the reading of the workbook
/// itself. The columns `o.columns` chose hold their fields (the caller has checked their form).
/// `scratchFolder` is the private folder of the import or check, where the reader may keep what
/// it does not hold (readSheets).
using EachSheetRow = std::function<bool(const WorkbookApplicant&, std::size_t index, double fraction)>;
std::optional<SheetPlaces> checkWorkbook(const ImportOptions& o, WorkbookBytes bytes, Problems& problems,
                                         const EachSheetRow& each, long& rows, RepairTally& repairs,
                                         FlagWords& flags, intake::ProblemSink& sink, std::string& why,
                                         const std::function<bool()>& stopped = {},
                                         const std::string& scratchFolder = {});

} // namespace roster
