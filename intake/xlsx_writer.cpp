/*
 * Writes a table as an .xlsx workbook, row by row, into a zip archive it builds itself with zlib.
 * The constructor writes the fixed parts, opens the sheet's entry and adds the heading row; addRow
 * then gathers XML and passes it on in blocks. Only one zip entry can be open at a time, so while
 * the sheet is written its texts wait in a separate strings file, and each text cell holds just an
 * index into that list. commit ends the sheet, copies the strings in, writes the zip directory and
 * then commits the output file. A failure on the way drops the open state in Parts, after which
 * addRow and commit return false and the first reason stays in error_.
 */
#include "intake/xlsx_writer.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include <unistd.h>
#include <zlib.h>

#include "i18n/i18n.h"

namespace roster {
namespace {

constexpr unsigned kSheetRows = 1048576;
constexpr std::size_t kFlushBytes = 64 * 1024;
// Short texts that repeat (是, 否, 无, common names) are listed once; the map stays small.
constexpr std::size_t kSharedTextBytes = 24;
constexpr std::size_t kSharedTexts = 4096;

// Zip numbers are little-endian, so the low byte goes first whatever the machine: 0x0014 becomes
// the bytes 14 00.
void put16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

} // namespace

// The fields local and central headers share: version, flags, method, a fixed date
// (1980-01-01, so that one table always gives the same bytes), checksum, sizes, name length.
std::string ZipWriter::header(const Entry& e, bool central) {
    std::string h;
    put32(h, central ? 0x02014b50 : 0x04034b50);
    // Only the central header starts with the version that made the entry; the version needed to
    // read it follows in both kinds.
    if (central)
        put16(h, 20);
    // Version needed, flags, method (0 stored, 8 deflated), time and date. The date packs years
    // since 1980 from bit 9, the month from bit 5 and the day below: 0, 1 and 1 give 32 + 1 =
    // 0x21.
    for (unsigned v : {20u, 0u, e.stored ? 0u : 8u, 0u, 0x21u})
        put16(h, v);
    put32(h, e.crc);
    put32(h, static_cast<std::uint32_t>(e.compressed));
    put32(h, static_cast<std::uint32_t>(e.size));
    put16(h, static_cast<unsigned>(e.name.size()));
    put16(h, 0);
    if (central) {
        // Comment length, disk number and internal attributes; the external attributes follow,
        // then where the entry's local header starts.
        for (unsigned v : {0u, 0u, 0u})
            put16(h, v);
        put32(h, 0);
        put32(h, static_cast<std::uint32_t>(e.offset));
    }
    return h + e.name;
}

// The first error sticks: once osError_ is set nothing more is written, so a chain of calls cannot
// leave a gap in the archive and go on. errno may be 0 after a short write, and EIO then stands
// in.
bool ZipWriter::put(const void* bytes, std::size_t n) {
    if (osError_ == 0 && std::fwrite(bytes, 1, n, out_) != n)
        osError_ = errno != 0 ? errno : EIO;
    return osError_ == 0;
}

// Opens a deflated entry whose size is not yet known: its local header goes out with zero checksum
// and sizes, to be overwritten by end(). current_ and z_ serve one entry at a time, so end() must
// come before the next begin().
bool ZipWriter::begin(const std::string& name) {
    current_ = {name, false, 0, 0, 0, static_cast<std::uint64_t>(::ftello(out_))};
    std::string h = header(current_, false);
    if (!put(h.data(), h.size()))
        return false;
    z_ = {};
    // Negative window bits give a raw deflate stream without zlib's own header and trailer, as zip
    // entries need. Level 1 is the fastest compression.
    open_ = deflateInit2(&z_, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    return open_;
}

// The content is here whole, so checksum and sizes are right in the first header and nothing has
// to be rewritten later.
bool ZipWriter::store(const std::string& name, std::string_view content) {
    Entry e{name, true, 0, content.size(), content.size(), static_cast<std::uint64_t>(::ftello(out_))};
    e.crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    std::string h = header(e, false);
    entries_.push_back(e);
    return put(h.data(), h.size()) && put(content.data(), content.size());
}

// Runs deflate until it has taken all its input and, with Z_FINISH, until the stream is ended. A
// completely filled buffer may mean that more output is waiting, so the loop goes round again.
bool ZipWriter::pump(int flush) {
    int r = Z_OK;
    do {
        z_.next_out = buffer_;
        z_.avail_out = sizeof buffer_;
        r = deflate(&z_, flush);
        // Z_BUF_ERROR is no failure here: it only says that a round had nothing to do, as when the
        // round before filled the buffer exactly.
        if (r == Z_STREAM_ERROR)
            return false;
        std::size_t n = sizeof buffer_ - z_.avail_out;
        current_.compressed += n;
        if (!put(buffer_, n))
            return false;
    } while (z_.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
    return true;
}

// Checksum and size are of the bytes before compression, while pump counts the compressed ones.
// The bytes need to live only for this call, since pump leaves no input behind.
bool ZipWriter::write(std::string_view bytes) {
    current_.crc = static_cast<std::uint32_t>(
        crc32(current_.crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    current_.size += bytes.size();
    // zlib's input pointer may be declared without const, but deflate only reads through it.
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z_.avail_in = static_cast<uInt>(bytes.size());
    return pump(Z_NO_FLUSH);
}

bool ZipWriter::end() {
    bool ok = pump(Z_FINISH);
    // Released whether or not the last pump succeeded, since zlib's state would leak otherwise.
    deflateEnd(&z_);
    open_ = false;
    // Without the 64-bit extension every size and offset must fit 32 bits.
    const std::uint64_t limit = 0xFFFFFFFFu;
    if (ok && (current_.size > limit || current_.compressed > limit || current_.offset > limit))
        osError_ = EFBIG, ok = false;
    if (!ok)
        return false;
    // The header now has its true checksum and sizes. It has the same length as the one begin()
    // wrote, because the name is unchanged, so it replaces that one exactly; the file must
    // therefore be seekable. The position then returns to the end, where the next entry starts.
    std::string h = header(current_, false);
    entries_.push_back(current_);
    return ::fseeko(out_, static_cast<off_t>(current_.offset), SEEK_SET) == 0 && put(h.data(), h.size()) &&
           ::fseeko(out_, 0, SEEK_END) == 0;
}

// Writes the central directory, one header per entry, and the end record by which readers find it.
// No entry may be open, and none can follow.
bool ZipWriter::finish() {
    auto start = static_cast<std::uint64_t>(::ftello(out_));
    std::string directory;
    for (const auto& e : entries_)
        directory += header(e, true);
    std::string tail;
    put32(tail, 0x06054b50);
    // Two 16-bit disk numbers in one, both 0. The entry count then stands twice: for this disk and
    // for the whole archive.
    put32(tail, 0);
    put16(tail, static_cast<unsigned>(entries_.size()));
    put16(tail, static_cast<unsigned>(entries_.size()));
    put32(tail, static_cast<std::uint32_t>(directory.size()));
    put32(tail, static_cast<std::uint32_t>(start));
    put16(tail, 0);
    if (start > 0xFFFFFFFFu)
        osError_ = EFBIG;
    return osError_ == 0 && put(directory.data(), directory.size()) && put(tail.data(), tail.size());
}

namespace {

// Text as XML character data. Control characters, which XML cannot hold, are written as
// _xHHHH_, as spreadsheet programs write and read them.
void appendEscaped(std::string& out, std::string_view text) {
    // Goes byte by byte, which is right for UTF-8: every byte of a multi-byte character is 0x80 or
    // more and passes unchanged.
    for (char ch : text) {
        auto u = static_cast<unsigned char>(ch);
        if (ch == '&')
            out += "&amp;";
        else if (ch == '<')
            out += "&lt;";
        else if (ch == '>')
            out += "&gt;";
        else if (ch == '"')
            out += "&quot;";
        else if (u < 0x20 && ch != '\t' && ch != '\n') {
            // Room for seven characters and the closing zero: a carriage return becomes _x000D_.
            // Tab and newline are left as they are.
            char code[8];
            std::snprintf(code, sizeof code, "_x%04X_", u);
            out += code;
        } else
            out += ch;
    }
}

std::string escaped(std::string_view text) {
    std::string out;
    appendEscaped(out, text);
    return out;
}

// Column letters count from 1 without a zero digit, hence the c - 1 in each step: 0 gives A, 25
// gives Z, 26 gives AA. Column 27 starts as c = 28, yields B, then c = 1 yields A; the letters
// come last first and are turned round to AB.
void appendColumnName(std::string& out, std::size_t column) {
    char letters[4];
    int n = 0;
    for (std::size_t c = column + 1; c > 0; c = (c - 1) / 26)
        letters[n++] = static_cast<char>('A' + (c - 1) % 26);
    while (n > 0)
        out += letters[--n];
}

// A width in characters as the spreadsheet program stores it: whole pixels of the default
// font (7 per digit, 5 of padding), in 256ths of a character.
std::string columnWidth(double characters) {
    // For 10 characters: 70 + 5 = 75 pixels; 75 / 7 * 256 is 2742.86, cut to 2742, and 2742 / 256
    // gives 10.7109375.
    double pixels = std::floor(characters * 7 + 0.5) + 5;
    double width = std::floor(pixels / 7 * 256) / 256;
    char text[32];
    std::snprintf(text, sizeof text, "%.16g", width);
    return text;
}

constexpr const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kPackageRel = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* kType = "application/vnd.openxmlformats-officedocument.spreadsheetml.";

// The part names here must match the entry names given to begin() and the targets in the
// relationships, or a spreadsheet program cannot put the workbook together.
std::string contentTypes() {
    return std::string(kXmlHead) +
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" "
           "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" +
           kType + "sheet.main+xml\"/><Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"" +
           kType + "worksheet+xml\"/><Override PartName=\"/xl/styles.xml\" ContentType=\"" + kType +
           "styles+xml\"/><Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"" + kType +
           "sharedStrings+xml\"/></Types>";
}

std::string relationship(int id, const std::string& type, const std::string& target) {
    return "<Relationship Id=\"rId" + std::to_string(id) + "\" Type=\"" + kRel + "/" + type + "\" Target=\"" +
           target + "\"/>";
}

std::string packageRels() {
    return std::string(kXmlHead) + "<Relationships xmlns=\"" + kPackageRel + "\">" +
           relationship(1, "officeDocument", "xl/workbook.xml") + "</Relationships>";
}

// rId1 is the id by which workbook() refers to its sheet, so the two must change together.
std::string workbookRels() {
    return std::string(kXmlHead) + "<Relationships xmlns=\"" + kPackageRel + "\">" +
           relationship(1, "worksheet", "worksheets/sheet1.xml") + relationship(2, "styles", "styles.xml") +
           relationship(3, "sharedStrings", "sharedStrings.xml") + "</Relationships>";
}

std::string workbook(const std::string& sheetName) {
    return std::string(kXmlHead) + "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel +
           "\"><bookViews><workbookView/></bookViews><sheets><sheet name=\"" + escaped(sheetName) +
           "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
}

// Styles: 0 the default (numbers), 1 text "@", 2 bold text "@" (the header).
std::string styles() {
    // Cells and columns refer to the cellXfs by position, so their order must stay in step with
    // the style numbers in addCell and sheetStart.
    return std::string(kXmlHead) + "<styleSheet xmlns=\"" + kMain +
           "\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"@\"/></numFmts>"
           "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
           "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
           "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
           "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
           "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
           "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
           "borderId=\"0\"/></cellStyleXfs>"
           "<cellXfs count=\"3\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
           "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
           "applyNumberFormat=\"1\"/>"
           "<xf numFmtId=\"164\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\" "
           "applyFont=\"1\"/></cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
           "builtinId=\"0\"/></cellStyles></styleSheet>";
}

std::string sheetStart(const std::vector<XlsxColumn>& columns) {
    std::string s =
        std::string(kXmlHead) + "<worksheet xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel +
        "\"><sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"><pane ySplit=\"1\" "
        "topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/><selection "
        "pane=\"bottomLeft\"/></sheetView></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/><cols>";
    for (std::size_t c = 0; c < columns.size(); ++c) {
        std::string n = std::to_string(c + 1);
        // Column numbers count from 1. A text column gets style 1 as a whole, so that cells
        // without an entry of their own, such as those below the last row, are text too.
        s += "<col min=\"" + n + "\" max=\"" + n + "\" width=\"" + columnWidth(columns[c].width) + "\"" +
             (columns[c].numeric ? "" : " style=\"1\"") + " customWidth=\"1\"/>";
    }
    return s + "</cols><sheetData>";
}

// Everything but the sheet and its strings: known before the first row.
bool writeFixedParts(ZipWriter& zip, const std::string& sheetName) {
    const std::pair<const char*, std::string> parts[] = {{"[Content_Types].xml", contentTypes()},
                                                         {"_rels/.rels", packageRels()},
                                                         {"xl/_rels/workbook.xml.rels", workbookRels()},
                                                         {"xl/workbook.xml", workbook(sheetName)},
                                                         {"xl/styles.xml", styles()}};
    for (const auto& [name, content] : parts)
        if (!zip.begin(name) || !zip.write(content) || !zip.end())
            return false;
    return true;
}

constexpr const char* kSheetEnd =
    "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
    "footer=\"0.3\"/></worksheet>";

} // namespace

// What is open between the constructor and the end of commit. A null parts_ means that the writer
// has failed or is done, which addRow and commit test first.
struct XlsxWriter::Parts {
    explicit Parts(std::FILE* archive) : out(archive), zip(archive) {}
    ~Parts() {
        if (strings != nullptr)
            std::fclose(strings);
        if (out != nullptr)
            std::fclose(out);
    }
    // A copy would close the same two files a second time.
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;

    /// Moves what the sheet and the strings have gathered on, once there is enough of it.
    bool flush(std::size_t atLeast) {
        // An atLeast of 0 moves everything on. The sheet's text goes into whichever zip entry is
        // open, so it must be empty by the time that entry is no longer the sheet's.
        bool ok = true;
        if (!sheet.empty() && sheet.size() >= atLeast) {
            ok = zip.write(sheet);
            sheet.clear();
        }
        if (!text.empty() && text.size() >= atLeast) {
            ok = std::fwrite(text.data(), 1, text.size(), strings) == text.size() && ok;
            text.clear();
        }
        return ok;
    }
    unsigned share(const std::string& value);
    bool writeStrings();
    /// Why the last write failed: the archive's reason, else the strings file's.
    std::string reason() const {
        int code = zip.osError() != 0 ? zip.osError() : (errno != 0 ? errno : EIO);
        return fill(_("cannot be written: {reason}"), {{"reason", std::strerror(code)}});
    }

    std::FILE* out;
    std::FILE* strings = nullptr; ///< the strings list so far; already unlinked
    ZipWriter zip;
    std::string sheet, text;
    unsigned textCount = 0;
    std::unordered_map<std::string, unsigned> shared;
};

// Gives the index of a text in the strings list, adding it when needed. While the map has room, a
// short text seen before gets its old index: A, B, A give 0, 1, 0 and two list entries. Longer
// texts are listed anew each time.
unsigned XlsxWriter::Parts::share(const std::string& value) {
    bool keep = value.size() <= kSharedTextBytes && shared.size() < kSharedTexts;
    if (keep) {
        auto found = shared.find(value);
        if (found != shared.end())
            return found->second;
        // textCount is still the index this text is about to get; it is raised only on return,
        // after the text has been added.
        shared.emplace(value, textCount);
    }
    // Without xml:space a reader may drop white space at either end of the text. The casts matter
    // because isspace must not be given the negative values that UTF-8 bytes can have as char.
    bool spaced = !value.empty() && (std::isspace(static_cast<unsigned char>(value.front())) ||
                                     std::isspace(static_cast<unsigned char>(value.back())));
    text += spaced ? "<si><t xml:space=\"preserve\">" : "<si><t>";
    appendEscaped(text, value);
    text += "</t></si>";
    return textCount++;
}

// Copies the waiting list into its own entry; the sheet's entry must have ended before. The flush
// and the seek are also what C requires between writing to a stream and reading from it.
bool XlsxWriter::Parts::writeStrings() {
    if (!flush(0) || std::fflush(strings) != 0 || ::fseeko(strings, 0, SEEK_SET) != 0)
        return false;
    // The count stands in the opening tag, ahead of the list, and is known only now that every row
    // is in.
    std::string n = std::to_string(textCount);
    bool ok =
        zip.begin("xl/sharedStrings.xml") && zip.write(std::string(kXmlHead) + "<sst xmlns=\"" + kMain +
                                                       "\" count=\"" + n + "\" uniqueCount=\"" + n + "\">");
    char chunk[kFlushBytes];
    for (std::size_t got = 0; ok && (got = std::fread(chunk, 1, sizeof chunk, strings)) > 0;)
        ok = zip.write(std::string_view(chunk, got));
    // fread gives 0 both at the end and on an error; ferror tells a complete list from one cut
    // short.
    return ok && std::ferror(strings) == 0 && zip.write("</sst>") && zip.end();
}

// Does not throw on a file error: error_ then holds the reason and the writer takes no rows. On
// success the sheet's entry is left open for the rows.
XlsxWriter::XlsxWriter(const std::string& path, const std::string& sheetName,
                       const std::vector<XlsxColumn>& columns)
    : file_(path) {
    if (!file_.ready()) {
        error_ = file_.error();
        return;
    }
    std::FILE* out = std::fopen(file_.scratchPath().c_str(), "wb");
    if (out == nullptr) {
        fail(fill(_("cannot be created: {reason}"), {{"reason", std::strerror(errno)}}));
        return;
    }
    parts_ = std::make_unique<Parts>(out);
    // The strings list waits in the private folder, never in a shared /tmp, and has no name
    // from the start, so that nothing is left of it whatever happens.
    std::string stringsPath = file_.folder() + "/strings.xml";
    parts_->strings = std::fopen(stringsPath.c_str(), "w+b");
    // An unlinked file stays usable through its open stream, and its space is freed when that is
    // closed.
    if (parts_->strings == nullptr || ::unlink(stringsPath.c_str()) != 0) {
        fail(fill(_("cannot be created: {reason}"), {{"reason", std::strerror(errno)}}));
        return;
    }
    if (!writeFixedParts(parts_->zip, sheetName) || !parts_->zip.begin("xl/worksheets/sheet1.xml")) {
        fail(parts_->reason());
        return;
    }
    parts_->sheet = sheetStart(columns);
    std::vector<XlsxValue> headings;
    for (const auto& c : columns)
        headings.emplace_back(c.heading);
    // row_ is still 0 here, which is how addRow knows to give the cells the heading style. A
    // failure needs no check, since addRow records it itself.
    addRow(headings);
}

XlsxWriter::~XlsxWriter() = default;

// Keeps the first reason, closes the open files by dropping Parts, and returns false so that
// callers can return its result directly. The reason must be worked out beforehand, as parts_ is
// gone afterwards.
bool XlsxWriter::fail(const std::string& reason) {
    if (error_.empty())
        error_ = reason;
    parts_.reset();
    return false;
}

void XlsxWriter::addCell(std::size_t column, const XlsxValue& value, int style) {
    const auto* text = std::get_if<std::string>(&value);
    if (text != nullptr && text->empty())
        return; // an empty text is an empty cell, as spreadsheet programs keep it
    std::string& s = parts_->sheet;
    // Each cell names its own place, so cells left out before it do not shift it: column 1 with
    // row_ 6 gives B7.
    s += "<c r=\"";
    appendColumnName(s, column);
    s += std::to_string(row_ + 1);
    if (text != nullptr) {
        // t="s" says that the value is an index into the strings list and not a number.
        s += style == 2 ? "\" s=\"2\" t=\"s\"><v>" : "\" s=\"1\" t=\"s\"><v>";
        s += std::to_string(parts_->share(*text));
    } else {
        // The shortest digits that read back as exactly this number.
        char digits[32];
        // to_chars ignores the locale, so the decimal sign is always a point, and 32 characters
        // are enough for any double in this form.
        auto end = std::to_chars(digits, digits + sizeof digits, std::get<double>(value)).ptr;
        s += "\"><v>";
        s.append(digits, end);
    }
    s += "</v></c>";
}

bool XlsxWriter::addRow(const std::vector<XlsxValue>& values) {
    if (!parts_)
        return false;
    // row_ counts the heading too: with 1,048,575 rows below it row_ is 1,048,576, and the next
    // row is refused.
    if (row_ >= kSheetRows)
        return fail(_("has more rows than a worksheet holds (1,048,575 below the header): export as CSV"));
    // A worksheet number has no form for infinity or NaN. One such value ends the whole workbook,
    // not just this row.
    for (const auto& v : values)
        if (const auto* number = std::get_if<double>(&v); number != nullptr && !std::isfinite(*number))
            return fail(_("a value cannot be written"));
    parts_->sheet += "<row r=\"" + std::to_string(row_ + 1) + "\">";
    for (std::size_t c = 0; c < values.size(); ++c)
        addCell(c, values[c], row_ == 0 ? 2 : 1);
    parts_->sheet += "</row>";
    // Raised only after the cells, because addCell works out its row number from row_.
    ++row_;
    if (!parts_->flush(kFlushBytes))
        return fail(parts_->reason());
    return true;
}

bool XlsxWriter::commit() {
    if (!parts_)
        return false;
    parts_->sheet += kSheetEnd;
    Parts& p = *parts_;
    // The order matters: the sheet's last text must be in before its entry ends, the strings need
    // an entry of their own, and the directory lists all entries and so comes last.
    bool ok = p.flush(0) && p.zip.end() && p.writeStrings() && p.zip.finish() && std::fflush(p.out) == 0;
    // Taken before fclose, which may change errno.
    std::string reason = ok ? "" : p.reason();
    // Closing can still report a failed write, so the workbook counts as written only if this
    // succeeds as well.
    if (std::fclose(p.out) != 0 && ok)
        ok = false, reason = fill(_("cannot be written: {reason}"), {{"reason", std::strerror(errno)}});
    // Already closed, even if fclose failed; the destructor of Parts must not close it again.
    p.out = nullptr;
    if (!ok)
        return fail(reason);
    parts_.reset();
    if (!file_.commit()) {
        error_ = file_.error();
        return false;
    }
    return true;
}

} // namespace roster
