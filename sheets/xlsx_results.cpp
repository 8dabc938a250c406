#include "sheets/xlsx_results.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include <orcus/sax_parser.hpp>

#include "i18n/i18n.h"
#include "i18n/printable.h"
#include "sheets/bounds.h"
#include "sheets/shared_strings.h"
#include "sheets/sheet_cells.h"
#include "sheets/xml_chunks.h"
#include "sheets/xml_stream.h"
#include "sheets/zip_check.h"

namespace roster {
namespace {

// Collects, for each element named `element`, the attributes asked for (by local name).
class Elements : public orcus::sax_handler {
public:
    explicit Elements(std::string element) : element_(std::move(element)) {}
    void attribute(const orcus::sax::parser_attribute& a) {
        attrs_[std::string(a.name)] = std::string(a.value);
    }
    void start_element(const orcus::sax::parser_element& e) {
        if (e.name == element_)
            found.push_back(attrs_);
        attrs_.clear();
    }
    void end_element(const orcus::sax::parser_element&) { attrs_.clear(); }

    std::vector<std::map<std::string, std::string>> found;

private:
    std::string element_;
    std::map<std::string, std::string> attrs_;
};

// The items of a shared-string table (<si>), each the text of its <t> elements, those inside
// a phonetic run (<rPh>) left out. Counted as they arrive, so that millions of empty items
// stop at the bound instead of filling memory.
class SharedStrings : public orcus::sax_handler {
public:
    explicit SharedStrings(StringSpill spill) : strings(spill) {}
    void start_element(const orcus::sax::parser_element& e) {
        if (e.name == "si")
            current_.clear();
        phonetic_ += e.name == "rPh";
        inText_ = e.name == "t" && phonetic_ == 0;
    }
    void characters(std::string_view s, bool) {
        if (inText_ && current_.size() <= bounds::kCellTextBytes)
            current_ += s;
    }
    void end_element(const orcus::sax::parser_element& e) {
        inText_ = false;
        phonetic_ -= e.name == "rPh" && phonetic_ > 0;
        if (e.name != "si")
            return;
        bytes_ += sizeof(std::uint32_t) + current_.size(); // what the table holds of it
        if (bytes_ > bounds::kSheetTextBytes)
            throw std::length_error(
                fill(_("its shared strings are more than {limit} MiB"),
                     {{"limit", std::to_string(bounds::kSheetTextBytes / bounds::kMiB)}}));
        strings.add(current_);
        current_.clear();
    }

    SharedStringTable strings;

private:
    std::string current_;
    std::size_t bytes_ = 0;
    int phonetic_ = 0;
    bool inText_ = false;
};

// "B7" as (row 6, column 1); nothing for a reference past the format's 1,048,576 rows and
// 16,384 columns.
std::optional<std::pair<long, long>> position(std::string_view ref) {
    long column = 0, row = 0;
    std::size_t i = 0;
    for (; i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && column <= 16384; ++i)
        column = column * 26 + (ref[i] - 'A' + 1);
    for (; i < ref.size() && ref[i] >= '0' && ref[i] <= '9' && row <= 1048576; ++i)
        row = row * 10 + (ref[i] - '0');
    if (i != ref.size() || column < 1 || column > 16384 || row < 1 || row > 1048576)
        return std::nullopt;
    return std::pair(row - 1, column - 1);
}

// The decimals each cell format (an <xf> of <cellXfs>) fixes: the built-in formats 1-4 are 0,
// 0.00, #,##0 and #,##0.00, the others the workbook's own <numFmt> codes.
class CellFormats : public orcus::sax_handler {
public:
    void attribute(const orcus::sax::parser_attribute& a) {
        attrs_[std::string(a.name)] = std::string(a.value);
    }
    void start_element(const orcus::sax::parser_element& e) {
        if (e.name == "numFmt")
            codes_[std::strtoul(attrs_["numFmtId"].c_str(), nullptr, 10)] = attrs_["formatCode"];
        else if (e.name == "cellXfs")
            inXfs_ = true;
        else if (e.name == "xf" && inXfs_ && decimals.size() < bounds::kSheetCells)
            decimals.push_back(decimalsOf(std::strtoul(attrs_["numFmtId"].c_str(), nullptr, 10)));
        attrs_.clear();
    }
    void end_element(const orcus::sax::parser_element& e) {
        if (e.name == "cellXfs")
            inXfs_ = false;
        attrs_.clear();
    }
    void characters(std::string_view, bool) {}

