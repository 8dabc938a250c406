#pragma once
// What a workbook may cost. A file from outside is read as if it were hostile: a few kilobytes
// can declare gigabytes of unpacked parts, repeat a row a million times or a space a billion
// times. Each bound is what a real roster can need, with room to spare: a full sheet of the
// format's 1,048,576 rows and five columns fits under every one of them. What can be bounded
// before reading (the file, the sizes its archive declares, their ratio to the packed bytes) is
// checked first; what a reader meets while reading (the text of a cell, the cells and text of a
// sheet) is counted as it arrives, so that a streaming reader keeps the same bounds.

#include <cstddef>
#include <cstdint>

namespace roster::bounds {

constexpr std::size_t kMiB = std::size_t{1} << 20;

/// The whole workbook file (a million-row .xlsx is about 40 MiB).
constexpr std::size_t kFileBytes = 256 * kMiB;
/// One part of a zip-based workbook, unpacked: a sheet of 1,048,575 applicants is about 200 MiB
/// of XML in an .xlsx and 651 MiB in the .ods LibreOffice writes of it.
constexpr std::uint64_t kPartBytes = 1024 * kMiB;
/// All parts together, unpacked.
constexpr std::uint64_t kUnpackedBytes = 1536 * kMiB;
/// Parts in one archive (a workbook has a dozen, one per sheet and a few more).
constexpr std::size_t kParts = 4096;
/// Unpacked bytes per packed byte of a part above kRatioFrom, and of the whole archive above 16
/// times that: XML packs 10 to 50 times, a part that repeats one byte about 1,000 times.
constexpr std::uint64_t kRatio = 200, kRatioFrom = kMiB;
/// The text of one cell, in bytes of UTF-8: a spreadsheet cell holds at most 32,767
/// characters, three bytes each for Chinese.
constexpr std::size_t kCellTextBytes = 32767 * 3;
/// One tag of a workbook's XML (an element's name and attributes: a cell's formula or text
/// as an attribute is at most kCellTextBytes), comment or CDATA section, held whole while it is read.
constexpr std::size_t kTagBytes = kMiB;
/// Cells of a chosen sheet that hold something: a full sheet of 1,048,576 rows and 16 columns.
/// A sheet read as a stream (.xlsx) is never held, so this bounds the time it takes.
constexpr std::size_t kSheetCells = 1'048'576 * 16;
/// Cells of a chosen sheet a reader that holds the whole sheet before handing it on may keep
/// (.ods, .xls, web pages; 1,048,576 rows of five columns is 5,242,880).
constexpr std::size_t kHeldCells = 6'000'000;
/// Text of a chosen sheet's cells, and of a workbook's shared strings, in bytes.
constexpr std::size_t kSheetTextBytes = 256 * kMiB;
/// Shared strings of an .xlsx a reader holds in memory; the rest wait in a scratch file (see
/// sheets/shared_strings.h). A million identity numbers and names take about 40 MiB.
constexpr std::size_t kHeldStringBytes = 32 * kMiB;
/// Resident memory a reader run apart may take beyond what it inherits, and the processor time it may
/// use: kCpuSeconds plus one second for each MiB of the file.
constexpr std::size_t kReaderMemory = 2048 * kMiB;
constexpr unsigned kCpuSeconds = 10;

} // namespace roster::bounds
