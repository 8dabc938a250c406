#pragma once
// The records of a text roster read, their fields turned into GBK and their rows repaired,
// on threads of their own while the rows before them are checked. These steps are the same
// for every record whatever came before, and none of them reports anything: each record is
// handed on, in order, with what its fields and its row became, and the one thread that checks
// the rows tells every problem, in the order of the rows, as before. One thread reads the
// roster; blocks of its records are converted and repaired by helpers, several at once, and
// handed on in the order they were read.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "intake/blocks_ahead.h"
#include "intake/repairs.h"
#include "sheets/csv_reader.h"

namespace roster {

/// A record as read, its fields in GBK (nothing for a field GBK cannot hold), how far the
/// roster had been read once it was, and what its row became when a repair was asked for.
struct ReadRecord {
    CsvRecord record;
    std::vector<std::optional<std::string>> gbk;
    long bytesRead = 0;
    Applicant applicant;
    RowRepair repair;
};

class RecordsAhead {
public:
    using ToGbk = std::function<std::optional<std::string>(const std::string&)>;
    /// What is made of a record once its fields are GBK (a repair), on any of the threads:
    /// it may neither report nor change anything outside the record.
    using Prepare = std::function<void(ReadRecord&)>;
    /// Reads the rest of `reader`, which nothing else touches while this exists. With
    /// `helpers` above 0 that many threads convert and prepare the records besides the one
    /// that reads them; with none, the reading thread does it all.
    RecordsAhead(CsvReader& reader, ToGbk toGbk, Prepare prepare = {}, unsigned helpers = 0);
    ~RecordsAhead();
    RecordsAhead(const RecordsAhead&) = delete;
    RecordsAhead& operator=(const RecordsAhead&) = delete;

    /// The next record, which stays valid (and the caller's to take from) until the next call;
    /// nothing at the end.
    ReadRecord* next();
    /// Once next() has given false: whether reading the roster failed.
    bool readFailed() const { return readFailed_; }

private:
    void read();
    void convert(std::vector<ReadRecord>& block) const;

    CsvReader& reader_;
    ToGbk toGbk_;
    Prepare prepare_;
    std::atomic<bool> readFailed_ = false;
    intake::BlocksAhead<ReadRecord> blocks_;
    std::thread reading_;
};

} // namespace roster
