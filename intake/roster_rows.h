#pragma once
// The rows of a roster as applicants: the header found (title rows above it skipped), its
// column order applied, each value turned into GBK, the repairs whose outcome is certain made
// and noted, and every problem with the CSV or a value reported at its line.

#include <array>
#include <cstdio>
#include <deque>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "intake/import_options.h"
#include "intake/records_ahead.h"
#include "intake/repairs.h"
#include "intake/report.h"
#include "intake/roster_file.h"
#include "intake/validation.h"
#include "sheets/csv_reader.h"

namespace roster {

/// The columns a roster's header names, in the order of Applicant's members.
inline constexpr std::array<const char*, 5> kColumns = {"姓名", "身份证号码", "笔试成绩", "是否进面试",
                                                        "其他事项"};

/// The roster's encoding, as `o` gives it or detected (UTF-16 text always by its mark),
/// told as "ROSTER: encoding utf-8 (detected)"; nothing, with the reason in `why`, when the
/// roster cannot be read.
std::optional<std::string> rosterEncoding(RosterFile& file, const ImportOptions& o, intake::ProblemSink& sink,
                                          std::string& why);

class RosterRows {
public:
    /// Reads `file` from its start, named `name` in messages, in `encoding` ("utf-8" or
    /// "gbk"), comma- or tab-separated as the file shows. With `strict` every repair is an
    /// error; the columns `chosen` hold the fields they were chosen for.
    RosterRows(RosterFile& file, const std::string& name, const std::string& encoding, Problems& problems,
               bool strict, std::vector<ColumnChoice> chosen = {});

    /// Finds the header among the first rows; false (with the problems reported) unless it
    /// names the five fields. Its other problems are reported and the rows are still read, so
    /// that one run shows everything to change.
    bool readHeader();
    /// The next row to check, rows without values skipped; its values are GBK unless a
    /// problem was reported for it (ok == false).
    bool next(Applicant& a, long& line, bool& ok);
    long bytesRead() const { return stream_ ? bytesRead_ : reader_.bytesRead(); }
    bool readFailed() const { return stream_ ? stream_->readFailed() : reader_.readFailed(); }
    /// The repairs made so far (none under --strict), for the summary.
    const RepairTally& repairs() const { return repairs_; }
    /// The header as readHeader() found it.
    const Layout& layout() const { return layout_; }

private:
    ReadRecord* nextRecord();
    void repair(ReadRecord& r) const;
    void reportNotes(const std::vector<Note>& notes, const Report& report);
    enum class Taken { Good, Bad, Skipped };
    Taken takeRow(ReadRecord& r, Applicant& a, const Report& report);
    std::string name_, encoding_;
    CsvReader reader_;
    Problems& problems_;
    bool strict_;
    std::vector<ColumnChoice> chosen_;
    std::deque<CsvRecord> ahead_; // rows read while looking for the header, below it
    Layout layout_;
    RepairTally repairs_;
    // The rows below the header, read ahead on a thread of its own once the header is found;
    // nothing else touches reader_ meanwhile.
    std::unique_ptr<RecordsAhead> stream_;
    ReadRecord fromAhead_;
    long bytesRead_ = 0;
};

} // namespace roster
