#pragma once
// Every problem of a check or an import as a sheet to filter in a spreadsheet program: one row
// per problem with its place, field, value, kind and message. The name's ending chooses the
// form: .xlsx (every value a text cell), or .csv in UTF-8 with a byte order mark, so that a
// spreadsheet program reads its Chinese, and a value it would compute as a formula marked as
// text. The file appears complete or not at all (AtomicFile), and never in place of the roster
// or the table it is about. The command-line tool and the office's window write the same file.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "intake/atomic_file.h"
#include "intake/sink.h"
#include "intake/xlsx_writer.h"

namespace intake {

class ProblemReport {
public:
    /// A report at `path`, which may not be any of `keepOff` (the roster, the table), readable
    /// as `like` is (see AtomicFile::readableAs).
    ProblemReport(const std::string& path, const std::vector<std::string>& keepOff,
                  const store::platform::FileOwner& like);
    ~ProblemReport();
    ProblemReport(const ProblemReport&) = delete;
    ProblemReport& operator=(const ProblemReport&) = delete;

    /// False when the file cannot be written at all; error() says why. Known before any row.
    bool ready() const { return error_.empty(); }
    void add(const Problem& p);
    /// Puts the complete file in place; false with the reason in error().
    bool commit();
    const std::string& error() const { return error_; }

    /// Whether `path` ends in .xlsx or .csv (in any case), the two forms a report takes.
    static bool knownForm(const std::string& path);

private:
    void fail(const std::string& reason);
    std::unique_ptr<roster::XlsxWriter> book_;
    std::unique_ptr<roster::AtomicFile> file_;
    std::FILE* csv_ = nullptr;
    std::string error_;
};

/// Whether both paths name one file, or would once created (the same full path).
bool sameFile(const std::string& a, const std::string& b);

} // namespace intake
