#pragma once
// A reader of foreign files run apart: in a process of its own, the workbook reader program
// (applicant-sheet-reader), that may use only so much memory, processor time and file size,
// and whose seccomp filter lets it do little more than read what it was handed and write its
// results. The libraries that parse workbooks are not ours and will go on having faults (a byte
// changed in an .xls made one of them write past a buffer); run apart, a crash, a bomb or a hang
// costs the child, and the user reads "is damaged" with the reason. The cells come back over a
// pipe, and the parent checks them as strictly as it would check a file (bounds, order), since a
// child that was taken over by a file could send anything.
//
// The child is a program started afresh (posix_spawn), never a copy of the caller: a copy of a
// process with threads inherits every lock another thread held at that moment (the allocator's,
// stdio's, gettext's) and may wait on one for ever. It gets a fixed small environment and only
// the descriptors handed to it: the workbook (sealed, read-only), the result pipe, and
// /dev/null for its standard input, output and error, so that what the libraries print never
// reaches the user's terminal.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sheets/bounds.h"
#include "sheets/workbook_reader.h"

namespace roster {

struct ApartLimits {
    /// Resident memory of the child, watched by the parent every 50 ms.
    std::size_t memory = bounds::kReaderMemory;
    /// Address space beyond what the program maps at its start, a limit the kernel keeps (not
    /// under ASan, which reserves terabytes): twice the memory, as allocators reserve more than
    /// they touch.
    std::size_t addressSpace = 2 * bounds::kReaderMemory;
    unsigned cpuSeconds = bounds::kCpuSeconds;
    /// The child's own time on the wall clock (0: four times the processor time and 10 s).
    unsigned wallSeconds = 0;
    std::size_t fileBytes = bounds::kFileBytes + bounds::kMiB; ///< any file it writes (a memfd, scratchFd)
    /// A file the parent opened for the child's scratch data (read and write, no name), handed to
    /// the child beside the workbook and the result pipe; -1 for none. The child writes it at its
    /// end and reads it back (pread): its filter opens nothing for writing, and a write past
    /// fileBytes fails with EFBIG (SIGXFSZ is ignored there) for the reader to say.
    int scratchFd = -1;
    /// What the child may send of one sheet: the text of a full sheet and a few bytes per cell.
    std::size_t resultBytes = bounds::kSheetTextBytes + 24 * bounds::kSheetCells;
    /// What it may send of all its sheets together: a workbook of one full sheet per post holds
    /// several of them.
    std::size_t totalResultBytes = kResultSheets * resultBytes;
    static constexpr std::size_t kResultSheets = 4;
};

/// Sheets a workbook may hand back, read or named only (an .xls counts them in 16 bits).
inline constexpr std::size_t kMaxApartSheets = 65536;

/// The workbook reader program's file name; it stands beside the tools or in the package's
/// folder of helpers (readerProgram).
inline constexpr const char* kReaderProgramName = "applicant-sheet-reader";

/// What a child is asked: the program (empty: the workbook reader, readerProgram), its mode
/// (for the workbook reader the kind of the workbook), its arguments (the sheets chosen), and
/// the bytes it maps from the descriptor it is handed: `sealed` when they stand in a sealed
/// anonymous file already (WorkbookBytes::sealed), which is handed as it is; else a sealed copy.
struct ApartCall {
    std::string program;
    std::string mode;
    std::vector<std::string> args;
    std::string_view bytes;
    int sealed = -1;
};

/// A program opened to be started: the child runs what `fd` holds (O_PATH), so that no rename
/// between its check and its start can swap it. The caller closes `fd`.
struct OpenProgram {
    std::string path;
    int fd = -1;
};

/// The workbook reader: beside the running program (/proc/self/exe's folder), or in the
/// package's folder of helpers relative to it (../lib/applicant-lookup, as installed and as in
/// the build tree); never looked for on PATH. Only a regular file that no other user may
/// change, nor any folder it stands in up to /, and not through a link. Nothing, with the
/// places looked at in `looked`, when there is none.
std::optional<OpenProgram> readerProgram(std::string& looked);

/// Runs `call` in a child under `limits`, handing each sheet and row to `sheets` as it arrives,
/// so that the parent holds no more of a sheet than the child does. When the child dies, runs
/// out of a limit or sends what no reader would, false with "is damaged" and why, also after
/// some sheets and rows were handed on: those are then to be dropped. `stopped` (may be empty)
/// is asked every 50 ms; when it says true the child is killed at once and the reason is that
/// reading was stopped.
bool readApart(const ApartCall& call, const ApartLimits& limits, const std::function<bool()>& stopped,
               SheetStream& sheets, std::string& error);

/// readApart keeping every sheet: each with its name, whether the workbook hides it and whether
/// it was read, and its cells (with what each shows), every sheet under the bounds of one; at
/// most kMaxApartSheets. Nothing in `sheets` when it fails.
bool readApart(const ApartCall& call, const ApartLimits& limits, const std::function<bool()>& stopped,
               std::vector<Sheet>& sheets, std::string& error);

/// What the child was asked, as its program receives it: the call's mode and arguments, and
/// the bytes it was handed, mapped (the same pages as the parent's).
struct ApartWork {
    std::string mode;
    std::vector<std::string> args;
    WorkbookBytes bytes;
    int scratchFd = -1; ///< the scratch file it was handed (ApartLimits::scratchFd), or -1
};

/// A child's work: every sheet in file order handed to the stream as it is read, or false with
/// the reason (also after some sheets).
using ApartServer = std::function<bool(ApartWork& work, SheetStream& out, std::string& error)>;

/// The main of a program that readApart starts: takes its limits from its arguments and sets
/// them, shuts itself off from the system (seccomp), and only then maps what it was handed and
/// runs `serve`, sending what it hands on. Ends the process.
[[noreturn]] void serveApart(int argc, char** argv, const ApartServer& serve);

} // namespace roster
