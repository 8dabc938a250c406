#pragma once
// The shared strings of an .xlsx workbook, which cells name by number, held within a bound
// whatever the workbook declares: the first strings in memory (a spreadsheet program lists them
// in the order of their first use, so the common ones come first), the rest, once that part is
// full, in a scratch file the reader was handed open. The file keeps each string as its length
// (4 bytes, little-endian) and its bytes; memory keeps where every 64th of them starts, and a
// window of the file around the last one read, so that a sheet that names its strings in
// rising order reads the file once, in large pieces.

#include <cstddef>
#include <cstdint>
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
    /// (which would hold it twice for a moment).
    void reserve(std::uint64_t partBytes);
    /// Adds the next string. Throws SpillFailed when the scratch file cannot take it.
    void add(std::string_view s);
    /// Writes what waits to be written, once every string is added, so that a file that cannot
    /// take them fails before any is read. Throws SpillFailed.
    void finish() {
        if (!pending_.empty())
            flush();
    }
    std::size_t size() const { return held_ + spilled_; }
    /// Strings that went to the scratch file.
    std::size_t spilled() const { return spilled_; }
    /// String `i`, valid until the next call; empty past the last one. Throws SpillFailed when
    /// the scratch file cannot be read back.
    std::string_view at(std::size_t i);

private:
    std::string_view held(std::size_t i) const;
    std::string_view fromFile(std::size_t j);
    void flush();
    void load(std::uint64_t offset, std::size_t bytes);
    std::uint32_t lengthAt(std::uint64_t offset);

    StringSpill spill_;
    std::string bytes_;               // the held strings end to end
    std::vector<std::uint32_t> ends_; // where each held string ends in bytes_
    std::size_t held_ = 0, spilled_ = 0;
    std::vector<std::uint64_t> index_; // file offset of spilled strings 0, 64, 128, ...
    std::string pending_;              // written to the file's end once large enough
    std::uint64_t written_ = 0;        // bytes already in the file
    std::string window_;               // the file's bytes from windowStart_
    std::uint64_t windowStart_ = 0;
    std::size_t cursor_ = 0;     // the spilled string last read, and where it starts
    std::uint64_t cursorAt_ = 0; // (valid while cursor_ < spilled_ and read once)
    bool cursorValid_ = false;
};

} // namespace roster
