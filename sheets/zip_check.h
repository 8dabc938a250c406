#pragma once
// Whether a zip-based workbook can be read as it stands: its directory read from the
// directory itself, every size it declares within what a roster can need (sheets/bounds.h),
// and every part what its maker wrote. liborcus's zip reader allocates each part's declared
// size before unpacking it and does not compare a part with the CRC-32 its archive stores, so
// a few kilobytes could ask for gigabytes, and a damaged file (a broken download, a bad disk)
// could read as other names, numbers and scores: of 2,400 damaged copies of three workbooks,
// 49 read with other values, some of them passing every check.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roster {

/// One entry of an archive's central directory.
struct ZipPart {
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t packed = 0, size = 0; ///< bytes in the file and unpacked, as declared
    std::uint64_t data = 0;             ///< where its packed bytes start in the file
    std::uint32_t method = 0;           ///< 0 stored, 8 deflated
};

/// A part of an archive unpacked piece by piece as its reader asks for the next one, so that a
/// part of a gigabyte never stands whole in memory, each piece counted into the part's size and
/// CRC-32 as it is given.
class PartReader {
public:
    PartReader(std::string_view bytes, const ZipPart& part);
    ~PartReader();
    PartReader(const PartReader&) = delete;
    PartReader& operator=(const PartReader&) = delete;
    /// The next piece, valid until the next call; empty once the part ends, or when it is packed
    /// in a way no workbook uses, cannot be unpacked, or grows past the size it declares.
    std::string_view next();
    /// Whether the part, its pieces not yet taken unpacked first, is as long and has the CRC-32
    /// the directory declares; when not, what was handed on must be dropped.
    bool intact();

private:
    static constexpr std::size_t kPiece = 256 << 10;
    class Inflater;
    void broken();
    ZipPart part_;
    std::string_view packed_;
    std::unique_ptr<Inflater> inflater_;
    std::vector<char> out_;
    std::size_t at_ = 0;
    std::uint64_t total_ = 0;
    std::uint32_t crc_ = 0;
    bool ended_ = false, failed_ = false;
};

/// A PartReader whose pieces are unpacked and checked ahead on a thread of its own while the
/// ones before are used: a few pieces at most wait, so the memory it takes stays small whatever
/// the part's size. Where no thread can be started it unpacks each piece as it is asked for.
class PartAhead {
public:
    PartAhead(std::string_view bytes, const ZipPart& part);
    /// Stops the unpacking thread and waits for it, the part read to its end or not.
    ~PartAhead();
    PartAhead(const PartAhead&) = delete;
    PartAhead& operator=(const PartAhead&) = delete;
    /// As PartReader::next.
    std::string_view next();
    /// As PartReader::intact.
    bool intact();

private:
    struct Queue;
    void unpack(PartReader& reader);
    std::unique_ptr<PartReader> here_; // when no thread could be started
    std::unique_ptr<Queue> queue_;
};

/// Unpacks `part` of the archive `bytes` piece by piece, handing each piece to `chunk` as it
/// comes, so that a part of a gigabyte never stands whole in memory. False when the part is
/// packed in a way no workbook uses, cannot be unpacked, or unpacks to another size or CRC-32
/// than the directory declares (a damaged part: what was handed on must then be dropped), or
/// when `chunk` says false.
bool unpackPart(std::string_view bytes, const ZipPart& part,
                const std::function<bool(std::string_view)>& chunk);
/// As unpackPart, each piece unpacked ahead (PartAhead) while `chunk` takes the one before.
bool unpackAhead(std::string_view bytes, const ZipPart& part,
                 const std::function<bool(std::string_view)>& chunk);

/// The part named `name`; nothing when the directory lists none.
const ZipPart* findPart(const std::vector<ZipPart>& parts, std::string_view name);

/// The parts the central directory lists, read entry by entry from where the directory starts
/// to where its end record stands; nothing when it cannot be read, when a part's own header
/// names another part, or when the end record counts other entries than the directory holds
/// (a part left out of the count would go unchecked).
std::optional<std::vector<ZipPart>> zipDirectory(std::string_view bytes);

/// Why the archive is refused before anything is unpacked, in the user's language: its
/// directory cannot be read, or it declares more parts, unpacked bytes (one part or all) or a
/// tighter packing than a roster can need. Nothing when it may be unpacked.
std::optional<std::string> zipRefusal(std::string_view bytes);

/// The name of the first part whose content does not match the size and CRC-32 the archive's
/// directory gives for it (or that cannot be unpacked); nothing when all match. An archive
/// whose directory cannot be read counts as damaged too ("the archive's directory").
/// Call it only on an archive zipRefusal lets through. The parts `skip` names are left out: a
/// reader that checks them as it unpacks them for their content unpacks each part once.
std::optional<std::string> damagedZipPart(std::string_view bytes, const std::vector<std::string>& skip = {});

/// CRC-32 as zip archives use it (ISO 3309, polynomial 0xEDB88320).
std::uint32_t crc32(std::string_view bytes);

} // namespace roster
