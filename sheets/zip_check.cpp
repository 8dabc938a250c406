/*
 * Reads a zip archive held whole in memory: lists its parts from the directory at its end, refuses
 * one whose declared sizes or packing ratios pass the limits in `bounds`, and unpacks single parts
 * in pieces while checking size and checksum. zipDirectory comes first, as it gives the ZipPart
 * records, with offsets into the same bytes, that the readers take. PartReader unpacks on the
 * calling thread; PartAhead runs a PartReader on a second thread and passes its pieces through a
 * ring under a mutex. Pieces are handed out before the checksum can be known, so what was made of
 * them counts only once intact() is true.
 */
#include "sheets/zip_check.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <zlib.h>

#include "i18n/i18n.h"
#include "i18n/printable.h"
#include "sheets/bounds.h"

namespace roster {
namespace {

constexpr std::uint32_t kEndOfDirectory = 0x06054b50, kDirectoryEntry = 0x02014b50, kLocalHeader = 0x04034b50;
constexpr std::size_t kEndSize = 22, kEntrySize = 46, kLocalSize = 30;

// Little-endian whatever the machine: the bytes 0x34 0x12 give 0x1234. Going through unsigned char
// keeps a byte of 0x80 or more from spreading its sign over the upper bits. Nothing is checked
// here: the caller makes sure that the two bytes (four for read32) lie within `b`.
std::uint32_t read16(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

std::uint32_t read32(std::string_view b, std::size_t at) {
    return read16(b, at) | read16(b, at + 2) << 16;
}

// Where the end-of-directory record stands; nothing when there is none.
std::optional<std::size_t> endRecord(std::string_view b) {
    if (b.size() < kEndSize)
        return std::nullopt;
    // The search runs backwards from the last place where the record fits: in a file of 1000
    // bytes, from 978 down to 0.
    std::size_t end = b.size() - kEndSize;
    std::size_t stop = end > 0xFFFF ? end - 0xFFFF : 0; // the archive comment is at most 64 KiB
    while (read32(b, end) != kEndOfDirectory && end > stop)
        --end;
    // The loop also ends on reaching `stop`, so the signature there has to be tested once more.
    if (read32(b, end) != kEndOfDirectory)
        return std::nullopt;
    return end;
}

// The entry at `at`, its end in `next`; nothing when it is cut or its part's own header names
// another part (a reader might then find another part than the one checked).
std::optional<ZipPart> entryAt(std::string_view b, std::size_t at, std::size_t limit, std::size_t& next) {
    // The length is tested first, so that the fixed fields are read only when all 46 bytes lie
    // before `limit`.
    if (at + kEntrySize > limit || read32(b, at) != kDirectoryEntry)
        return std::nullopt;
    std::size_t nameLength = read16(b, at + 28);
    // Name, extra field and comment follow the fixed fields: a 19-byte name with neither of the
    // others makes an entry of 46 + 19 = 65 bytes.
    next = at + kEntrySize + nameLength + read16(b, at + 30) + read16(b, at + 32);
    if (next > limit)
        return std::nullopt;
    ZipPart part{std::string(b.substr(at + kEntrySize, nameLength)),
                 read32(b, at + 16),
                 read32(b, at + 20),
                 read32(b, at + 24),
                 0,
                 read16(b, at + 10)};
    // The part's own header has an extra field of its own length, so the start of the data is
    // reckoned from that header and not from the directory entry.
    std::size_t local = read32(b, at + 42);
    if (local + kLocalSize + nameLength > b.size() || read32(b, local) != kLocalHeader ||
        read16(b, local + 26) != nameLength || b.compare(local + kLocalSize, nameLength, part.name) != 0)
        return std::nullopt;
    // The packed bytes lie in the file, a stored part is as long packed as unpacked, and the
    // part's own header declares what the directory does (or nothing, when a descriptor after
    // the data holds the sizes): the zip library allocates by either.
    std::size_t data = local + kLocalSize + nameLength + read16(b, local + 28);
    bool described =
        (read16(b, local + 6) & 8) != 0 && read32(b, local + 18) == 0 && read32(b, local + 22) == 0;
    bool same = read32(b, local + 18) == part.packed && read32(b, local + 22) == part.size;
    // `data` is compared before it is subtracted: the unsigned difference would wrap round to a
    // huge number if the header ran past the end.
    if (data > b.size() || part.packed > b.size() - data ||
        (read16(b, at + 10) == 0 && part.packed != part.size) || !(same || described))
        return std::nullopt;
    part.data = data;
    return part;
}

// Rounds up, so that a size one byte over 2 MiB shows as 3 and not as equal to a limit of 2.
std::string mib(std::uint64_t bytes) {
    return std::to_string((bytes + bounds::kMiB - 1) / bounds::kMiB);
}

std::string tooMuch(const std::string& what) {
    return fill(_("is refused: {what}, more than a roster can need (a file made to exhaust memory, or no "
                  "roster); if it is a real roster, save it as CSV and import that"),
                {{"what", what}});
}

} // namespace

// Walks the entries from the offset the end record gives. They must end exactly where that record
// starts and be as many as both of its counts say, else there is no result; an archive without
// parts gives an empty list.
std::optional<std::vector<ZipPart>> zipDirectory(std::string_view b) {
    auto end = endRecord(b);
    if (!end)
        return std::nullopt;
    std::size_t at = read32(b, *end + 16);
    std::vector<ZipPart> parts;
    for (std::size_t next = 0; at < *end; at = next) {
        auto part = entryAt(b, at, *end, next);
        if (!part)
            return std::nullopt;
        parts.push_back(std::move(*part));
    }
    if (at != *end || parts.size() != read16(b, *end + 10) || parts.size() != read16(b, *end + 8))
        return std::nullopt;
    return parts;
}

// Judges by the declared sizes alone and unpacks nothing; PartReader later holds each part to the
// size declared for it. The result is the reason for refusing, or nothing when the archive may be
// read.
std::optional<std::string> zipRefusal(std::string_view bytes) {
    auto parts = zipDirectory(bytes);
    if (!parts)
        return fill(_("is damaged ({part} does not match the checksum the file keeps for it): get the file "
                      "again, or open it in the spreadsheet program and save it again"),
                    {{"part", _("the archive's directory")}});
    if (parts->size() > bounds::kParts)
        return tooMuch(
            fill(_("it has {count} parts (at most {limit})"),
                 {{"count", std::to_string(parts->size())}, {"limit", std::to_string(bounds::kParts)}}));
    std::uint64_t total = 0;
    for (const auto& p : *parts) {
        if (p.size > bounds::kPartBytes)
            return tooMuch(fill(
                _("its part {part} unpacks to {size} MiB (at most {limit} MiB)"),
                {{"part", printable(p.name)}, {"size", mib(p.size)}, {"limit", mib(bounds::kPartBytes)}}));
        // Cannot overflow: the directory's count has 16 bits and each size 32, so the sum stays
        // below 2^48.
        total += p.size;
    }
    if (total > bounds::kUnpackedBytes)
        return tooMuch(fill(_("its parts unpack to {size} MiB (at most {limit} MiB)"),
                            {{"size", mib(total)}, {"limit", mib(bounds::kUnpackedBytes)}}));
    // Many small parts, each too small for its own packing to count, are counted together.
    std::uint64_t whole = total / std::max<std::uint64_t>(bytes.size(), 1);
    if (total > 16 * bounds::kRatioFrom && whole > bounds::kRatio)
        return tooMuch(fill(_("its parts unpack {ratio} times larger than the file (at most {limit} times)"),
                            {{"ratio", std::to_string(whole)}, {"limit", std::to_string(bounds::kRatio)}}));
    for (const auto& p : *parts) {
        // Whole division drops the fraction: 1009 bytes packed into 10 count as 100 times. The
        // divisor is at least 1 because a part may be packed into 0 bytes.
        std::uint64_t ratio = p.size / std::max<std::uint64_t>(p.packed, 1);
        if (p.size > bounds::kRatioFrom && ratio > bounds::kRatio)
            return tooMuch(fill(_("its part {part} unpacks {ratio} times larger than it is packed (at most "
                                  "{limit} times)"),
                                {{"part", printable(p.name)},
                                 {"ratio", std::to_string(ratio)},
                                 {"limit", std::to_string(bounds::kRatio)}}));
    }
    return std::nullopt;
}

// Within this namespace the plain name means this function, so zlib's is called as ::crc32. Empty
// input gives 0, and "123456789" gives 0xCBF43926.
std::uint32_t crc32(std::string_view bytes) {
    // Entry n is what eight single-bit steps make of byte n, which lets the loop below take a
    // whole byte at a time.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes)
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Names the first part that does not unpack intact. The pieces themselves are dropped, since
// unpackPart does the checking; names ending in '/' are folders and are passed over.
std::optional<std::string> damagedZipPart(std::string_view bytes, const std::vector<std::string>& skip) {
    auto parts = zipDirectory(bytes);
    if (!parts)
        return _("the archive's directory");
    for (const auto& p : *parts)
        if (!p.name.ends_with('/') && std::find(skip.begin(), skip.end(), p.name) == skip.end() &&
            !unpackPart(bytes, p, [](std::string_view) { return true; }))
            return p.name;
    return std::nullopt;
}

// The pointer leads into `parts` and holds only as long as that vector is neither changed nor
// destroyed.
const ZipPart* findPart(const std::vector<ZipPart>& parts, std::string_view name) {
    auto it = std::find_if(parts.begin(), parts.end(), [&](const ZipPart& p) { return p.name == name; });
    return it == parts.end() ? nullptr : &*it;
}

// Inflates raw deflate data in pieces of 256 KiB, checking sizes as they grow.
class PartReader::Inflater {
public:
    // Negative window bits tell zlib that the data is raw deflate, as zip stores it, without
    // zlib's header and trailer.
    Inflater() { ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK; }
    ~Inflater() {
        if (ok_)
            inflateEnd(&z_);
    }
    // A copy would share zlib's inner state, and both destructors would then free it.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    bool ok() const { return ok_; }
    void start(std::string_view packed) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
        z_.avail_in = static_cast<uInt>(packed.size());
    }
    // The next piece into `out`, its length in `n`; false when the packed bytes are broken
    // or end before the part does. `ended` once the part's last piece is given.
    bool next(std::vector<char>& out, std::size_t& n, bool& ended) {
        z_.next_out = reinterpret_cast<Bytef*>(out.data());
        z_.avail_out = static_cast<uInt>(out.size());
        int status = inflate(&z_, Z_NO_FLUSH);
        // When the input runs out before the stream ends, inflate gives Z_BUF_ERROR, so a part cut
        // short fails here too.
        if (status != Z_OK && status != Z_STREAM_END)
            return false;
        n = out.size() - z_.avail_out;
        ended = status == Z_STREAM_END;
        return n > 0 || ended;
    }

private:
    z_stream z_{};
    bool ok_ = false;
};

// A range outside the file or a method other than 0 (stored) and 8 (deflate) makes the reader fail
// from the start: next() gives nothing and intact() is false.
PartReader::PartReader(std::string_view bytes, const ZipPart& part)
    : part_(part), crc_(::crc32(0, nullptr, 0)) {
    if (part.data > bytes.size() || part.packed > bytes.size() - part.data ||
        (part.method != 0 && part.method != 8)) {
        broken();
        return;
    }
    packed_ = std::string_view(bytes.data() + part.data, part.packed);
    if (part.method == 0)
        return;
    inflater_ = std::make_unique<Inflater>();
    out_.resize(kPiece);
    if (inflater_->ok())
        inflater_->start(packed_);
    else
        broken();
}

PartReader::~PartReader() = default;

void PartReader::broken() {
    failed_ = true, ended_ = true;
}

// An empty piece means the end or a failure, which intact() tells apart. A stored part's piece
// points into the archive's bytes; an inflated one points into `out_`, which the next call
// overwrites.
std::string_view PartReader::next() {
    if (ended_)
        return {};
    std::string_view piece;
    if (part_.method == 0) {
        piece = packed_.substr(std::min(at_, packed_.size()), kPiece);
        at_ += piece.size();
        ended_ = piece.empty();
    } else {
        std::size_t n = 0;
        if (!inflater_->next(out_, n, ended_))
            return broken(), std::string_view();
        piece = std::string_view(out_.data(), n);
    }
    total_ += piece.size();
    // Stops at the first piece that goes past the declared size, so that a part declared small
    // cannot unpack without end.
    if (total_ > part_.size)
        return broken(), std::string_view();
    if (!piece.empty()) // zlib starts the count again on a null buffer
        crc_ = ::crc32(crc_, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
    return piece;
}

// Reads whatever is left first, because size and checksum can be compared only at the end.
bool PartReader::intact() {
    while (!next().empty()) {
    }
    return !failed_ && total_ == part_.size && crc_ == part_.crc;
}

// False means either that `chunk` asked to stop or that the part is damaged. `chunk` has by then
// seen pieces of a damaged part, so the caller must drop what it made of them.
bool unpackPart(std::string_view bytes, const ZipPart& part,
                const std::function<bool(std::string_view)>& chunk) {
    PartReader reader(bytes, part);
    for (auto piece = reader.next(); !piece.empty(); piece = reader.next())
        if (!chunk(piece))
            return false;
    return reader.intact();
}

// The pieces unpacked and not yet used, in a ring of a few; the thread that unpacks them.
struct PartAhead::Queue {
    static constexpr std::size_t kSlots = 4;
    std::array<std::vector<char>, kSlots> slots;
    std::array<std::size_t, kSlots> sizes{};
    std::size_t first = 0, filled = 0; // the next piece to use, and how many wait
    bool taken = false;                // the first one is in use
    // `intact` means something only once `ended` is set; both are written together under the
    // mutex.
    bool ended = false, intact = false, stop = false;
    std::mutex mutex;
    std::condition_variable changed;
    std::thread thread;
};

PartAhead::PartAhead(std::string_view bytes, const ZipPart& part) : queue_(std::make_unique<Queue>()) {
    try {
        // The thread keeps its own copy of `part` but only a view of `bytes`, which must outlive
        // this object.
        queue_->thread = std::thread([this, bytes, part] {
            PartReader reader(bytes, part);
            unpack(reader);
        });
    } catch (const std::system_error&) {
        // When no thread can be started, the part is read on the caller's thread; `here_` being
        // set is what next() and intact() go by.
        queue_.reset();
        here_ = std::make_unique<PartReader>(bytes, part);
    }
}

PartAhead::~PartAhead() {
    if (!queue_)
        return;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stop = true;
    }
    // The thread may be waiting for a free slot, so it has to be woken before it is joined.
    queue_->changed.notify_all();
    queue_->thread.join();
}

void PartAhead::unpack(PartReader& reader) {
    Queue& q = *queue_;
    for (;;) {
        // Unpacked outside the lock, so that the user can take waiting pieces meanwhile.
        std::string_view piece = reader.next();
        bool intact = piece.empty() && reader.intact();
        std::unique_lock lock(q.mutex);
        q.changed.wait(lock, [&] { return q.stop || q.filled < Queue::kSlots; });
        if (q.stop)
            return;
        if (piece.empty()) {
            q.ended = true, q.intact = intact;
        } else {
            auto& slot = q.slots[(q.first + q.filled) % Queue::kSlots];
            lock.unlock(); // the slot is no one else's until it is counted
            slot.assign(piece.begin(), piece.end());
            lock.lock();
            // The index comes out the same as before the unlock: releasing a piece adds 1 to
            // `first` and takes 1 from `filled`. With first 3 and filled 1 it is slot 0, and after
            // a release (0 and 0) still slot 0.
            q.sizes[(q.first + q.filled) % Queue::kSlots] = piece.size();
            ++q.filled;
        }
        q.changed.notify_all();
        if (q.ended)
            return;
    }
}

// The view holds until the next call, which gives its slot back to the unpacking thread.
std::string_view PartAhead::next() {
    if (here_)
        return here_->next();
    Queue& q = *queue_;
    std::unique_lock lock(q.mutex);
    if (q.taken) {
        q.taken = false, q.first = (q.first + 1) % Queue::kSlots, --q.filled;
        q.changed.notify_all();
    }
    // Pieces still waiting are given out even after `ended` is set; only an empty ring then means
    // the end.
    q.changed.wait(lock, [&] { return q.filled > 0 || q.ended; });
    if (q.filled == 0)
        return {};
    q.taken = true;
    return std::string_view(q.slots[q.first].data(), q.sizes[q.first]);
}

bool PartAhead::intact() {
    if (here_)
        return here_->intact();
    while (!next().empty()) {
    }
    std::lock_guard lock(queue_->mutex);
    return queue_->intact;
}

// `chunk` runs on the caller's thread. If it stops early, the reader's destructor stops and joins
// the other thread.
bool unpackAhead(std::string_view bytes, const ZipPart& part,
                 const std::function<bool(std::string_view)>& chunk) {
    PartAhead reader(bytes, part);
    for (auto piece = reader.next(); !piece.empty(); piece = reader.next())
        if (!chunk(piece))
            return false;
    return reader.intact();
}

} // namespace roster
