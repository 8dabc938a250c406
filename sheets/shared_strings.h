#pragma once
// The shared strings of an .xlsx workbook, which cells name by number, held within a bound
// whatever the workbook declares: the first strings in memory (a spreadsheet program lists them
// in the order of their first use, so the common ones come first), the rest, once that part is
// full, in a scratch file the reader was handed open. The file keeps each string as its length
// (4 bytes, little-endian) and its bytes; memory keeps where every 64th of them starts, and a
// window of the file around the last one read, so that a sheet that names its strings in
// rising order reads the file once, in large pieces.
//
// One thread may add the strings while another reads them (fillElsewhere): the reader of string
// i waits until it is added, and for a string in the file until it is written there. What the
// reader reaches never moves: the held part is set aside whole before (reserve), and the count
// of strings it may read is published only after what they are made of.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sheets/bounds.h"

namespace roster {

/// Where the strings past the part held in memory go. `fd` is a file open for reading and
/// writing, empty and without a name (no one else reaches it), which the table writes at its end
/// and reads back with pread; -1 when there is none, and then every string is held in memory
/// (within bounds::kSheetTextBytes, as the reader counts them).
struct StringSpill {
    int fd = -1;
    std::size_t heldBytes = bounds::kHeldStringBytes; ///< the strings' bytes and 4 a string
};

/// The scratch file could not be written or read back; what() is the system's reason.
class SpillFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SharedStringTable {
public:
    explicit SharedStringTable(StringSpill spill = {});

    /// Room for the held texts of a table of `partBytes` of XML, set aside at once: pages the
    /// texts never reach are never touched, and the held part never has to move as it grows
    /// (which would hold it twice for a moment, and pull it from under a reader on another thread).
    void reserve(std::uint64_t partBytes);
    /// Adds the next string. Throws SpillFailed when the scratch file cannot take it.
    void add(std::string_view s);
    /// Writes what waits to be written, once every string is added, so that a file that cannot
    /// take them fails before any is read. Throws SpillFailed.
    void finish() {
        if (!pending_.empty())
            flush();
        publish();
    }
    /// From now on the strings are added on another thread, which calls done() once it adds no
    /// more; at() waits for a string not yet added instead of taking it as past the last.
    void fillElsewhere() { elsewhere_ = true; }
    /// No more strings come (`failure` says why, when adding them failed): a reader waiting for
    /// one past those added gets nothing, or `failure` thrown again.
    void done(std::exception_ptr failure = nullptr);
    std::size_t size() const { return held_ + spilled_; }
    /// Strings that went to the scratch file.
    std::size_t spilled() const { return spilled_; }
    /// One reader's view of the strings: its own window of the file, so that readers on
    /// several threads each read theirs while the strings are still being added.
    class Reader {
    public:
        explicit Reader(SharedStringTable& table) : table_(table) {}
        /// String `i`, valid until this reader's next call; empty past the last one. Throws
        /// SpillFailed when the scratch file cannot be read back.
        std::string_view at(std::size_t i);

    private:
        void catchUp(std::size_t i);
        std::string_view fromFile(std::size_t j);
        std::uint32_t lengthAt(std::uint64_t offset);
        void load(std::uint64_t offset, std::size_t bytes);

        SharedStringTable& table_;
        // What it last found published, and its window of the file.
        std::size_t known_ = 0, heldKnown_ = 0;
        std::uint64_t readable_ = 0;
        std::string window_; // the file's bytes from windowStart_
        std::uint64_t windowStart_ = 0;
        std::size_t cursor_ = 0;     // the spilled string last read, and where it starts
        std::uint64_t cursorAt_ = 0; // (valid while cursor_ < spilled_ and read once)
        bool cursorValid_ = false;
    };
    /// As Reader::at, for the one reader of a table read on one thread.
    std::string_view at(std::size_t i) { return reader_.at(i); }

private:
    // Waits this much past the string asked for, once it must wait: a reader that woke for each
    // string would take turns with the adding thread string by string on a single processor.
    static constexpr std::size_t kWaitAhead = 1024;

    std::string_view held(std::size_t i) const;
    void flush();
    void publish();
    void waitFor(std::size_t i);
    void hold(std::string_view s);
    template <class T>
    void grow(std::unique_ptr<T[]>& items, std::size_t& room, std::size_t used, std::size_t needed);
    template <class T>
    static void makeRoom(std::unique_ptr<T[]>& items, std::size_t& room, std::size_t used,
                         std::size_t wanted);

    StringSpill spill_;
    bool elsewhere_ = false;
    // Written by the adding thread only; what a reader may use of them is published below.
    std::unique_ptr<char[]> bytes_;          // the held strings end to end
    std::unique_ptr<std::uint32_t[]> ends_;  // where each held string ends in bytes_
    std::unique_ptr<std::uint64_t[]> index_; // file offset of spilled strings 0, 64, 128, ...
    std::size_t bytesRoom_ = 0, endsRoom_ = 0, indexRoom_ = 0, size_ = 0;
    std::size_t held_ = 0, spilled_ = 0, spilledWritten_ = 0;
    std::string pending_;       // written to the file's end once large enough
    std::uint64_t written_ = 0; // bytes already in the file
    // Published: the strings a reader may read (held ones first), and the file's bytes written.
    std::atomic<std::size_t> count_{0}, heldCount_{0}, wanted_{SIZE_MAX};
    std::atomic<std::uint64_t> flushed_{0};
    std::mutex mutex_;
    std::condition_variable added_;
    bool ended_ = false;             // under mutex_
    std::vector<std::size_t> wants_; // what each waiting reader waits for, under mutex_
    std::exception_ptr failure_;
    Reader reader_{*this};
};

} // namespace roster
