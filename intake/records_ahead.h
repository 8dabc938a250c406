#pragma once
// The records of a text roster read, and their fields turned into GBK, on a thread of their
// own while the rows before them are repaired and checked. Both steps are the same for every
// record whatever came before, and neither reports anything: each record is handed on, in
// order, with what its fields became, and the one thread that checks the rows tells every
// problem, in the order of the rows, as before.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "intake/block_queue.h"
#include "sheets/csv_reader.h"

namespace roster {

/// A record as read, its fields in GBK (nothing for a field GBK cannot hold), and how far the
/// roster had been read once it was.
struct ReadRecord {
    CsvRecord record;
    std::vector<std::optional<std::string>> gbk;
    long bytesRead = 0;
};

class RecordsAhead {
public:
    using ToGbk = std::function<std::optional<std::string>(const std::string&)>;
    /// Reads the rest of `reader`, which nothing else touches while this exists.
    RecordsAhead(CsvReader& reader, ToGbk toGbk);
    ~RecordsAhead();
    RecordsAhead(const RecordsAhead&) = delete;
    RecordsAhead& operator=(const RecordsAhead&) = delete;

    /// The next record, which stays valid until the next call; nothing at the end.
    const ReadRecord* next();
    /// Once next() has given false: whether reading the roster failed.
    bool readFailed() const { return readFailed_; }

private:
    using Block = std::vector<ReadRecord>;
    void run();

    CsvReader& reader_;
    ToGbk toGbk_;
    intake::BlockQueue<Block> queue_;
    intake::BlockQueue<Block> spent_; // handed on and used up, to be freed by the reading thread
    Block taking_;
    std::size_t taken_ = 0;
    std::atomic<bool> readFailed_ = false;
    std::thread thread_;
};

} // namespace roster
