#pragma once
// `export` into a file: CSV, or a workbook (.xlsx) that keeps every digit when an office edits
// it. The file is written atomically, so a failed export leaves no half file. Without a file,
// CSV goes to standard output as before.

#include <cstdio>
#include <iosfwd>
#include <string>

namespace roster {

struct ExportOptions {
    std::string table = "例子.edb";
    std::string encoding = "utf-8"; ///< of CSV: "utf-8" or "gbk"
    std::string format = "csv";     ///< "csv" or "xlsx"
    std::string output;             ///< the file to write; empty for standard output (CSV only)
};

/// Exports as the options say; the exit code as for the other commands (2: xlsx without a file).
int exportAs(const ExportOptions& options, std::FILE* out, std::ostream& err);

/// Writes the applicant table at `table` as a workbook at `path`, fields read by name.
int exportWorkbook(const std::string& table, const std::string& path, std::ostream& err);

} // namespace roster