    std::vector<std::optional<int>> decimals;

private:
    std::optional<int> decimalsOf(unsigned long id) const {
        if (auto code = codes_.find(id); code != codes_.end())
            return formatDecimals(code->second);
        if (id >= 1 && id <= 4)
            return id % 2 == 1 ? 0 : 2;
        return std::nullopt;
    }
    std::map<std::string, std::string> attrs_;
    std::map<unsigned long, std::string> codes_;
    bool inXfs_ = false;
};

// A number at the start of `s` as strtol/strtoul read it: the common case, a few digits and
// nothing else, without a copy; anything else by the C library itself, so that the two never
// read a value differently.
// `read` says whether there was a number at all.
template <class Number> Number leadingNumber(std::string_view s, bool* read = nullptr) {
    constexpr std::size_t kSafeDigits = 18; // below LONG_MAX whatever they are
    bool digits = !s.empty() && s.size() <= kSafeDigits;
    Number n = 0;
    for (std::size_t i = 0; digits && i < s.size(); ++i) {
        digits = s[i] >= '0' && s[i] <= '9';
        n = n * 10 + static_cast<Number>(s[i] - '0');
    }
    if (read != nullptr)
        *read = digits;
    if (digits)
        return n;
    std::string copy(s);
    char* stop = nullptr;
    if constexpr (std::is_signed_v<Number>)
        n = std::strtol(copy.c_str(), &stop, 10);
    else
        n = std::strtoul(copy.c_str(), &stop, 10);
    if (read != nullptr)
        *read = stop != copy.c_str();
    return n;
}

// A sheet's part, each cell handed on as its element closes: <c r="B7" t="…" s="…"> with its
// value <v>, formula <f> and inline text <is>. A cell without a reference follows the one before
// it, a row without a number the row before it, as the format allows; a row's end leaves
// nothing of its cells behind.
// The attributes are kept as views of the tag they stand in, which the scanner keeps until the
// element's start is handed on, and read there; a cell's type is kept as what it means.
// Read in chunks, a chunk's handler keeps its cells until they are taken over, and says when it
// needed the row or column the chunk before it ended at, which it does not know.
class StreamedSheet : public orcus::sax_handler, public ChunkedHandler {
public:
    StreamedSheet(SharedStringTable& strings, const std::vector<std::optional<int>>& formats,
                  StreamedCells& cells)
        : table_(strings), strings_(strings), formats_(formats), cells_(&cells) {}
    XmlEvents& events() override { return events_; }
    std::unique_ptr<ChunkedHandler> forChunk() override {
        return std::unique_ptr<ChunkedHandler>(new StreamedSheet(table_, formats_));
    }
    bool standsAlone() const override { return standsAlone_; }
    bool atChunkStart() const override {
        return ref_.empty() && style_.empty() && type_ == Type::Number && cellType_ == Type::Number &&
               value_.empty() && formula_.empty() && text_.empty() && phonetic_ == 0 &&
               !(inValue_ || inFormula_ || inText_ || hasFormula_ || valid_);
    }
    void takeOver(ChunkedHandler& handler) override {
        auto& chunk = static_cast<StreamedSheet&>(handler);
        if (chunk.knownRow_)
            row_ = chunk.row_;
        if (chunk.knownColumn_)
            column_ = chunk.column_;
        type_ = chunk.type_, cellType_ = chunk.cellType_;
        value_ = std::move(chunk.value_), formula_ = std::move(chunk.formula_),
        text_ = std::move(chunk.text_);
        cellRow_ = chunk.cellRow_, xf_ = chunk.xf_, phonetic_ = chunk.phonetic_;
        inValue_ = chunk.inValue_, inFormula_ = chunk.inFormula_, inText_ = chunk.inText_;
        hasFormula_ = chunk.hasFormula_, valid_ = chunk.valid_;
        for (auto& placed : chunk.kept_)
            cells_->put(placed.row, placed.column, std::move(placed.cell));
        chunk.kept_.clear();
    }

