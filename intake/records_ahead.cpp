#include "intake/records_ahead.h"

#include <utility>

namespace roster {
namespace {

// Records handed on at a time, and blocks that may wait besides those the helpers work on: a
// few hundred KiB of rows each.
constexpr std::size_t kBlockRecords = 1024;
constexpr std::size_t kMostQueued = 4;

} // namespace

RecordsAhead::RecordsAhead(CsvReader& reader, ToGbk toGbk, Prepare prepare, unsigned helpers)
    : reader_(reader), toGbk_(std::move(toGbk)), prepare_(std::move(prepare)),
      inOrder_(kMostQueued + 2 * helpers), work_(kMostQueued + 2 * helpers),
      // More than can ever be in use at once, so that handing a spent block back never waits.
      spent_(2 * (kMostQueued + 2 * helpers) + 2) {
    for (unsigned h = 0; h < helpers; ++h)
        helpers_.emplace_back([this] { help(); });
    reading_ = std::thread([this] { read(); });
}

RecordsAhead::~RecordsAhead() {
    // A reader stopped early: the rest is not wanted.
    inOrder_.close(true);
    work_.close(true);
    reading_.join();
    for (std::thread& h : helpers_)
        h.join();
}

void RecordsAhead::convert(Block& block) const {
    for (ReadRecord& r : block) {
        for (const std::string& field : r.record.fields)
            r.gbk.push_back(toGbk_(field));
        if (prepare_)
            prepare_(r);
    }
}

void RecordsAhead::help() {
    for (Shared batch; work_.pop(batch); batch.reset()) {
        convert(batch->records);
        batch->converted.set_value();
    }
}

// A block to fill: one used up and handed back when there is one, whose records keep the room
// of their fields (freeing a thousand records' memory and making it again took a third of this
// thread's time, and it is the thread the others wait for), else a new one.
RecordsAhead::Block RecordsAhead::emptyBlock() {
    Block block;
    if (!spent_.tryPop(block))
        block.reserve(kBlockRecords);
    return block;
}

void RecordsAhead::read() {
    Block block = emptyBlock();
    std::size_t filled = 0;
    bool more = true;
    while (more) {
        // Read into its place in the block: a record moved there would be copied whole.
        ReadRecord& r = filled < block.size() ? block[filled] : block.emplace_back();
        more = reader_.next(r.record);
        if (more) {
            r.gbk.clear();
            r.gbk.reserve(r.record.fields.size());
            r.bytesRead = reader_.bytesRead();
            ++filled;
        }
        if (filled >= kBlockRecords || (!more && filled > 0)) {
            block.resize(filled);
            auto batch = std::make_shared<Batch>();
            batch->records = std::exchange(block, emptyBlock());
            filled = 0;
            batch->ready = batch->converted.get_future();
            if (helpers_.empty()) {
                convert(batch->records);
                batch->converted.set_value();
            } else if (!work_.push(batch)) {
                return;
            }
            if (!inOrder_.push(std::move(batch)))
                return;
        }
    }
    readFailed_ = reader_.readFailed();
    work_.close();
    inOrder_.close();
}

ReadRecord* RecordsAhead::next() {
    if (taken_ == taking_.size()) {
        if (!taking_.empty())
            spent_.push(std::exchange(taking_, Block()));
        taken_ = 0;
        Shared batch;
        if (!inOrder_.pop(batch))
            return nullptr;
        batch->ready.wait();
        taking_ = std::move(batch->records);
    }
    return &taking_[taken_++];
}

} // namespace roster
