#include "intake/table_writer.h"

#include <span>
#include <utility>

#include "store/new_table.h"

namespace intake {
namespace {

// Rows handed over at a time, and blocks that may wait: about 2 MiB of records in all.
constexpr std::size_t kBlockRows = 2048;
constexpr std::size_t kMostQueued = 4;
// More than can ever be in use at once, so that handing a spent block back never waits.
constexpr std::size_t kMostSpent = 2 * kMostQueued + 2;

} // namespace

TableWriter::TableWriter(store::NewTable& table) : table_(table), queue_(kMostQueued), spent_(kMostSpent) {
    filling_.reserve(kBlockRows);
}

TableWriter::~TableWriter() {
    finish();
}

bool TableWriter::add(store::Record record) {
    filling_.push_back(std::move(record));
    if (filling_.size() >= kBlockRows)
        handOver();
    return !failed_;
}

// The thread starts with the first block, not before: a roster refused before its first block
// of records never costs a thread.
void TableWriter::handOver() {
    if (!started_) {
        started_ = true;
        thread_ = std::thread([this] { run(); });
    }
    queue_.push(std::exchange(filling_, Block()));
    for (Block spent; spent_.tryPop(spent);)
        spent = Block();
    filling_.reserve(kBlockRows);
}

void TableWriter::run() {
    for (Block block; queue_.pop(block);) {
        // Written as it is; the block goes back to be freed where it was made.
        bool ok = table_.append(std::span<const store::Record>(block));
        spent_.push(std::move(block));
        if (!ok) {
            failed_ = true;
            queue_.close(true);
        }
    }
}

bool TableWriter::finish() {
    if (finished_)
        return !failed_;
    finished_ = true;
    if (!filling_.empty())
        handOver();
    queue_.close();
    if (thread_.joinable())
        thread_.join();
    return !failed_;
}

} // namespace intake
