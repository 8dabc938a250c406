#pragma once
// The records of an import written on a thread of their own, in the order they are handed
// over, while the roster goes on being read and checked: turning a record into SQLite's pages
// costs about as much as reading, repairing and checking its row, so the two together take
// little more than the longer of them. Every problem is still found and told by the one thread
// that reads the roster, in the order of its rows.

#include <atomic>
#include <thread>
#include <vector>

#include "intake/block_queue.h"
#include "store/field.h"

namespace store {
class NewTable;
}

namespace intake {

class TableWriter {
public:
    /// Appends to `table`, which nothing else touches until finish() has returned.
    explicit TableWriter(store::NewTable& table);
    ~TableWriter();
    TableWriter(const TableWriter&) = delete;
    TableWriter& operator=(const TableWriter&) = delete;

    /// Queues the next record; false once an append has failed (table.error() says why after
    /// finish()), when reading may as well stop.
    bool add(store::Record record);
    /// Writes what is queued and ends the thread; false when any append failed.
    bool finish();

private:
    using Block = std::vector<store::Record>;
    void run();
    void handOver();

    store::NewTable& table_;
    Block filling_;
    BlockQueue<Block> queue_;
    BlockQueue<Block> spent_; // written already, to be freed by the thread that filled them
    std::atomic<bool> failed_ = false;
    bool started_ = false, finished_ = false;
    std::thread thread_;
};

} // namespace intake
