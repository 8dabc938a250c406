#pragma once
// One intake for every front end: a roster is opened once, read by the reader its first bytes
// call for, every row repaired and checked by the same rules, and every problem handed to the
// front end as data. Check and import share all of it and decide by the same verdict; import
// then publishes the table it built, and only when nothing stands against it.
//
// Results are values, not exceptions: an Outcome the front end words in its own way, and
// beside it the file concerned and the reason (the system's, SQLite's, or a rule's), already in
// the user's language.

#include <string>
#include <vector>

#include "intake/import_options.h"
#include "intake/preview_rows.h"
#include "intake/sink.h"
#include "intake/validation.h"

namespace intake {

using roster::ImportOptions;

enum class Outcome {
    Taken,         ///< check: import would take it; import: the table is published
    Refused,       ///< errors, or warnings not accepted; nothing written
    NoRows,        ///< no applicant rows; a table without applicants is not written
    SheetOfText,   ///< a sheet was chosen of a roster that is no workbook (wrong use)
    Unreadable,    ///< the roster, or its sheet, cannot be read (`where`, `reason`)
    TargetRefused, ///< what stands at the table does not allow this import (`where`, `reason`)
    Changed,       ///< the roster changed while it was read
    Stopped,       ///< the front end asked to stop; nothing written
    WriteFailed,   ///< the new table could not be written or published (`where`, `reason`)
};

/// What stands at the table's place against an import (Outcome::TargetRefused).
enum class Target {
    None,
    BrokenLink,  ///< a symbolic link whose target cannot be opened (`linkTarget`; `reason`: the system's)
    Busy,        ///< another import is replacing the table
    TableThere,  ///< a table stands there and replacing it was not asked for
    NotATable,   ///< what stands there is no applicant table (`reason` says why)
    CannotLock,  ///< it cannot be opened and locked (`reason`: the system's)
    CannotBuild, ///< no new table can be made beside it (`reason`)
};

/// The header row as the check found it, so that a front end can let the clerk choose the
/// column of a field it lacks from the sheet's own cells.
struct Header {
    std::string place;                ///< the roster, or its sheet ("r.xlsx:名单")
    std::vector<std::string> cells;   ///< UTF-8, blanks around them trimmed, in order
    std::vector<std::string> missing; ///< the names of the fields no cell holds, in table order
};

/// A flag word other than 是 or 否 and its rows: `flag` the one it was read as, or empty
/// when it was refused.
struct FlagWord {
    std::string word, flag;
    long count = 0;
};

/// A sheet of a workbook roster as the check found it.
struct SheetSeen {
    std::string name;    ///< as the workbook names it, UTF-8
    bool hidden = false; ///< the workbook hides it
    bool read = false;   ///< checked as part of the roster
    bool roster = false; ///< read, and a header row naming the fields stands in it
    long rows = 0;       ///< read: the rows with a value below the first
};

struct Result {
    Outcome outcome = Outcome::Unreadable;
    Target target = Target::None;
    std::string linkTarget;
    std::string where, reason; ///< for the outcomes that name a file and a reason
    long rows = 0, errors = 0, warnings = 0;
    std::string repairs; ///< the repairs made, in words, for the summary; empty when none
    std::string backup;  ///< import: where the previous table is kept, when there was one
    bool hadTable = false;
    /// Of a roster read: its header (of a workbook, the first sheet's that lacks a field, else the
    /// first sheet's), and the flag words met.
    Header header;
    std::vector<FlagWord> flagWords;
    std::vector<SheetSeen> sheets; ///< of a workbook: every sheet, in file order
};

/// Checks the roster exactly as importRoster would, writing nothing but scratch files in
/// `scratchFolder`, a private folder the caller made and removes.
Result checkRoster(const ImportOptions& o, const std::string& scratchFolder, const FrontEnd& front);

/// Checks the roster and, when the verdict allows it, makes it the table `o.table`.
Result importRoster(const ImportOptions& o, const FrontEnd& front);

struct Preview {
    Result result;    ///< as checkRoster gives it; `rows` counts every row
    PreviewRows rows; ///< the first rows whose cells could be read, at most as many as asked
};

/// The first `count` rows of the roster as they would be imported, and the whole roster
/// checked as checkRoster does; no table is written.
Preview previewRoster(const ImportOptions& o, std::size_t count, const std::string& scratchFolder,
                      const FrontEnd& front);

} // namespace intake
