#pragma once
// Writes a one-sheet workbook (.xlsx) in which no value can turn into another when an office
// opens, edits and saves it: every text, identity numbers first, is a text cell under the
// text number format "@" (so the spreadsheet program keeps all 18 characters, and numbers
// typed into the column later stay text too); numbers are number cells, written with every
// digit needed to read back the same value; nothing is ever a formula (a text "=1+1" stays
// that text). The header row is bold and frozen, the columns as wide as asked. The file
// appears at its name only complete (AtomicFile).
//
// Memory stays the same at any number of rows: each row is compressed into the archive as it
// comes, and its texts go to the shared-strings list (the form every reader takes, unlike
// texts kept inside the cells) in a scratch file in the private folder, which is compressed
// into the archive at the end.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <zlib.h>

#include "intake/atomic_file.h"

namespace roster {

/// A zip archive written front to back into a seekable file, each part deflated as it comes;
/// a part's sizes and checksum go into its header once it is complete. No 64-bit extension:
/// a part or archive past 4 GiB fails with EFBIG.
class ZipWriter {
public:
    explicit ZipWriter(std::FILE* out) : out_(out) {}
    ~ZipWriter() {
        if (open_)
            deflateEnd(&z_);
    }
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    /// Starts a deflated part; write() adds to it, end() finishes it.
    bool begin(const std::string& name);
    bool write(std::string_view bytes);
    bool end();
    /// A whole part as it is, uncompressed (an .ods's "mimetype" must be so).
    bool store(const std::string& name, std::string_view content);
    /// Writes the directory of parts; the archive is then complete.
    bool finish();
    /// The system's reason for the first failed write (EFBIG: too large), 0 when none.
    int osError() const { return osError_; }

private:
    struct Entry {
        std::string name;
        bool stored = false;
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0, size = 0, offset = 0;
    };
    static std::string header(const Entry& e, bool central);
    bool put(const void* bytes, std::size_t n);
    bool pump(int flush);

    std::FILE* out_;
    z_stream z_{};
    bool open_ = false;
    Entry current_;
    std::vector<Entry> entries_;
    int osError_ = 0;
    unsigned char buffer_[64 * 1024];
};

struct XlsxColumn {
    std::string heading; ///< UTF-8
    double width = 10;   ///< in characters of the default font
    bool numeric = false;
};

/// A text (UTF-8) or a number.
using XlsxValue = std::variant<std::string, double>;

class XlsxWriter {
public:
    XlsxWriter(const std::string& path, const std::string& sheetName, const std::vector<XlsxColumn>& columns);
    ~XlsxWriter();
    XlsxWriter(const XlsxWriter&) = delete;
    XlsxWriter& operator=(const XlsxWriter&) = delete;

    /// Appends a row, one value per column; false (see error()) when the sheet is full.
    bool addRow(const std::vector<XlsxValue>& values);
    /// See AtomicFile::readableAs.
    void readableAs(const store::platform::FileOwner& like) { file_.readableAs(like); }
    /// Finishes the workbook and puts it in place; false with the reason in error().
    bool commit();
    const std::string& error() const { return error_; }

private:
    struct Parts;

    bool fail(const std::string& reason);
    void addCell(std::size_t column, const XlsxValue& value, int style);

    AtomicFile file_;
    std::unique_ptr<Parts> parts_;
    unsigned row_ = 0;
    std::string error_;
};

} // namespace roster
