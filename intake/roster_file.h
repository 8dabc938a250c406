#pragma once
// The roster, opened once: every byte that is checked and every byte that is imported comes
// through the same descriptor, so a file that is re-saved or swapped during an import cannot
// slip in unchecked. A pipe (or /dev/stdin) is copied into a private file first, as the
// encoding is detected from all of it before the rows are read; that file has no name from
// the moment it is made, so that nothing of it is left however the process ends. UTF-16 text (a spreadsheet's
// "Unicode text" save) is turned into UTF-8 in a private file the same way; a workbook is
// left as it is for the workbook reader. Both are known by their first bytes.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "intake/sink.h"

namespace roster {

/// Asks every read of a roster to stop at once: a pipe or FIFO being copied, or waited on,
/// and the rows of an import or a check. Safe to call from a signal handler.
void requestStop();
bool stopRequested();

/// The most a pipe may bring: far more than the longest roster an office has (5,000,000 rows
/// are about 350 MB), far less than a disk holds.
inline constexpr long long kMaxPipedBytes = 1LL << 30;

/// What a roster is, by its first bytes (kSniffBytes of them): text (CSV or tab-separated, GBK
/// or UTF-8), UTF-16 text with its byte order mark, a spreadsheet's workbook (a zip archive, as
/// .xlsx and .ods are, an OLE2 compound file, as .xls is, or markup: XML Spreadsheet 2003 or
/// an HTML table), or a file of another kind (a PDF, a picture, ...), refused with what it is.
enum class RosterKind { Text, Utf16LittleEndian, Utf16BigEndian, Workbook, Foreign };
RosterKind kindOfRoster(std::string_view firstBytes);

class RosterFile {
public:
    /// Opens `path`; input that cannot be read twice is copied to `spoolPath`, the bytes
    /// copied told to `progress` (may be null) on the way.
    RosterFile(const std::string& path, const std::string& spoolPath,
               intake::ProgressSink* progress = nullptr);
    ~RosterFile();
    RosterFile(const RosterFile&) = delete;
    RosterFile& operator=(const RosterFile&) = delete;

    /// Empty when the roster is open, else why not (e.g. "is a directory, not a roster").
    const std::string& error() const { return error_; }
    /// "utf-8" when all of it is valid UTF-8, else "gbk"; nothing when it cannot be read.
    std::optional<std::string> detectEncoding();
    /// "utf-16le" or "utf-16be" when the roster was UTF-16 text (now read as UTF-8), else empty.
    const std::string& transcodedFrom() const { return transcodedFrom_; }
    /// '\t' when the first lines hold more tabs than commas (tab-separated text), else ','.
    char delimiter();
    /// True when the roster is a spreadsheet's workbook (a zip archive or an OLE2 file).
    bool workbook() const { return workbook_; }
    /// The roster from its first byte.
    std::FILE* rewound();
    long size() const { return static_cast<long>(opened_.st_size); }
    /// True when the file has the size and modification time it had when it was opened.
    bool unchanged() const;

private:
    bool spool(int from, const std::string& spoolPath, intake::ProgressSink* progress);
    bool takeKind(int& fd, const std::string& utf8Path);
    bool transcode(int& fd, bool bigEndian, const std::string& utf8Path);
    std::FILE* file_ = nullptr;
    struct stat opened_ {};
    std::string error_, transcodedFrom_;
    bool workbook_ = false;
};

} // namespace roster
