#pragma once
// The checked rows a front end previews, kept as the table will store them: the texts' GB18030
// bytes, every field of every row in one buffer with its end beside it. A million rows then
// cost their bytes and two numbers a field, not a converted string each; a front end converts
// only the rows it shows.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "applicants/applicant.h"
#include "intake/validation.h"

namespace intake {

class PreviewRows {
public:
    static constexpr std::size_t kFields = applicants::kFields.size();

    /// Room for `rows` rows of about `bytes` bytes in all.
    void reserve(std::size_t rows, std::size_t bytes);
    /// Keeps `a` (GB18030, after the repairs) as the roster's line or sheet row `row`; false,
    /// keeping nothing, from the first row the buffer cannot hold on, so that the rows kept are
    /// always the first ones.
    bool add(long row, const roster::Applicant& a);

    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    /// The line of a text roster, the sheet's row number of a workbook, of row `i`.
    long row(std::size_t i) const { return rows_[i]; }
    /// The index of the row showing line or sheet row `number`, or size().
    std::size_t find(long number) const;

    /// Field `f` of row `i` as the table stores it (GB18030).
    std::string_view bytes(std::size_t i, applicants::Field f) const;
    /// Field `f` of row `i` in UTF-8.
    std::string text(std::size_t i, applicants::Field f) const;
    /// Row `i`'s values in UTF-8.
    roster::Applicant values(std::size_t i) const;

private:
    std::vector<long> rows_;
    std::vector<std::uint32_t> ends_; ///< kFields a row: where each field's bytes end
    std::string bytes_;
    bool full_ = false;
};

} // namespace intake
