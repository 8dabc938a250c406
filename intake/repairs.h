#pragma once
// Repairs whose outcome is certain, made to a sheet's rows before they are checked, each one
// reported as a note, never silently: the header found below title rows, common header
// words taken for the field names, extra columns ignored, blanks around values trimmed, a
// final lower-case x made X, rows without values skipped, a spreadsheet's text mark (a leading
// apostrophe before = + - @ or an identity number, as export -o writes) removed. With `strict` every repair
// is still made (so that the checks after it do not report the same thing again) but is an error: for offices
// that want the sheet itself corrected.
//
// Cells are GBK, like the values the validator takes; messages are UTF-8 in the user's
// language. Nothing here reads or writes files.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "intake/validation.h"

namespace roster {

enum class RepairKind {
    TitleRows,
    HeaderWord,
    ExtraColumns,
    Blanks,
    LowerCaseX,
    EmptyRow,
    TextMark,    ///< a spreadsheet's leading apostrophe (text mark) removed; a note even under --strict
    FormulaText, ///< a CSV field written ="…" read as its text
    TotalOrNote,
    NoRemarks,
    AbsentScore
};
inline constexpr std::size_t kRepairKinds = 11;

/// The remarks (其他事项), the one field a roster may leave out: its applicants' remarks are empty.
inline constexpr std::size_t kRemarkField = 4;

/// A repair made (Severity::Repaired, or Severity::Error when strict), or a problem of the
/// header that no repair solves (no `kind`, always an error).
struct Note {
    Severity severity = Severity::Error;
    std::optional<RepairKind> kind;
    std::string message;
    long count = 1; // rows or columns the note stands for, for the summary
};

/// Rows of a sheet, each a list of cells.
using Rows = std::vector<std::vector<std::string>>;

/// How many rows at the top of a sheet may stand above the header.
inline constexpr std::size_t kHeaderSearchRows = 10;

/// Where the five fields stand in a sheet's rows.
struct Layout {
    std::size_t headerRow = 0; // index of the header in the rows given
    /// Cell index of each field in table order (姓名, 身份证号码, 笔试成绩, 是否进面试, 其他事项);
    /// -1 for a field the header lacks (then `notes` has an error, or for the remarks a note).
    std::array<int, 5> columns = {-1, -1, -1, -1, -1};
    std::size_t width = 0;           // cells in the header row
    std::vector<std::string> header; // the header row's cells, GBK, blanks around them trimmed
    std::vector<Note> notes;
    /// Every field has its column; the remarks may be missing.
    bool complete() const;
};

/// A header cell the clerk says holds a field, whatever it is called: the field's index in
/// table order and the cell's text (GBK).
struct ColumnChoice {
    std::size_t field = 0;
    std::string header;
};

/// Reads "字段=表头" (UTF-8; 字段 one of the five field names); false with the one that is not
/// such a choice in `bad`.
bool parseColumnChoices(const std::vector<std::string>& given, std::vector<ColumnChoice>& chosen,
                        std::string& bad);
/// Why `bad` is no column choice, in the user's language.
std::string notAColumnChoice(const std::string& bad);

/// Finds the header among the first kHeaderSearchRows of `rows`: the first row in which at
/// least two cells name a field, by its name, a common word for it, or a column chosen for it.
/// Without such a row the first row is taken, and the fields it lacks are errors.
Layout findHeader(const Rows& rows, bool strict, const std::vector<ColumnChoice>& chosen = {});

/// Whether a header (a row in which at least two cells name a field) stands among the first
/// kHeaderSearchRows of `rows`: whether they hold a roster at all.
bool hasHeaderRow(const Rows& rows);

/// The field a header cell names, by its name or a common word, after trimming blanks;
/// -1 for none. Both GBK.
int fieldOfHeaderWord(const std::string& cell);

/// The header words taken for each field, for --help and the manual:
/// "身份证号, 身份证, 证件号码 -> 身份证号码; 成绩, 笔试 -> 笔试成绩; ..." (UTF-8).
std::string acceptedHeaderWords();

struct RowRepair {
    bool skip = false; // the row has no values: leave it out and do not check it
    std::vector<Note> notes;
};

/// Picks the five fields of a data row into `out` by the layout and repairs them. Cells past
/// the end of the row count as blank (a workbook stores no trailing empty cells); a CSV row's
/// width is for the caller to check first. A row whose cells are all blank, or whose five
/// fields are, is skipped; so is a row of totals or notes below the applicants (its first value
/// starts with 合计, 总计, 小计, 平均, 注：or 说明：, and it has no identity number).
RowRepair repairRow(const std::vector<std::string>& cells, const Layout& layout, Applicant& out, bool strict);

/// The note for a CSV field of `field` (its name, UTF-8) written ="…", with `value` (GBK)
/// between the quotes.
Note formulaTextNote(const char* field, const std::string& value, bool strict);

/// Counts repairs by kind, for the summary line of an import.
class RepairTally {
public:
    void add(const Note& note);
    void add(const RepairTally& other);
    long count(RepairKind kind) const { return counts_[static_cast<std::size_t>(kind)]; }
    long total() const;
    /// "repaired: 28 identity numbers' final x made X, 3 empty rows skipped"; empty when none.
    std::string summary() const;

private:
    std::array<long, kRepairKinds> counts_{};
};

} // namespace roster