    void attribute(const orcus::sax::parser_attribute& a) {
        if (a.name.size() != 1)
            return;
        if (a.name[0] == 'r')
            ref_ = a.value;
        else if (a.name[0] == 't')
            type_ = typeOf(a.value);
        else if (a.name[0] == 's')
            style_ = a.value;
    }
    void start_element(const orcus::sax::parser_element& e) {
        Tag tag = tagOf(e.name);
        if (tag == Tag::C)
            startCell();
        else if (tag == Tag::Row)
            startRow();
        else if (tag == Tag::V)
            inValue_ = true;
        else if (tag == Tag::F)
            inFormula_ = hasFormula_ = true;
        else if (tag == Tag::Phonetic)
            ++phonetic_;
        inText_ = tag == Tag::T && phonetic_ == 0 && cellType_ == Type::Inline;
        ref_ = {}, style_ = {};
        if (tag != Tag::C) // a cell's type stays until the next element starts or ends
            type_ = Type::Number;
    }
    void characters(std::string_view s, bool) {
        std::string* to = inValue_ ? &value_ : inFormula_ ? &formula_ : inText_ ? &text_ : nullptr;
        if (to != nullptr && to->size() <= bounds::kCellTextBytes)
            to->append(s);
    }
    void end_element(const orcus::sax::parser_element& e) {
        Tag tag = tagOf(e.name);
        if (tag == Tag::C)
            endCell();
        else if (tag == Tag::V)
            inValue_ = false;
        else if (tag == Tag::F)
            inFormula_ = false;
        else if (tag == Tag::T)
            inText_ = false;
        else if (tag == Tag::Phonetic && phonetic_ > 0)
            --phonetic_;
        else if (tag == Tag::Row)
            clearCell();
        ref_ = {}, type_ = Type::Number, style_ = {};
    }

private:
    // A chunk's handler: it knows no row or column until its chunk gives one.
    StreamedSheet(SharedStringTable& strings, const std::vector<std::optional<int>>& formats)
        : table_(strings), strings_(strings), formats_(formats), knownRow_(false), knownColumn_(false) {}
    struct Placed {
        long row, column;
        Cell cell;
    };
    // Text a chunk's handler keeps at most: past it, a chunk of cells that each name a long
    // shared string would hold many copies of it before the sheet's bound counts them; the
    // chunk is then read by the document's handler, which hands each cell on at once.
    // So are cells: a chunk of a MiB of <c t="b"/> would keep a hundred thousand of them.
    static constexpr std::size_t kChunkText = 4 * bounds::kMiB, kChunkCells = 1 << 16;
    struct TooMuchKept {};

