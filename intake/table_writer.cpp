#include "intake/table_writer.h"

#include <utility>

#include "store/new_table.h"

namespace intake {
namespace {

// Rows handed over at a time, and blocks that may wait: about 2 MiB of records in all.
constexpr std::size_t kBlockRows = 2048;
constexpr std::size_t kMostQueued = 4;

} // namespace

TableWriter::TableWriter(store::NewTable& table) : table_(table), thread_([this] { run(); }) {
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

void TableWriter::handOver() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queued_.size() < kMostQueued || failed_; });
    if (!failed_)
        queued_.push_back(std::move(filling_));
    filling_ = Block();
    filling_.reserve(kBlockRows);
    changed_.notify_all();
}

void TableWriter::run() {
    for (;;) {
        Block block;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !queued_.empty() || closing_; });
            if (queued_.empty())
                return;
            block = std::move(queued_.front());
            queued_.erase(queued_.begin());
            changed_.notify_all();
        }
        bool ok = true;
        for (store::Record& r : block)
            ok = ok && table_.append(std::move(r));
        if (!ok) {
            std::lock_guard lock(mutex_);
            failed_ = true;
            queued_.clear();
            changed_.notify_all();
        }
    }
}

bool TableWriter::finish() {
    if (thread_.joinable()) {
        if (!filling_.empty())
            handOver();
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
            changed_.notify_all();
        }
        thread_.join();
    }
    return !failed_;
}

} // namespace intake
