#pragma once
// The rows of a roster as applicants: the header's column order applied, each value turned
// into GBK, and every problem with the CSV or a value reported at its line.

#include <array>
#include <cstdio>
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
    std::size_t width_ = 0;
};

} // namespace roster