    enum class Tag { Other, C, Row, V, F, T, Phonetic };
    static Tag tagOf(std::string_view name) {
        if (name.size() == 1)
            return name[0] == 'c'   ? Tag::C
                   : name[0] == 'v' ? Tag::V
                   : name[0] == 'f' ? Tag::F
                   : name[0] == 't' ? Tag::T
                                    : Tag::Other;
        return name == "row" ? Tag::Row : name == "rPh" ? Tag::Phonetic : Tag::Other;
    }
    // What a cell's t="…" says; a type the format does not have is read as a number's.
    enum class Type { Number, Shared, Inline, Str, Boolean, Error, Date };
    static Type typeOf(std::string_view t) {
        return t == "s"           ? Type::Shared
               : t == "inlineStr" ? Type::Inline
               : t == "str"       ? Type::Str
               : t == "b"         ? Type::Boolean
               : t == "e"         ? Type::Error
               : t == "d"         ? Type::Date
                                  : Type::Number;
    }
    // A row's number as written, from 0; one far past the sheet's either way is taken as nearer,
    // as far past it still, so that counting on from it never overflows.
    static long rowIndex(std::string_view number) {
        constexpr long kFar = 1L << 40;
        return std::clamp(leadingNumber<long>(number), -kFar, kFar) - 1;
    }
    void startRow() {
        standsAlone_ = standsAlone_ && (knownRow_ || !ref_.empty());
        row_ = ref_.empty() ? row_ + 1 : rowIndex(ref_);
        column_ = -1;
        knownRow_ = knownColumn_ = true;
    }
    // What a cell leaves behind, gone: at its start and at a row's end.
    void clearCell() {
        cellType_ = Type::Number, value_.clear(), formula_.clear(), text_.clear();
        hasFormula_ = inValue_ = inFormula_ = inText_ = valid_ = false, phonetic_ = 0;
    }
    void startCell() {
        standsAlone_ = standsAlone_ && (knownRow_ || !ref_.empty());
        clearCell();
        cellType_ = type_;
        auto at = ref_.empty() ? std::optional(std::pair(row_, column_ + 1)) : position(ref_);
        if (!ref_.empty() && !at) // past the sheet: never wrapped onto a cell of it
            throw std::runtime_error(
                fill(_("a cell reference \"{ref}\" is not valid"), {{"ref", printable(ref_)}}));
        valid_ = at && at->first >= 0 && at->first < 1048576 && at->second < 16384;
        if (at)
            std::tie(cellRow_, column_) = *at, knownColumn_ = true;
        xf_ = style_.empty() ? 0 : leadingNumber<unsigned long>(style_);
    }
    void endCell() {
        if (!valid_)
            return;
        if (cells_ != nullptr) // made where put takes it: a cell moved costs a copy of each of its texts
            return cells_->put(cellRow_, column_, cell());
        Cell made = cell();
        if (isBlank(made)) // never kept, as put keeps none
            return;
        keptText_ += made.text.size() + made.formula.size() + made.shown.size();
        if (keptText_ > kChunkText || kept_.size() >= kChunkCells)
            throw TooMuchKept{};
        kept_.push_back({cellRow_, column_, std::move(made)});
    }
    Cell cell() {
        Cell cell;
        if (hasFormula_ && !formula_.empty())
            cell.formula = "=" + formula_;
        switch (cellType_) {
        case Type::Shared:
            cell.type = CellType::Text, cell.text = sharedString();
            break;
        case Type::Inline:
            cell.type = CellType::Text, cell.text = text_;
            break;
        case Type::Str:
            cell.type = CellType::Text, cell.text = value_;
            break;
        case Type::Boolean:
            cell.type = CellType::Boolean, cell.text = value_ == "1" ? "TRUE" : "FALSE";
            break;
        case Type::Error:
            if (hasFormula_) // else an error value typed by hand, which a spreadsheet never writes
                cell.type = CellType::Error, cell.text = value_;
            break;
        default:
            if (!value_.empty())
                number(cell);
            else if (hasFormula_)
                cell.type = CellType::Error; // a formula without a value the file keeps
        }
        return cell;
    }
    std::string_view sharedString() {
        bool read = false;
        unsigned long id = leadingNumber<unsigned long>(value_, &read);
        return read ? strings_.at(id) : std::string_view();
    }
    void number(Cell& cell) const {
        cell.type = CellType::Number;
        if (cellType_ == Type::Date) { // a date written as text, as it stands
            cell.text = value_;
            return;
        }
        double value = wholeNumber(cell.text);
        if (cell.text.empty())
            cell.text = numberText(value = std::strtod(value_.c_str(), nullptr));
        if (xf_ != 0 && xf_ < formats_.size() && formats_[xf_])
            cell.shown = shownOtherwise(value, *formats_[xf_]);
    }
    // The value when it is at most 15 digits and nothing else, its text as numberText writes it
    // (the digits without leading zeros: the number is exact as a double, and below 10^15).
    double wholeNumber(std::string& text) const {
        constexpr std::size_t kExactDigits = 15;
        if (value_.size() > kExactDigits)
            return 0;
        long long n = 0;
        for (char c : value_) {
            if (c < '0' || c > '9')
                return 0;
            n = n * 10 + (c - '0');
        }
        text = std::to_string(n);
        return static_cast<double>(n);
    }

