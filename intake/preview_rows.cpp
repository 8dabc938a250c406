/*
 * Packs the fields of the added rows end to end into one byte buffer and reads each back as the
 * slice between two neighbouring ends. Rows must be added in ascending row number, because find
 * searches them by halves. The bytes stay GB18030 until text or values converts them.
 */
#include "intake/preview_rows.h"

#include <algorithm>
#include <limits>

#include "text/gb18030.h"

namespace intake {

void PreviewRows::reserve(std::size_t rows, std::size_t bytes) {
    rows_.reserve(rows);
    ends_.reserve(rows * kFields);
    bytes_.reserve(std::min<std::size_t>(bytes, std::numeric_limits<std::uint32_t>::max()));
}

bool PreviewRows::add(long row, const roster::Applicant& a) {
    std::size_t length = 0;
    for (const auto& info : applicants::kFields)
        length += roster::textOf(a, info.field).size();
    // Ends are 32-bit offsets, so the whole row is measured before any byte is stored. After one
    // refusal a shorter row is turned away too, which keeps the rows without a gap.
    full_ = full_ || bytes_.size() + length > std::numeric_limits<std::uint32_t>::max();
    if (full_)
        return false;
    for (const auto& info : applicants::kFields) {
        bytes_ += roster::textOf(a, info.field);
        ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
    }
    rows_.push_back(row);
    return true;
}

std::size_t PreviewRows::find(long number) const {
    auto at = std::lower_bound(rows_.begin(), rows_.end(), number);
    return at != rows_.end() && *at == number ? static_cast<std::size_t>(at - rows_.begin()) : rows_.size();
}

std::string_view PreviewRows::bytes(std::size_t i, applicants::Field f) const {
    std::size_t at = i * kFields + static_cast<std::size_t>(f);
    // The previous end may belong to the row before: field 0 of row 1 begins at the last end of
    // row 0.
    std::size_t begin = at == 0 ? 0 : ends_[at - 1];
    return std::string_view(bytes_).substr(begin, ends_[at] - begin);
}

std::string PreviewRows::text(std::size_t i, applicants::Field f) const {
    return text::gb18030ToUtf8Lenient(bytes(i, f));
}

roster::Applicant PreviewRows::values(std::size_t i) const {
    roster::Applicant a;
    for (const auto& info : applicants::kFields)
        roster::textOf(a, info.field) = text(i, info.field);
    return a;
}

} // namespace intake
