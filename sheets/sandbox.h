#pragma once
// A reader of foreign files run apart: in a child process that may use only so much memory,
// processor time and file size, and whose seccomp filter lets it do little more than read what
// it was given and write its results. The libraries that parse workbooks are not ours and will
// go on having faults (a byte changed in an .xls made one of them write past a buffer); run
// apart, a crash, a bomb or a hang costs the child, and the user reads "is damaged" with the
// reason. Any reader that fills a Sheet plugs in: the cells come back over a pipe, and the
// parent checks them as strictly as it would check a file (bounds, order), since a child that
// was taken over by a file could send anything.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "sheets/bounds.h"
#include "sheets/workbook_reader.h"

namespace roster {

struct ApartLimits {
    /// Resident memory beyond what the child inherits, watched by the parent every 50 ms.
    std::size_t memory = bounds::kReaderMemory;
    /// Address space beyond what it inherits, a limit the kernel keeps (not under ASan, which
    /// reserves terabytes): twice the memory, as allocators reserve more than they touch.
    std::size_t addressSpace = 2 * bounds::kReaderMemory;
    unsigned cpuSeconds = bounds::kCpuSeconds;
    std::size_t fileBytes = bounds::kFileBytes + bounds::kMiB; ///< any file it writes (a memfd, scratchFd)
    /// A file the parent opened for the child's scratch data (read and write, no name), kept
    /// open in the child beside the result pipe under the same number; -1 for none. The child
    /// writes it at its end and reads it back (pread): its filter opens nothing for writing, and
    /// a write past fileBytes fails with EFBIG (SIGXFSZ is ignored there) for the reader to say.
    int scratchFd = -1;
    /// What the child may send of one sheet: the text of a full sheet and a few bytes per cell.
    std::size_t resultBytes = bounds::kSheetTextBytes + 24 * bounds::kSheetCells;
    /// What it may send of all its sheets together: a workbook of one full sheet per post holds
    /// several of them.
    std::size_t totalResultBytes = kResultSheets * resultBytes;
    static constexpr std::size_t kResultSheets = 4;
};

/// A reader's work: fill the sheet, or say why not (false with the reason).
using SheetReader = std::function<bool(Sheet& sheet, std::string& error)>;
/// A workbook reader's work: every sheet in file order, those not read with their names only.
using SheetsReader = std::function<bool(std::vector<Sheet>& sheets, std::string& error)>;

/// A streaming reader's work: every sheet in file order handed to the stream as it is read.
using SheetsStreamer = std::function<bool(SheetStream& out, std::string& error)>;

/// Sheets a workbook may hand back, read or named only (an .xls counts them in 16 bits).
inline constexpr std::size_t kMaxApartSheets = 65536;

/// Runs `reader` in a child under `limits` and gives its sheet, or its reason; when the child
/// dies, runs out of a limit or sends what no reader would, false with "is damaged" and why.
/// `stopped` (may be empty) is asked every 50 ms; when it says true the child is killed at
/// once and the reason is that reading was stopped.
bool readApart(const SheetReader& reader, const ApartLimits& limits, const std::function<bool()>& stopped,
               Sheet& sheet, std::string& error);

/// readApart for a reader of several sheets: each comes back with its name, whether the
/// workbook hides it and whether it was read, and its cells (with what each shows), every sheet
/// under the bounds of one; at most kMaxApartSheets.
bool readApart(const SheetsReader& reader, const ApartLimits& limits, const std::function<bool()>& stopped,
               std::vector<Sheet>& sheets, std::string& error);

/// readApart for a reader that streams: the child sends each row as it is read, and a reason
/// after some sheets when it fails past them.
bool readApart(const SheetsStreamer& reader, const ApartLimits& limits, const std::function<bool()>& stopped,
               std::vector<Sheet>& sheets, std::string& error);

/// readApart handing each sheet and row to `sheets` as it arrives, so that the parent holds no
/// more of a sheet than the child does. False with the reason as readApart, also after some
/// sheets and rows were handed on: those are then to be dropped.
bool readApart(const SheetsStreamer& reader, const ApartLimits& limits, const std::function<bool()>& stopped,
               SheetStream& sheets, std::string& error);

} // namespace roster
