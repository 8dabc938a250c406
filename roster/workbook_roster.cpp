#include "roster/workbook_roster.h"

#include <algorithm>
#include <array>
#include <optional>

#include "applicants/applicant_table.h"
#include "text/gbk.h"

namespace roster {
namespace {

constexpr std::size_t kFields = 5;
constexpr std::size_t kIdField = 1;
using Columns = std::array<std::size_t, kFields>; // the sheet column of each field, in table order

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

std::optional<Columns> mapHeader(const SheetRow& header, const std::string& place, const ReportAt& at) {
    const auto& names = fieldNames();
    std::array<std::optional<std::size_t>, kFields> found;
    bool ok = true;
    for (const Cell& heading : header.cells) {
        const std::string& name = heading.text;
        const std::size_t c = heading.column;
        if (name.empty())
            continue;
        auto where = at(place + "!" + cellName(c, header.number));
        auto known = std::find(names.begin(), names.end(), name);
        if (known == names.end()) {
            where(Severity::Error, "unknown column \"" + name + "\"");
            ok = false;
            continue;
        }
        auto& slot = found[static_cast<std::size_t>(known - names.begin())];
        if (slot) {
            where(Severity::Error, "column \"" + name + "\" appears twice");
            ok = false;
            continue;
        }
        slot = c;
    }
    Columns columns{};
    for (std::size_t f = 0; f < kFields; ++f) {
        if (!found[f])
            at(place + " row " + std::to_string(header.number))(Severity::Error, "no column " + names[f]);
        ok = ok && found[f];
        columns[f] = found[f].value_or(0);
    }
    return ok ? std::optional<Columns>(columns) : std::nullopt;
}

std::string formulaPart(const Cell& cell) {
    return cell.formula.empty() ? "" : " (the formula " + cell.formula + ")";
}

// The cell's value as the text the checks read, or nothing when the cell cannot give one.
std::optional<std::string> cellValue(const Cell& cell, std::size_t field, long row, const Report& report) {
    const std::string& name = fieldNames()[field];
    if (cell.type == CellType::Error) {
        std::string value = cell.text.empty()
                                ? "cannot be read from this file: an error such as #N/A, or a result "
                                  "this format keeps only for display"
                                : "is the error " + cell.text;
        report(Severity::Error,
               name + " in row " + std::to_string(row) + " is the formula " + cell.formula +
                   ", whose value " + value +
                   ". Correct the formula, or replace the formulas by their values (copy, then "
                   "paste special: values only) and save again");
        return std::nullopt;
    }
    if (field == kIdField && cell.type == CellType::Number) {
        report(Severity::Error,
               name + " in row " + std::to_string(row) + " is stored as a number" + formulaPart(cell) + ", " +
                   cell.text +
                   ", and a number keeps only 15 or 16 digits: the rest of this identity number is already "
                   "lost. Format the column as text, then enter the numbers again or paste them from the "
                   "original source");
        return std::nullopt;
    }
    return cell.text;
}

class RowCheck {
public:
    RowCheck(const Columns& columns, const std::string& place, const ReportAt& at)
        : columns_(columns), place_(place), at_(at) {}

    WorkbookApplicant operator()(const SheetRow& row) const {
        WorkbookApplicant out{row.number, {}, true};
        Applicant& a = out.applicant;
        std::array<std::string*, kFields> values = {&a.name, &a.idNumber, &a.score, &a.interview, &a.remark};
        for (std::size_t f = 0; f < kFields; ++f) {
            auto report = at_(cellPlace(f, row.number));
            auto value = cellValue(row.at(columns_[f]), f, row.number, report);
            auto gbk = value ? text::utf8ToGbk(*value) : std::nullopt;
            if (value && !gbk)
                report(Severity::Error,
                       fieldNames()[f] + " \"" + *value + "\" has characters that GBK cannot hold");
            out.ok = out.ok && gbk;
            *values[f] = gbk.value_or(std::string());
        }
        out.ok = checkUnnamedColumns(row) && out.ok;
        if (out.ok)
            checkApplicant(a,
                           [&](Severity s, const std::string& message) { routed(row.number, s, message); });
        return out;
    }

private:
    std::string cellPlace(std::size_t field, long row) const {
        return place_ + "!" + cellName(columns_[field], row);
    }

    // The checks name the field first; the problem is reported at that field's cell.
    void routed(long row, Severity s, const std::string& message) const {
        const auto& names = fieldNames();
        for (std::size_t f = 0; f < kFields; ++f)
            if (message.starts_with(names[f]))
                return at_(cellPlace(f, row))(s, message);
        at_(place_ + " row " + std::to_string(row))(s, message);
    }

    // A value in a column without a heading would be dropped without a word; it is an error.
    bool checkUnnamedColumns(const SheetRow& row) const {
        bool ok = true;
        for (const Cell& cell : row.cells) {
            if (isBlank(cell) || std::find(columns_.begin(), columns_.end(), cell.column) != columns_.end())
                continue;
            at_(place_ + "!" + cellName(cell.column, row.number))(
                Severity::Error, "\"" + cell.text + "\" stands in a column without a heading; remove it");
            ok = false;
        }
        return ok;
    }

    const Columns& columns_;
    const std::string& place_;
    const ReportAt& at_;
};

} // namespace

WorkbookRoster checkSheet(const Sheet& sheet, const std::string& file, const ReportAt& at) {
    WorkbookRoster roster{file + ":" + sheet.name, {}};
    if (sheet.rows.empty()) {
        at(roster.place)(Severity::Error, "has no header row");
        return roster;
    }
    auto columns = mapHeader(sheet.rows.front(), roster.place, at);
    if (!columns)
        return roster;
    RowCheck check(*columns, roster.place, at);
    roster.rows.reserve(sheet.rows.size() - 1);
    std::transform(sheet.rows.begin() + 1, sheet.rows.end(), std::back_inserter(roster.rows), check);
    return roster;
}

} // namespace roster