    SharedStringTable& table_;
    SharedStringTable::Reader strings_;
    const std::vector<std::optional<int>>& formats_;
    StreamedCells* cells_ = nullptr; // the document's handler hands each cell on at once
    std::vector<Placed> kept_;       // a chunk's keeps them
    std::size_t keptText_ = 0;
    bool standsAlone_ = true, knownRow_ = true, knownColumn_ = true;
    XmlEventsOf<StreamedSheet> events_{*this};
    std::string_view ref_, style_;
    Type type_ = Type::Number, cellType_ = Type::Number;
    std::string value_, formula_, text_;
    long row_ = -1, column_ = -1, cellRow_ = 0;
    unsigned long xf_ = 0;
    int phonetic_ = 0;
    bool inValue_ = false, inFormula_ = false, inText_ = false, hasFormula_ = false, valid_ = false;
};

// A part unpacked and parsed piece by piece.
using Unpacked = std::function<void(std::size_t bytes)>;

// Each piece unpacked and checked on a thread of its own while the one before is parsed.
template <class Handler>
void parseStreamed(std::string_view bytes, const ZipPart& part, Handler& handler, const Unpacked& unpacked) {
    XmlEventsOf<Handler> events(handler);
    XmlStream xml(events);
    PartAhead reader(bytes, part);
    for (auto piece = reader.next(); !piece.empty(); piece = reader.next()) {
        xml.feed(piece);
        if (unpacked)
            unpacked(piece.size());
    }
    if (!reader.intact())
        throw std::runtime_error(fill(_("{part} does not match the checksum the file keeps for it"),
                                      {{"part", printable(part.name)}}));
    xml.finish();
}

// A sheet's part parsed in chunks on several threads (see sheets/xml_chunks.h), as `chunks`
// says or, without it, as the machine and the part's size make worth it.
void parseSheet(std::string_view bytes, const ZipPart& part, StreamedSheet& sheet, const Unpacked& unpacked,
                const std::optional<ChunkOptions>& chunks) {
    XmlStream xml(sheet.events());
    PartAhead reader(bytes, part);
    ChunkOptions options =
        chunks.value_or(ChunkOptions{"row", ChunkOptions{}.chunkBytes, chunkWorkers(part.size)});
    feedInChunks(
        xml, sheet, [&] { return reader.next(); }, unpacked, options);
    if (!reader.intact())
        throw std::runtime_error(fill(_("{part} does not match the checksum the file keeps for it"),
                                      {{"part", printable(part.name)}}));
    xml.finish();
}

// The part `name` parsed into `handler`; false when the archive has none.
template <class Handler>
bool parseNamed(std::string_view bytes, const std::vector<ZipPart>& parts, const std::string& name,
                Handler& handler, const Unpacked& unpacked = {}) {
    const ZipPart* part = findPart(parts, name);
    if (part == nullptr)
        return false;
    parseStreamed(bytes, *part, handler, unpacked);
    return true;
}

// Where a relation's target lies: from the archive's root, or from the folder of the part whose
// relations name it.
std::string targetOf(const std::string& folder, const std::string& target) {
    return target.starts_with('/') ? target.substr(1) : folder + target;
}

struct WorkbookParts {
    std::string folder = "xl/";                             // of the workbook part
    std::vector<std::map<std::string, std::string>> sheets; // <sheet> attributes, in order
    std::vector<std::map<std::string, std::string>> relations;
    std::vector<std::string> read; // the parts read for these, each checked as it was unpacked
    std::string related(std::string_view type) const {
        for (const auto& r : relations)
            if (auto t = r.find("Type"); t != r.end() && t->second.ends_with(type))
                return targetOf(folder, r.at("Target"));
        return {};
    }
};

WorkbookParts workbookParts(std::string_view bytes, const std::vector<ZipPart>& parts) {
    WorkbookParts book;
    std::string main = "xl/workbook.xml";
    Elements root("Relationship");
    if (parseNamed(bytes, parts, "_rels/.rels", root))
        for (auto& r : root.found)
            if (r["Type"].ends_with("/officeDocument") && !r["Target"].empty())
                main = targetOf("", r["Target"]);
    auto slash = main.rfind('/');
    book.folder = slash == std::string::npos ? "" : main.substr(0, slash + 1);
    Elements sheets("sheet"), relations("Relationship");
    std::string mainRelations = book.folder + "_rels/" + main.substr(book.folder.size()) + ".rels";
    parseNamed(bytes, parts, main, sheets);
    parseNamed(bytes, parts, mainRelations, relations);
    book.sheets = std::move(sheets.found);
    book.relations = std::move(relations.found);
    book.read = {"_rels/.rels", main, mainRelations};
    return book;
}

std::string sheetTarget(const WorkbookParts& book, std::map<std::string, std::string>& sheet) {
    for (const auto& r : book.relations)
        if (auto id = r.find("Id"); id != r.end() && id->second == sheet["id"] && r.count("Target"))
            return targetOf(book.folder, r.at("Target"));
    return {};
}

// Why the workbook cannot be read; `tooLarge` when it holds more than a roster can need.
std::string cannotRead(const std::string& reason, bool tooLarge = false) {
    return fill(tooLarge
                    ? _("cannot be read as {kind} ({reason}): save the roster as CSV")
                    : _("cannot be read as {kind} ({reason}): open it in the spreadsheet program and save "
                        "it again"),
                {{"kind", ".xlsx"}, {"reason", reason}});
}

// The shared strings parsed on a thread of their own while the sheets are read: a spreadsheet
// program lists them in the order it first uses them, so a sheet's reader seldom waits for one
// (SharedStringTable::at waits when it does). What made them fail wins over anything the sheets
// said meanwhile, as if they had been read first: check() says it once the sheets are read.
class StringsAhead {
public:
    StringsAhead(std::string_view bytes, const ZipPart* part, StringSpill spill) : strings_(spill) {
        strings_.strings.fillElsewhere(); // read by the sheet's chunks, on several threads
        if (part == nullptr) {
            strings_.strings.done();
            return;
        }
        strings_.strings.reserve(part->size);
        try {
            thread_ = std::thread([this, bytes, part] { parse(bytes, *part); });
        } catch (const std::system_error&) {
            parse(bytes, *part);
        }
    }
    ~StringsAhead() {
        if (thread_.joinable())
            thread_.join();
    }
    StringsAhead(const StringsAhead&) = delete;
    StringsAhead& operator=(const StringsAhead&) = delete;
    SharedStringTable& table() { return strings_.strings; }
    /// Waits for the strings' end; throws again what made them fail.
    void check() {
        if (thread_.joinable())
            thread_.join();
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    void parse(std::string_view bytes, const ZipPart& part) {
        try {
            parseStreamed(bytes, part, strings_, {});
            strings_.strings.finish();
            strings_.strings.done();
        } catch (...) {
            failure_ = std::current_exception();
            strings_.strings.done(failure_);
        }
    }
    SharedStrings strings_;
    std::exception_ptr failure_;
    std::thread thread_;
};

// The chosen sheets handed on, each with the strings and cell formats they name.
bool streamChosen(std::string_view bytes, const std::vector<ZipPart>& parts, WorkbookParts& book,
                  const Sheets& names, const std::vector<std::size_t>& chosen, SharedStringTable& strings,
                  SheetStream& out, std::string& error, const std::optional<ChunkOptions>& chunks) {
    CellFormats formats;
    if (std::string part = book.related("/styles"); !part.empty())
        parseNamed(bytes, parts, part, formats);
    std::vector<std::string> checked = book.read;
    checked.push_back(book.related("/sharedStrings"));
    checked.push_back(book.related("/styles"));
    std::uint64_t done = 0, total = 0;
    for (std::size_t i : chosen) {
        checked.push_back(sheetTarget(book, book.sheets[i]));
        if (const ZipPart* part = findPart(parts, checked.back()))
            total += part->size;
    }
    // The sheets read are checked as their rows are handed on (a damaged one fails at its end,
    // and the rows handed on are then dropped); every other part before anything is.
    if (auto damaged = damagedZipPart(bytes, checked))
        throw std::runtime_error(fill(_("{part} does not match the checksum the file keeps for it"),
                                      {{"part", printable(*damaged)}}));
    auto unpacked = [&](std::size_t n) { out.progress(done += n, total); };
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
        bool read = std::find(chosen.begin(), chosen.end(), i) != chosen.end();
        out.sheet({names.name(i),
                   {},
                   book.sheets[i]["state"] == "hidden" || book.sheets[i]["state"] == "veryHidden",
                   read});
        if (!read)
            continue;
        StreamedCells cells(out);
        StreamedSheet sheet(strings, formats.decimals, cells);
        if (const ZipPart* part = findPart(parts, sheetTarget(book, book.sheets[i])))
            parseSheet(bytes, *part, sheet, unpacked, chunks);
        cells.finish();
        if (cells.full()) {
            error = cells.refusal(names.name(i));
            return false;
        }
    }
    return true;
}

bool streamSheets(std::string_view bytes, const std::vector<ZipPart>& parts, WorkbookParts& book,
                  const std::vector<std::string>& choices, SheetStream& out, std::string& error,
                  StringSpill spill, const std::optional<ChunkOptions>& chunks) {
    Sheets names(choices);
    for (auto& sheet : book.sheets)
        names.add(sheet["name"], sheet["state"] == "hidden" || sheet["state"] == "veryHidden");
    auto chosen = names.chosen(error);
    if (!chosen)
        return false;
    StringsAhead strings(bytes, findPart(parts, book.related("/sharedStrings")), spill);
    bool read = false;
    try {
        read = streamChosen(bytes, parts, book, names, *chosen, strings.table(), out, error, chunks);
    } catch (...) {
        strings.check();
        throw;
    }
    strings.check();
    return read;
}

// Why the shared strings past those held could not be kept in the scratch file.
std::string cannotSpill(const std::string& reason, std::size_t held) {
    return fill(
        _("cannot be read as {kind}: its shared strings past the first {held} MiB could not be written to "
          "a temporary file ({reason}); make room on the disk that holds the table (for a check, the "
          "disk of TMPDIR) and try again"),
        {{"kind", ".xlsx"}, {"held", std::to_string(held / bounds::kMiB)}, {"reason", reason}});
}

} // namespace

bool readXlsxStreamed(std::string_view bytes, const std::vector<std::string>& choices, SheetStream& out,
                      std::string& error, StringSpill spill, const std::optional<ChunkOptions>& chunks) {
    auto parts = zipDirectory(bytes);
    if (!parts) {
        error = cannotRead(_("the archive's directory"));
        return false;
    }
    try {
        WorkbookParts book = workbookParts(bytes, *parts);
        return streamSheets(bytes, *parts, book, choices, out, error, spill, chunks);
    } catch (const SpillFailed& e) {
        error = cannotSpill(e.what(), spill.heldBytes);
    } catch (const std::length_error& e) {
        error = cannotRead(e.what(), true);
    } catch (const std::exception& e) {
        error = cannotRead(e.what());
    }
    return false;
}

} // namespace roster
