#include "intake/records_ahead.h"

#include <utility>

namespace roster {
namespace {

// Records handed on at a time, and blocks that may wait: a few hundred KiB of rows.
constexpr std::size_t kBlockRecords = 1024;
constexpr std::size_t kMostQueued = 4;
// More than can ever be in use at once, so that handing a spent block back never waits.
constexpr std::size_t kMostSpent = 2 * kMostQueued + 2;

} // namespace

RecordsAhead::RecordsAhead(CsvReader& reader, ToGbk toGbk)
    : reader_(reader), toGbk_(std::move(toGbk)), queue_(kMostQueued), spent_(kMostSpent),
      thread_([this] { run(); }) {}

RecordsAhead::~RecordsAhead() {
    queue_.close(true); // a reader stopped early: the rest is not wanted
    thread_.join();
}

void RecordsAhead::run() {
    Block block;
    bool more = true;
    while (more) {
        ReadRecord r;
        more = reader_.next(r.record);
        if (more) {
            for (const std::string& field : r.record.fields)
                r.gbk.push_back(toGbk_(field));
            r.bytesRead = reader_.bytesRead();
            block.push_back(std::move(r));
        }
        if (block.size() >= kBlockRecords || (!more && !block.empty())) {
            if (!queue_.push(std::exchange(block, Block())))
                return;
            for (Block spent; spent_.tryPop(spent);)
                spent = Block();
        }
    }
    readFailed_ = reader_.readFailed();
    queue_.close();
}

const ReadRecord* RecordsAhead::next() {
    if (taken_ == taking_.size()) {
        if (!taking_.empty())
            spent_.push(std::exchange(taking_, Block()));
        taken_ = 0;
        if (!queue_.pop(taking_))
            return nullptr;
    }
    return &taking_[taken_++];
}

} // namespace roster
