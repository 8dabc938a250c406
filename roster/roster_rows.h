#pragma once
// The rows of a roster as applicants: the header's column order applied, each value turned
// into GBK, and every problem with the CSV or a value reported at its line.

#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "roster/csv_reader.h"
#include "roster/report.h"
#include "roster/validation.h"

namespace roster {

class RosterRows {
public:
    /// Reads `in` (not owned), named `name` in messages, in `encoding` ("utf-8" or "gbk").
    RosterRows(std::FILE* in, const std::string& name, const std::string& encoding, Problems& problems);

    /// Reads the header; false (with the problems reported) unless it names the five columns.
    bool readHeader();
    /// The next row; its values are GBK unless a problem was reported for it (ok == false).
    bool next(Applicant& a, long& line, bool& ok);
    long bytesRead() const { return reader_.bytesRead(); }
    bool readFailed() const { return reader_.readFailed(); }

private:
    bool nameColumn(const std::string& name, std::size_t position, const Report& report);
    std::string name_, encoding_;
    CsvReader reader_;
    Problems& problems_;
    std::array<int, applicants::kFields.size()> columns_{};
    /// Per column, the last value read and its GBK form: columns such as 是否进面试 and
    /// 其他事项 repeat a few values, and a conversion costs more than the comparison.
    struct Converted {
        std::string raw;
        std::optional<std::string> gbk = std::string(); // the empty text is its own GBK form
    };
    std::array<Converted, applicants::kFields.size()> last_;
    const std::optional<std::string>& toGbk(std::size_t column, const std::string& raw);
    std::size_t width_ = 0;
};

} // namespace roster
