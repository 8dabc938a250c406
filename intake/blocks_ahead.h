#pragma once
// Items made by one thread, prepared in blocks by helper threads, several blocks at once, and
// handed on to one other thread in the order they were made. Preparing an item may neither
// report nor change anything outside the items of its block, so that whichever thread does it,
// and in whatever order the blocks are prepared, the items come out as on one thread. The
// blocks waiting are bounded, in items and in the bytes the maker says they hold, and a block
// used up goes back to the maker's thread to be filled again: its items keep their room.

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "intake/block_queue.h"

namespace intake {

template <typename Item> class BlocksAhead {
public:
    using Block = std::vector<Item>;
    /// What is made of the items of a block once made, on any of the threads.
    using Prepare = std::function<void(Block&)>;
    /// With `helpers` above 0 that many threads prepare the blocks; with none, the maker does.
    BlocksAhead(Prepare prepare, unsigned helpers, std::size_t blockItems, std::size_t blockBytes)
        : prepare_(std::move(prepare)), blockItems_(blockItems), blockBytes_(blockBytes),
          inOrder_(kMostQueued + 2 * helpers), work_(kMostQueued + 2 * helpers),
          // More than can ever be in use at once, so that handing a spent block back never waits.
          spent_(2 * (kMostQueued + 2 * helpers) + 2) {
        for (unsigned h = 0; h < helpers; ++h)
            helpers_.emplace_back([this] { help(); });
        filling_ = emptyBlock();
    }
    /// The maker's thread must have ended (or stop() been called and the maker ended) first.
    ~BlocksAhead() {
        stop();
        for (std::thread& h : helpers_)
            h.join();
    }
    BlocksAhead(const BlocksAhead&) = delete;
    BlocksAhead& operator=(const BlocksAhead&) = delete;

    // The maker's side, on one thread.
    /// The place of the next item, which holds what a used one held (its room) until filled.
    Item& place() { return filled_ < filling_.size() ? filling_[filled_] : filling_.emplace_back(); }
    /// The item at place() counts, holding about `bytes`; false once the taker wants no more.
    bool keep(std::size_t bytes = 0) {
        ++filled_;
        bytes_ += bytes;
        return filled_ < blockItems_ && bytes_ < blockBytes_ ? true : handOn();
    }
    /// No more items: what is filled is handed on.
    void end() {
        if (filled_ > 0)
            handOn();
        work_.close();
        inOrder_.close();
    }

    // The taker's side, on one other thread.
    enum class Next { Got, End, NotYet };
    /// The next item in `item`, valid until the next call; NotYet when none came within `wait`.
    Next next(Item*& item, std::chrono::milliseconds wait = std::chrono::hours(24)) {
        if (taken_ == taking_.size()) {
            if (!taking_.empty())
                spent_.push(std::exchange(taking_, Block()));
            taken_ = 0;
            Shared batch;
            auto got = inOrder_.popWithin(batch, wait);
            if (!got)
                return Next::NotYet;
            if (!*got)
                return Next::End;
            batch->ready.wait();
            taking_ = std::move(batch->records);
        }
        item = &taking_[taken_++];
        return Next::Got;
    }
    /// The rest is not wanted: the maker's keep() says false from here on.
    void stop() {
        inOrder_.close(true);
        work_.close(true);
    }

private:
    static constexpr std::size_t kMostQueued = 4; // blocks that may wait besides the helpers' own
    struct Batch {
        Block records;
        std::promise<void> prepared;
        std::future<void> ready; // taken from `prepared` before any helper sees it
    };
    using Shared = std::shared_ptr<Batch>;

    void help() {
        for (Shared batch; work_.pop(batch); batch.reset()) {
            prepare_(batch->records);
            batch->prepared.set_value();
        }
    }
    Block emptyBlock() {
        Block block;
        if (!spent_.tryPop(block))
            block.reserve(blockItems_);
        return block;
    }
    bool handOn() {
        filling_.resize(filled_);
        auto batch = std::make_shared<Batch>();
        batch->records = std::exchange(filling_, emptyBlock());
        filled_ = 0, bytes_ = 0;
        batch->ready = batch->prepared.get_future();
        if (helpers_.empty()) {
            prepare_(batch->records);
            batch->prepared.set_value();
        } else if (!work_.push(batch)) {
            return false;
        }
        return inOrder_.push(std::move(batch));
    }

    Prepare prepare_;
    std::size_t blockItems_, blockBytes_;
    BlockQueue<Shared> inOrder_; // every block made, in order, prepared or not yet
    BlockQueue<Shared> work_;    // the blocks no helper has taken yet
    BlockQueue<Block> spent_;    // handed on and used up, to be filled again by the maker
    Block filling_, taking_;
    std::size_t filled_ = 0, bytes_ = 0, taken_ = 0;
    std::vector<std::thread> helpers_;
};

} // namespace intake
