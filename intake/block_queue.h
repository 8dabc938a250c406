#pragma once
// Blocks of work handed from one thread to another in order, a few at most waiting, so that
// memory stays bounded however much faster one side is than the other. A block used up goes
// back the same way to the thread that made it, to be freed there: memory freed by another
// thread than the one that took it makes the two wait for each other inside malloc, which
// cost more than the threads gained.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace intake {

template <typename Block> class BlockQueue {
public:
    explicit BlockQueue(std::size_t most) : most_(most) {}

    /// Waits while the queue is full; false (the block dropped) once it is closed.
    bool push(Block block) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return blocks_.size() < most_ || closed_; });
        if (closed_)
            return false;
        blocks_.push_back(std::move(block));
        changed_.notify_all();
        return true;
    }
    /// Waits for the next block; false once the queue is closed and empty.
    bool pop(Block& block) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !blocks_.empty() || closed_; });
        return takeFront(block);
    }
    /// As pop(), waiting at most `most`: nothing when no block came and the queue is open.
    std::optional<bool> popWithin(Block& block, std::chrono::milliseconds most) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, most, [this] { return !blocks_.empty() || closed_; }))
            return std::nullopt;
        return takeFront(block);
    }
    /// The next block if one waits, without waiting.
    bool tryPop(Block& block) {
        std::lock_guard lock(mutex_);
        return takeFront(block);
    }
    /// No more blocks come: pop() gives what waits, then false. With `drop`, nothing more is
    /// given at all and a waiting push() returns.
    void close(bool drop = false) {
        std::lock_guard lock(mutex_);
        closed_ = true;
        if (drop)
            blocks_.clear();
        changed_.notify_all();
    }

private:
    // With the lock held.
    bool takeFront(Block& block) {
        if (blocks_.empty())
            return false;
        block = std::move(blocks_.front());
        blocks_.pop_front();
        changed_.notify_all();
        return true;
    }
    std::size_t most_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Block> blocks_;
    bool closed_ = false;
};

} // namespace intake
