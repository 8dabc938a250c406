#include "intake/workbook_roster.h"

#include <algorithm>
#include <array>
#include <optional>

#include "applicants/applicant_table.h"
#include "i18n/i18n.h"
#include "intake/report.h"
#include "text/gb18030.h"
#include "text/gbk.h"

namespace roster {
namespace {

constexpr std::size_t kFields = 5;
constexpr std::size_t kIdField = 1;
constexpr std::size_t kScoreField = 2;

// A cell that GBK cannot hold stands as a mark while the header is found and the row is
// repaired, so that it counts as a value; its field is reported afterwards.
constexpr const char* kNotGbk = "?";

// The field names in UTF-8, in table order.
const std::array<std::string, kFields>& fieldNames() {
    static const auto names = [] {
        std::array<std::string, kFields> n;
        auto fields = applicants::applicantFields();
        for (std::size_t i = 0; i < kFields; ++i)
            n[i] = text::gbkToUtf8Lenient(fields[i].name);
        return n;
    }();
    return names;
}

// A sheet row as the repairs read it: one GBK cell per column up to its last value; with
// `unfit`, the columns whose text has no GBK form are marked there. Written over the texts
// `cells` held, which keep their room: a block's places convert row after row without
// allocating for most of them.
void gbkCellsInto(const SheetRow& row, std::vector<std::string>& cells, std::vector<bool>* unfit = nullptr) {
    std::size_t width = 0;
    for (const Cell& cell : row.cells)
        width = std::max(width, cell.column + 1);
    cells.resize(width);
    for (std::string& c : cells)
        c.clear();
    for (const Cell& cell : row.cells) {
        const std::string& utf8 = cell.text;
        if (std::all_of(utf8.begin(), utf8.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            cells[cell.column].assign(utf8); // the same bytes in GBK
            continue;
        }
        auto gbk = text::utf8ToGb18030(utf8);
        cells[cell.column].assign(gbk ? *gbk : kNotGbk);
        if (unfit != nullptr && !gbk) {
            unfit->resize(std::max(unfit->size(), cell.column + 1));
            (*unfit)[cell.column] = true;
        }
    }
}

std::vector<std::string> gbkCells(const SheetRow& row) {
    std::vector<std::string> cells;
    gbkCellsInto(row, cells);
    return cells;
}

std::string formulaPart(const Cell& cell) {
    return cell.formula.empty() ? ""
                                : fill(_(" (the formula {formula})"), {{"formula", printable(cell.formula)}});
}

std::string errorValueMessage(const Cell& cell, const std::string& name, long row) {
    std::initializer_list<Fill> values = {{"field", name},
                                          {"row", std::to_string(row)},
                                          {"formula", printable(cell.formula)},
                                          {"value", printable(cell.text)}};
    return fill(cell.text.empty()
                    ? _("{field} in row {row} is the formula {formula}, whose value cannot be read from this "
                        "file: an error such as #N/A, or a result this format keeps only for display. "
                        "Correct the formula, or replace the formulas by their values (copy, then paste "
                        "special: values only) and save again")
                    : _("{field} in row {row} is the formula {formula}, whose value is the error {value}. "
                        "Correct the formula, or replace the formulas by their values (copy, then paste "
                        "special: values only) and save again"),
                values);
}

// False, with the error reported, when the cell cannot give the text the checks read.
bool cellReadable(const Cell& cell, std::size_t field, long row, const Report& report) {
    const std::string& name = fieldNames()[field];
    if (cell.type == CellType::Error && cell.formula.empty() && cell.text.empty()) {
        report(Severity::Error,
               fill(_("{field} in row {row} is a formula, whose value a .xls file does not give this tool: "
                      "save the workbook as .xlsx in the spreadsheet program and import that"),
                    {{"field", name}, {"row", std::to_string(row)}}));
        return false;
    }
    if (cell.type == CellType::Error) {
        report(Severity::Error, errorValueMessage(cell, name, row));
        return false;
    }
    if (field == kScoreField && cell.type == CellType::Number && !cell.shown.empty()) {
        report(
            Severity::Error,
            fill(_("{field} in row {row}: the cell shows {shown} but holds {value}{formula}, and the table "
                   "would get {value}, which nobody sees. Type the score itself into the cell"),
                 {{"field", name},
                  {"row", std::to_string(row)},
                  {"shown", cell.shown},
                  {"value", cell.text},
                  {"formula", formulaPart(cell)}}));
        return false;
    }
    if (field == kIdField && cell.type == CellType::Number) {
        report(Severity::Error,
               fill(_("{field} in row {row} is stored as a number{formula}, {value}, and a number keeps only "
                      "15 or 16 digits: the rest of this identity number is already lost. Format the column "
                      "as text, then enter the numbers again or paste them from the original source"),
                    {{"field", name},
                     {"row", std::to_string(row)},
                     {"formula", formulaPart(cell)},
                     {"value", printable(cell.text)}}));
        return false;
    }
    return true;
}

class RowCheck {
public:
    RowCheck(const Layout& layout, const std::string& place, const std::string& sheet, const ReportAt& at,
             bool strict, RepairTally& repairs, FlagWords* flags)
        : layout_(layout), place_(place), sheet_(sheet), at_(at), strict_(strict), repairs_(repairs),
          flags_(flags) {}

    // False when the row is empty and left out.
    bool operator()(PreparedRow& prepared, WorkbookApplicant& out) const {
        prepareRow(prepared, &layout_, strict_);
        const SheetRow& row = prepared.row;
        const std::vector<bool>& unfit = prepared.unfit;
        // The texts are lent, not moved: they go back to the row's block (SheetCheck::row), to
        // be filled again and freed by the threads that made them.
        out.row = row.number;
        out.ok = true;
        std::swap(out.applicant, prepared.applicant);
        const RowRepair& repair = prepared.repair;
        // Places are named only for a problem told: building them for every row costs more
        // than the row's checks. Each reporter holds one pointer, so that making it for every
        // row and cell allocates nothing.
        const Told told{this, &row, &out, 0};
        Report rowReport = [t = &told](Severity s, const std::string& message) {
            t->check->at_(t->check->rowPlace(t->row->number))(s, message);
        };
        if (repair.skip) {
            reportNotes(repair.notes, rowReport);
            return false;
        }
        for (std::size_t f = 0; f < kFields; ++f)
            out.ok = (layout_.columns[f] < 0 || checkCell(Told{this, &row, &out, f}, unfit)) && out.ok;
        reportNotes(repair.notes, rowReport);
        out.ok = checkUnnamedColumns(row) && out.ok;
        if (flags_ != nullptr)
            flags_->map(out.applicant.interview);
        if (out.ok)
            checkFields(out.applicant,
                        [t = &told](Severity s, applicants::Field f, const std::string& message) {
                            t->check->fieldTold(*t, s, f, message);
                        });
        return true;
    }

private:
    // What a problem told of a row names: the row, its applicant, and the field of a cell.
    struct Told {
        const RowCheck* check;
        const SheetRow* row;
        WorkbookApplicant* out;
        std::size_t field;
    };

    void fieldTold(const Told& t, Severity s, applicants::Field f, const std::string& message) const {
        std::string place = cellPlace(static_cast<std::size_t>(f), t.row->number);
        if (flags_ != nullptr && f == applicants::Field::Interview && s == Severity::Error)
            flags_->refuse(t.out->applicant.interview,
                           sheet_ + "!" + cellName(column(static_cast<std::size_t>(f)), t.row->number));
        else
            at_(place)(s, message);
    }

    std::size_t column(std::size_t field) const { return static_cast<std::size_t>(layout_.columns[field]); }

    std::string rowPlace(long row) const { return sheetRowPlace(place_, row); }

    std::string cellPlace(std::size_t field, long row) const {
        return place_ + "!" + cellName(column(field), row);
    }

    bool checkCell(const Told& told, const std::vector<bool>& unfit) const {
        const SheetRow& row = *told.row;
        const std::size_t field = told.field;
        const Cell& cell = row.at(column(field));
        Report report = [t = &told](Severity s, const std::string& message) {
            t->check->at_(t->check->cellPlace(t->field, t->row->number))(s, message);
        };
        if (!cellReadable(cell, field, row.number, report))
            return false;
        if (column(field) >= unfit.size() || !unfit[column(field)])
            return true;
        report(Severity::Error, notGbkMessage(fieldNames()[field].c_str(), cell.text));
        return false;
    }

    void reportNotes(const std::vector<Note>& notes, const Report& report) const {
        for (const auto& n : notes) {
            report(n.severity, n.message);
            if (n.severity == Severity::Repaired)
                repairs_.add(n); // under --strict a repair is an error, and not counted as made
        }
    }

    // A value right of the header's last column would be dropped without a word; it is an error.
    // Columns inside the header that it does not name are ignored, and the header's note says so.
    bool checkUnnamedColumns(const SheetRow& row) const {
        bool ok = true;
        for (const Cell& cell : row.cells) {
            if (isBlank(cell) || cell.column < layout_.width)
                continue;
            at_(place_ + "!" + cellName(cell.column, row.number))(
                Severity::Error, fill(_("\"{value}\" stands in a column without a heading; remove it"),
                                      {{"value", printable(cell.text)}}));
            ok = false;
        }
        return ok;
    }

    const Layout& layout_;
    const std::string& place_;
    const std::string& sheet_;
    const ReportAt& at_;
    bool strict_;
    RepairTally& repairs_;
    FlagWords* flags_;
};

Layout sheetLayout(const std::vector<SheetRow>& head, const std::string& place, const ReportAt& at,
                   bool strict, RepairTally& repairs, const std::vector<ColumnChoice>& chosen) {
    Rows top;
    for (std::size_t r = 0; r < head.size() && r < kHeaderSearchRows; ++r)
        top.push_back(gbkCells(head[r]));
    Layout layout = findHeader(top, strict, chosen);
    auto rowReport = [&](std::size_t r) { return at(sheetRowPlace(place, head[r].number)); };
    for (const auto& n : layout.notes) {
        rowReport(n.kind == RepairKind::TitleRows ? 0 : layout.headerRow)(n.severity, n.message);
        if (n.severity == Severity::Repaired)
            repairs.add(n);
    }
    return layout;
}

} // namespace

void prepareRow(PreparedRow& r, const Layout* layout, bool strict) {
    if (!r.converted) {
        r.unfit.clear();
        gbkCellsInto(r.row, r.cells, &r.unfit);
        r.converted = true;
    }
    if (layout != nullptr && !r.repaired) {
        // Every field is assigned: the texts keep the room they had in the row's block before.
        r.repair = repairRow(r.cells, *layout, r.applicant, strict);
        r.repaired = true;
    }
}

std::string sheetRowPlace(const std::string& place, long row) {
    // TRANSLATORS: where a problem of a whole row of a sheet is: "roster.xlsx:名单 row 7".
    return fill(_("{place} row {row}"), {{"place", place}, {"row", std::to_string(row)}});
}

// The rows below the header, checked with the layout found.
class SheetCheck::Rows {
public:
    Rows(Layout layout, const std::string& place, const std::string& sheet, const ReportAt& at, bool strict,
         RepairTally& repairs, FlagWords* flags)
        : layout_(std::move(layout)), check_(layout_, place, sheet, at, strict, repairs, flags) {}
    const Layout& layout() const { return layout_; }
    bool operator()(PreparedRow& row, WorkbookApplicant& out) const { return check_(row, out); }

private:
    Layout layout_;
    RowCheck check_;
};

SheetCheck::SheetCheck(const std::string& sheet, const std::string& file, const ReportAt& at, bool strict,
                       FlagWords* flags, Each each, std::vector<ColumnChoice> chosen, HeaderFound found)
    : sheet_(sheet), place_(file + ":" + printable(sheet)), at_(at), strict_(strict), flags_(flags),
      each_(std::move(each)), chosen_(std::move(chosen)), found_(std::move(found)) {}

SheetCheck::~SheetCheck() = default;

void SheetCheck::findHeader() {
    headerFound_ = true;
    if (head_.empty()) {
        at_(place_)(Severity::Error, _("has no header row"));
        return;
    }
    layout_ = sheetLayout(head_, place_, at_, strict_, repairs_, chosen_);
    Layout layout = layout_;
    if (!layout.complete()) {
        head_.clear();
        return;
    }
    std::size_t first = layout.headerRow + 1;
    rows_check_ = std::make_unique<Rows>(std::move(layout), place_, sheet_, at_, strict_, repairs_, flags_);
    if (found_)
        found_(rows_check_->layout());
    std::vector<SheetRow> below(
        std::make_move_iterator(head_.begin() + static_cast<long>(std::min(first, head_.size()))),
        std::make_move_iterator(head_.end()));
    head_.clear();
    for (auto& r : below)
        row(std::move(r));
}

void SheetCheck::row(SheetRow row) {
    PreparedRow prepared{std::move(row), {}, {}, false, false, {}, {}};
    this->row(prepared);
}

void SheetCheck::row(PreparedRow& row) {
    if (!headerFound_) {
        head_.push_back(std::move(row.row));
        if (head_.size() == kHeaderSearchRows)
            findHeader();
        return;
    }
    if (rows_check_ == nullptr)
        return; // the header lacks a field: no rows
    WorkbookApplicant out;
    if ((*rows_check_)(row, out)) {
        ++rows_;
        each_(std::move(out));
    }
    std::swap(out.applicant, row.applicant); // lent by the check: back to the row's block
}

void SheetCheck::finish() {
    if (!headerFound_)
        findHeader();
}

WorkbookRoster checkSheet(const Sheet& sheet, const std::string& file, const ReportAt& at, bool strict,
                          FlagWords* flags, const std::vector<ColumnChoice>& chosen) {
    WorkbookRoster roster;
    SheetCheck check(
        sheet.name, file, at, strict, flags,
        [&](WorkbookApplicant&& row) { roster.rows.push_back(std::move(row)); }, chosen);
    for (const auto& row : sheet.rows)
        check.row(row);
    check.finish();
    roster.place = check.place();
    roster.repairs = check.repairs();
    roster.layout = check.layout();
    return roster;
}

} // namespace roster
