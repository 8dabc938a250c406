#pragma once
// Reads one sheet of an office's workbook into rows of cells that keep what the spreadsheet
// said each cell is: text, number, TRUE/FALSE, or a formula with the value it last computed.
// .xlsx, .xlsm and .ods are unpacked and parsed as a stream, row by row (xlsx_results.h,
// ods_reader.h), legacy .xls through FreeXL, XML Spreadsheet 2003 through liborcus's filter. The kind comes
// from the file's content (a zip holding an Office Open XML or OpenDocument spreadsheet, or an OLE2 compound
// file), never from its name, and the file is read once, through one descriptor.
//
// The cell type matters because an identity number stored as a number has lost its digits
// past the 15th or 16th before any program reads the file; only the type tells.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sheets/shared_strings.h"

namespace roster {

/// Ambiguous: a zip that is an OpenDocument and an Office Open XML spreadsheet at once;
/// XmlSpreadsheet: Excel's XML Spreadsheet 2003; Html: a web page's tables (both often named .xls).
enum class WorkbookKind { Ooxml, Ods, Xls, OtherZip, Ambiguous, XmlSpreadsheet, Html };

/// A workbook's bytes, read whole and never changed after. Read from a file, they stand in an
/// anonymous file sealed against any change and mapped read-only, which the reader child maps as
/// well: the bytes are in memory once for both processes, and what the child reads is what this
/// process checked. Read already (from a pipe), they are held as a string.
class WorkbookBytes {
public:
    WorkbookBytes() = default;
    explicit WorkbookBytes(std::string text) : text_(std::move(text)) {}
    /// The bytes of `fd`, at most `limit` of them, mapped read-only, when it is sealed against
    /// writing, growing and shrinking (a mapping of a file that may shrink can fault); takes
    /// `fd`, also when it fails (nothing, with errno).
    static std::optional<WorkbookBytes> mapSealed(int fd, std::size_t limit);
    std::string_view view() const { return mapping_ ? mapping_->bytes : std::string_view(text_); }
    operator std::string_view() const { return view(); }
    std::size_t size() const { return view().size(); }
    /// The sealed descriptor holding the bytes; -1 when they are held as a string.
    int sealed() const { return mapping_ ? mapping_->fd : -1; }

private:
    struct Mapping {
        int fd = -1;
        std::string_view bytes;
        Mapping(int held, std::string_view mapped) : fd(held), bytes(mapped) {}
        Mapping(const Mapping&) = delete;
        Mapping& operator=(const Mapping&) = delete;
        ~Mapping();
    };
    std::string text_;
    std::shared_ptr<const Mapping> mapping_;
};

struct Workbook {
    WorkbookKind kind = WorkbookKind::OtherZip;
    WorkbookBytes bytes;
};

/// Whether a file's first bytes (8 are enough) are a zip archive's or an OLE2 compound file's.
bool hasWorkbookSignature(std::string_view head);

/// The workbook in a file's bytes, read already (a roster read once, from a pipe too), with
/// its kind told from them; nothing when they do not start with a workbook's signature or
/// with a workbook kept as markup (sheets/lookalike.h).
std::optional<Workbook> asWorkbook(std::string bytes);

/// asWorkbook for bytes held already (sealedWorkbookBytes).
std::optional<Workbook> asWorkbook(WorkbookBytes bytes);

/// The bytes of the file open as `fd` from its first (its offset is left as it is) up to a byte
/// past the bound, copied into an anonymous file sealed against any change and mapped: what is
/// checked and read after cannot change when the file does, and the reader child maps the same
/// pages. Nothing, with errno, when the file cannot be read (a pipe) or the copy cannot be made.
std::optional<WorkbookBytes> sealedWorkbookBytes(int fd);

/// `bytes` in an anonymous file sealed against any change, so that nothing another process holds
/// can swap what a reader of it sees; -1 with errno.
int sealedCopy(std::string_view bytes);

/// Opens `path` once and, when its first bytes are a workbook's signature, reads it whole:
/// asWorkbook for a file. Nothing for any other file, and for a file that cannot be read
/// (the CSV path reports that).
std::optional<Workbook> loadWorkbook(const std::string& path);

/// What the file format calls itself, for messages: ".xlsx", ".ods", ".xls".
const char* kindName(WorkbookKind kind);

enum class CellType {
    Empty,
    Text,
    Number,
    Boolean,
    Error, // a formula whose value the file does not hold in a form that can be read
};

struct Cell {
    CellType type = CellType::Empty;
    /// UTF-8: the text; a number as a spreadsheet shows it, to 15 digits ("79", "6.10113199411036E+17");
    /// "TRUE" or "FALSE"; a date as the spreadsheet wrote it.
    std::string text;
    /// The formula ("=A2&B2") when the cell holds one; type and text are then its cached value.
    std::string formula;
    std::size_t column = 0; ///< from 0 (A); with the row's number this is the cell's reference
    /// A number whose format shows another number than it holds (78.77 shown as "78.8"): what
    /// the spreadsheet shows. Empty when it shows the number itself (78.5 as "78.50" too).
    std::string shown = {};
};

/// Empty, or a text with nothing in it (also when a formula gave that).
bool isBlank(const Cell& cell);

struct SheetRow {
    long number = 0;         ///< 1-based, as the spreadsheet numbers rows
    std::vector<Cell> cells; ///< the cells that hold something, by column, A first
    /// The cell in `column`; an empty one when the row has nothing there.
    const Cell& at(std::size_t column) const;
};

struct Sheet {
    std::string name;
    std::vector<SheetRow> rows; ///< only rows with a value in some cell, in order
    bool hidden = false;        ///< the workbook hides it (.xlsx, .ods, .xls when its records say so)
    bool chosen = true;         ///< read; a sheet left out by the choice has a name only
    std::string note = {};      ///< what the user should know of the choice made, e.g. which table of a page
};

/// Where sheets go as a reader reads them, so that no reader need hold a whole sheet: every
/// sheet in file order, each a chosen one followed by its rows.
class SheetStream {
public:
    virtual ~SheetStream() = default;
    /// The next sheet: its name, flags and note; its rows follow.
    virtual void sheet(Sheet header) = 0;
    /// The next row of the sheet begun last, rows rising and cells by column.
    virtual void row(SheetRow row) = 0;
    /// As row(), for a reader that fills the same row again and again: the stream may take the
    /// row's cells and leave it others (any number, holding anything), whose texts keep their
    /// room for the reader to overwrite, so that a row read costs no allocation once the first
    /// rows are in. The row is for the reader to fill again, number and cells.
    virtual void lendRow(SheetRow& row) { this->row(std::move(row)); }
    /// `done` of `total` of the chosen sheets are read: bytes of their parts as the archive
    /// declares them, or rows; for a progress bar only.
    virtual void progress(std::uint64_t done, std::uint64_t total) { (void)done, (void)total; }
};

/// A SheetStream that keeps every sheet, for the callers that want them whole.
class SheetsKept : public SheetStream {
public:
    explicit SheetsKept(std::vector<Sheet>& sheets) : sheets_(sheets) {}
    void sheet(Sheet header) override { sheets_.push_back(std::move(header)); }
    void row(SheetRow row) override { sheets_.back().rows.push_back(std::move(row)); }

private:
    std::vector<Sheet>& sheets_;
};

/// The reference of a cell as a spreadsheet shows it: column 1 of row 7 is "B7".
std::string cellName(std::size_t column, long row);

/// Reads the sheets `choices` name, each a sheet's name or its position counted from 1 (a
/// sheet whose name is the number wins), or with no choices every sheet the workbook does not
/// hide (of a web page, the table with the most rows: html_tables.h). `sheets` gets every sheet
/// in file order, those not read with their names only. False with the reason in `error`.
/// The file is refused past the bounds of sheets/bounds.h, and read in a child process
/// (sheets/sandbox.h) that may do little more than read it and hand back the cells: a crash,
/// a bomb or a hang of the libraries that parse it becomes "is damaged" with the reason.
/// `stopped`, asked a few times a second, ends the child when it says true.
bool readSheets(const Workbook& book, const std::vector<std::string>& choices, std::vector<Sheet>& sheets,
                std::string& error, const std::function<bool()>& stopped = {});

/// readSheets handing each sheet and row to `out` as the child reads it: the whole workbook is
/// never held, in this process or the child, when its format allows (.xlsx). False with the
/// reason, also after some sheets and rows were handed on: those are then to be dropped.
/// An .xlsx's shared strings past bounds::kHeldStringBytes wait in a file without a name made
/// in `scratchFolder` (a private folder of the caller's; empty for TMPDIR, or /tmp).
bool readSheets(const Workbook& book, const std::vector<std::string>& choices, SheetStream& out,
                std::string& error, const std::function<bool()>& stopped = {},
                const std::string& scratchFolder = {});

/// The one sheet `choice` names, or with an empty choice the first visible one: readSheets
/// for a single sheet.
bool readSheet(const Workbook& book, const std::string& choice, Sheet& sheet, std::string& error,
               const std::function<bool()>& stopped = {});

/// readSheets in this process, under the same bounds but without a child: for the child
/// itself, and for fuzzers, which must see the libraries' faults.
bool readSheetsHere(const Workbook& book, const std::vector<std::string>& choices, std::vector<Sheet>& sheets,
                    std::string& error);

/// readSheetsHere handing each sheet and row on as it is read. False with the reason when the
/// workbook cannot be read, also after some sheets were handed on: those are then to be dropped.
/// An .xlsx's shared strings go to `spill` as sheets/shared_strings.h says.
bool streamSheetsHere(const Workbook& book, const std::vector<std::string>& choices, SheetStream& out,
                      std::string& error, StringSpill spill = {});

/// readSheet in this process: readSheetsHere for a single sheet.
bool readSheetHere(const Workbook& book, const std::string& choice, Sheet& sheet, std::string& error);

} // namespace roster
