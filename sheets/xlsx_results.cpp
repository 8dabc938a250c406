#include "sheets/xlsx_results.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <vector>

#include <orcus/sax_parser.hpp>
#include <orcus/zip_archive.hpp>
#include <orcus/zip_archive_stream.hpp>

#include "i18n/i18n.h"
#include "i18n/printable.h"
#include "sheets/bounds.h"
#include "sheets/sheet_cells.h"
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

// Cells typed "e" (error) or "b" (logical) and the value written in them.
class ResultCells : public orcus::sax_handler {
public:
    void attribute(const orcus::sax::parser_attribute& a) {
        attrs_[std::string(a.name)] = std::string(a.value);
    }
    void start_element(const orcus::sax::parser_element& e) {
        if (e.name == "c") {
            ref_ = attrs_["r"], type_ = attrs_["t"], value_.clear();
        }
        inValue_ = e.name == "v" && (type_ == "e" || type_ == "b");
        attrs_.clear();
    }
    void characters(std::string_view s, bool) {
        if (inValue_)
            value_ += s;
    }
    void end_element(const orcus::sax::parser_element& e) {
        inValue_ = false;
        if (e.name == "c" && type_ == "e")
            results[ref_] = Cell{CellType::Error, value_, {}};
        else if (e.name == "c" && type_ == "b")
            results[ref_] = Cell{CellType::Boolean, value_ == "1" ? "TRUE" : "FALSE", {}};
        if (e.name == "c")
            type_.clear();
        attrs_.clear();
    }

    std::map<std::string, Cell> results;

private:
    std::map<std::string, std::string> attrs_;
    std::string ref_, type_, value_;
    bool inValue_ = false;
};

// The items of a shared-string table (<si>), each the text of its <t> elements, those inside
// a phonetic run (<rPh>) left out. Counted as they arrive, so that millions of empty items
// stop at the bound instead of filling memory.
class SharedStrings : public orcus::sax_handler {
public:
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
        bytes_ += sizeof(std::string) + current_.size();
        if (bytes_ > bounds::kSheetTextBytes)
            throw std::length_error(
                fill(_("its shared strings are more than {limit} MiB"),
                     {{"limit", std::to_string(bounds::kSheetTextBytes / bounds::kMiB)}}));
        strings.push_back(std::move(current_));
        current_.clear();
    }

    std::vector<std::string> strings;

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

// Cells whose text is written in the cell: <c t="inlineStr"><is><t>…</t></is></c>, in runs
// (<r><t>…</t></r>) too, and <c t="str"><v>…</v></c> without a formula. A cell without a
// reference follows the one before it, as the format allows.
class InlineCells : public orcus::sax_handler {
public:
    void attribute(const orcus::sax::parser_attribute& a) {
        attrs_[std::string(a.name)] = std::string(a.value);
    }
    void start_element(const orcus::sax::parser_element& e) {
        if (e.name == "row")
            startRow();
        else if (e.name == "c")
            startCell();
        else if (e.name == "f")
            formula_ = true;
        else if (e.name == "rPh")
            ++phonetic_;
        inText_ =
            phonetic_ == 0 && ((e.name == "t" && type_ == "inlineStr") || (e.name == "v" && type_ == "str"));
        attrs_.clear();
    }
    void characters(std::string_view s, bool) {
        if (inText_ && text_.size() <= bounds::kCellTextBytes)
            text_ += s;
    }
    void end_element(const orcus::sax::parser_element& e) {
        inText_ = false;
        if (e.name == "rPh")
            --phonetic_;
        else if (e.name == "c")
            endCell();
        attrs_.clear();
    }

    std::vector<PlacedCell> cells;

private:
    void startRow() {
        auto r = attrs_.find("r");
        row_ = r == attrs_.end() ? row_ + 1 : std::strtol(r->second.c_str(), nullptr, 10) - 1;
        column_ = -1;
    }
    void startCell() {
        type_ = attrs_["t"], text_.clear(), formula_ = false, phonetic_ = 0;
        auto ref = attrs_.find("r");
        auto at = ref == attrs_.end() ? std::optional(std::pair(row_, column_ + 1)) : position(ref->second);
        valid_ = at && at->first >= 0 && at->first < 1048576 && at->second < 16384;
        if (at)
            std::tie(cellRow_, column_) = *at;
    }
    void endCell() {
        if (valid_ && (type_ == "inlineStr" || (type_ == "str" && !formula_)) &&
            cells.size() <= bounds::kSheetCells)
            cells.push_back({cellRow_, column_, Cell{CellType::Text, text_, {}}});
        type_.clear();
    }

    std::map<std::string, std::string> attrs_;
    std::string type_, text_;
    long row_ = -1, column_ = -1, cellRow_ = 0;
    int phonetic_ = 0;
    bool inText_ = false, formula_ = false, valid_ = false;
};

// Every part is worth parsing unless the caller knows what it looks for.
bool anyPart(std::string_view) {
    return true;
}

template <class Handler>
bool parsePart(const orcus::zip_archive& archive, const std::string& name, Handler& handler,
               bool (*worth)(std::string_view) = anyPart) {
    std::vector<unsigned char> xml;
    if (!archive.read_file_entry(name, xml))
        return false;
    if (!worth(std::string_view(reinterpret_cast<const char*>(xml.data()), xml.size())))
        return true;
    const std::size_t size = xml.size();
    xml.resize(size + 64, 0); // the parser may read a byte past the end of a cut document
    orcus::sax_parser<Handler> parser(reinterpret_cast<const char*>(xml.data()), size, handler);
    parser.parse();
    return true;
}

// The sheet's part: the workbook names the relation, the relations name the part.
std::string sheetPart(const orcus::zip_archive& archive, const std::string& sheetName) {
    Elements sheets("sheet"), relations("Relationship");
    if (!parsePart(archive, "xl/workbook.xml", sheets) ||
        !parsePart(archive, "xl/_rels/workbook.xml.rels", relations))
        return {};
    for (auto& sheet : sheets.found) {
        if (sheet["name"] != sheetName)
            continue;
        for (auto& r : relations.found)
            if (r["Id"] == sheet["id"]) {
                const std::string& target = r["Target"];
                return target.starts_with('/') ? target.substr(1) : "xl/" + target;
            }
    }
    return {};
}

// The part the workbook's relations name with a type ending in `type` ("/sharedStrings").
std::string relatedPart(const orcus::zip_archive& archive, std::string_view type) {
    Elements relations("Relationship");
    if (!parsePart(archive, "xl/_rels/workbook.xml.rels", relations))
        return {};
    for (auto& r : relations.found)
        if (r["Type"].ends_with(type)) {
            const std::string& target = r["Target"];
            return target.starts_with('/') ? target.substr(1) : "xl/" + target;
        }
    return {};
}

template <class Handler>
bool parseSheetPart(const std::string& bytes, const std::string& sheetName, Handler& handler,
                    bool (*worth)(std::string_view) = anyPart) {
    try {
        orcus::zip_archive_stream_blob stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        orcus::zip_archive archive(&stream);
        archive.load();
        std::string part = sheetPart(archive, sheetName);
        return !part.empty() && parsePart(archive, part, handler, worth);
    } catch (const std::exception&) {
        return false;
    }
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

// A sheet's part, each cell handed on as its element closes: <c r="B7" t="…" s="…"> with its
// value <v>, formula <f> and inline text <is>. A cell without a reference follows the one before
// it, a row without a number the row before it, as the format allows.
class StreamedSheet : public orcus::sax_handler {
public:
    StreamedSheet(const std::vector<std::string>& strings, const std::vector<std::optional<int>>& formats,
                  StreamedCells& cells)
        : strings_(strings), formats_(formats), cells_(cells) {}
    void attribute(const orcus::sax::parser_attribute& a) {
        if (a.name == "r")
            ref_ = a.value;
        else if (a.name == "t")
            type_ = a.value;
        else if (a.name == "s")
            style_ = a.value;
    }
    void start_element(const orcus::sax::parser_element& e) {
        if (e.name == "c")
            startCell();
        else if (e.name == "row")
            startRow();
        else if (e.name == "v")
            inValue_ = true;
        else if (e.name == "f")
            inFormula_ = hasFormula_ = true;
        else if (e.name == "rPh")
            ++phonetic_;
        inText_ = e.name == "t" && phonetic_ == 0 && cellType_ == "inlineStr";
        ref_.clear(), style_.clear();
        if (e.name != "c")
            type_.clear();
    }
    void characters(std::string_view s, bool) {
        std::string* to = inValue_ ? &value_ : inFormula_ ? &formula_ : inText_ ? &text_ : nullptr;
        if (to != nullptr && to->size() <= bounds::kCellTextBytes)
            to->append(s);
    }
    void end_element(const orcus::sax::parser_element& e) {
        if (e.name == "c")
            endCell();
        else if (e.name == "v")
            inValue_ = false;
        else if (e.name == "f")
            inFormula_ = false;
        else if (e.name == "t")
            inText_ = false;
        else if (e.name == "rPh" && phonetic_ > 0)
            --phonetic_;
        ref_.clear(), type_.clear(), style_.clear();
    }

private:
    void startRow() {
        row_ = ref_.empty() ? row_ + 1 : std::strtol(ref_.c_str(), nullptr, 10) - 1;
        column_ = -1;
    }
    void startCell() {
        cellType_ = type_, value_.clear(), formula_.clear(), text_.clear();
        hasFormula_ = inValue_ = inFormula_ = inText_ = false, phonetic_ = 0;
        auto at = ref_.empty() ? std::optional(std::pair(row_, column_ + 1)) : position(ref_);
        if (!ref_.empty() && !at) // past the sheet: never wrapped onto a cell of it
            throw std::runtime_error(
                fill(_("a cell reference \"{ref}\" is not valid"), {{"ref", printable(ref_)}}));
        valid_ = at && at->first >= 0 && at->first < 1048576 && at->second < 16384;
        if (at)
            std::tie(cellRow_, column_) = *at;
        xf_ = style_.empty() ? 0 : std::strtoul(style_.c_str(), nullptr, 10);
    }
    void endCell() {
        if (!valid_)
            return;
        Cell cell;
        if (hasFormula_ && !formula_.empty())
            cell.formula = "=" + formula_;
        if (cellType_ == "s")
            cell = textCell(sharedString(), std::move(cell.formula));
        else if (cellType_ == "inlineStr")
            cell = textCell(text_, std::move(cell.formula));
        else if (cellType_ == "str")
            cell = textCell(value_, std::move(cell.formula));
        else if (cellType_ == "b")
            cell.type = CellType::Boolean, cell.text = value_ == "1" ? "TRUE" : "FALSE";
        else if (cellType_ == "e" && hasFormula_)
            cell.type = CellType::Error, cell.text = value_;
        else if (!value_.empty() && cellType_ != "e")
            number(cell);
        else if (hasFormula_)
            cell.type = CellType::Error; // a formula without a value the file keeps
        cells_.put(cellRow_, column_, std::move(cell));
    }
    static Cell textCell(std::string text, std::string formula) {
        return Cell{CellType::Text, std::move(text), std::move(formula)};
    }
    std::string sharedString() const {
        char* end = nullptr;
        unsigned long id = std::strtoul(value_.c_str(), &end, 10);
        return end != value_.c_str() && id < strings_.size() ? strings_[id] : std::string();
    }
    void number(Cell& cell) const {
        cell.type = CellType::Number;
        if (cellType_ == "d") { // a date written as text, as it stands
            cell.text = value_;
            return;
        }
        double value = std::strtod(value_.c_str(), nullptr);
        cell.text = numberText(value);
        if (xf_ != 0 && xf_ < formats_.size() && formats_[xf_])
            cell.shown = shownOtherwise(value, *formats_[xf_]);
    }

    const std::vector<std::string>& strings_;
    const std::vector<std::optional<int>>& formats_;
    StreamedCells& cells_;
    std::string ref_, type_, style_, cellType_, value_, formula_, text_;
    long row_ = -1, column_ = -1, cellRow_ = 0;
    unsigned long xf_ = 0;
    int phonetic_ = 0;
    bool inValue_ = false, inFormula_ = false, inText_ = false, hasFormula_ = false, valid_ = false;
};

// A part unpacked and parsed piece by piece.
using Unpacked = std::function<void(std::size_t bytes)>;

template <class Handler>
void parseStreamed(const std::string& bytes, const ZipPart& part, Handler& handler, const Unpacked& unpacked) {
    XmlEventsOf<Handler> events(handler);
    XmlStream xml(events);
    auto feed = [&](std::string_view piece) {
        xml.feed(piece);
        if (unpacked)
            unpacked(piece.size());
        return true;
    };
    if (!unpackPart(bytes, part, feed))
        throw std::runtime_error(
            fill(_("{part} does not match the checksum the file keeps for it"), {{"part", printable(part.name)}}));
    xml.finish();
}

// The part `name` parsed into `handler`; false when the archive has none.
template <class Handler>
bool parseNamed(const std::string& bytes, const std::vector<ZipPart>& parts, const std::string& name,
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
    std::string folder = "xl/";                          // of the workbook part
    std::vector<std::map<std::string, std::string>> sheets; // <sheet> attributes, in order
    std::vector<std::map<std::string, std::string>> relations;
    std::string related(std::string_view type) const {
        for (const auto& r : relations)
            if (auto t = r.find("Type"); t != r.end() && t->second.ends_with(type))
                return targetOf(folder, r.at("Target"));
        return {};
    }
};

WorkbookParts workbookParts(const std::string& bytes, const std::vector<ZipPart>& parts) {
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
    parseNamed(bytes, parts, main, sheets);
    parseNamed(bytes, parts, book.folder + "_rels/" + main.substr(book.folder.size()) + ".rels", relations);
    book.sheets = std::move(sheets.found);
    book.relations = std::move(relations.found);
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
    return fill(tooLarge ? _("cannot be read as {kind} ({reason}): save the roster as CSV")
                         : _("cannot be read as {kind} ({reason}): open it in the spreadsheet program and save "
                             "it again"),
                {{"kind", ".xlsx"}, {"reason", reason}});
}

bool streamSheets(const std::string& bytes, const std::vector<ZipPart>& parts, WorkbookParts& book,
                  const std::vector<std::string>& choices, SheetStream& out, std::string& error) {
    Sheets names(choices);
    for (auto& sheet : book.sheets)
        names.add(sheet["name"], sheet["state"] == "hidden" || sheet["state"] == "veryHidden");
    auto chosen = names.chosen(error);
    if (!chosen)
        return false;
    SharedStrings strings;
    CellFormats formats;
    if (std::string part = book.related("/sharedStrings"); !part.empty())
        parseNamed(bytes, parts, part, strings);
    if (std::string part = book.related("/styles"); !part.empty())
        parseNamed(bytes, parts, part, formats);
    std::uint64_t done = 0, total = 0;
    for (std::size_t i : *chosen)
        if (const ZipPart* part = findPart(parts, sheetTarget(book, book.sheets[i])))
            total += part->size;
    auto unpacked = [&](std::size_t n) { out.progress(done += n, total); };
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
        bool read = std::find(chosen->begin(), chosen->end(), i) != chosen->end();
        out.sheet({names.name(i), {}, book.sheets[i]["state"] == "hidden" || book.sheets[i]["state"] == "veryHidden",
                   read});
        if (!read)
            continue;
        StreamedCells cells(out);
        StreamedSheet sheet(strings.strings, formats.decimals, cells);
        parseNamed(bytes, parts, sheetTarget(book, book.sheets[i]), sheet, unpacked);
        cells.finish();
        if (cells.full()) {
            error = cells.refusal(names.name(i));
            return false;
        }
    }
    return true;
}

} // namespace

bool readXlsxStreamed(const std::string& bytes, const std::vector<std::string>& choices, SheetStream& out,
                      std::string& error) {
    auto parts = zipDirectory(bytes);
    if (!parts) {
        error = cannotRead(_("the archive's directory"));
        return false;
    }
    try {
        WorkbookParts book = workbookParts(bytes, *parts);
        return streamSheets(bytes, *parts, book, choices, out, error);
    } catch (const std::length_error& e) {
        error = cannotRead(e.what(), true);
    } catch (const std::exception& e) {
        error = cannotRead(e.what());
    }
    return false;
}

std::optional<std::vector<std::string>> xlsxSharedStrings(const std::string& bytes, std::string& error) {
    SharedStrings items;
    try {
        orcus::zip_archive_stream_blob stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        orcus::zip_archive archive(&stream);
        archive.load();
        std::string part = relatedPart(archive, "/sharedStrings");
        if (!part.empty())
            parsePart(archive, part, items);
    } catch (const std::length_error& e) {
        error = e.what();
        return std::nullopt;
    } catch (const std::exception&) {
        // A table that cannot be parsed is the filter's to report, with its reason.
    }
    return std::move(items.strings);
}

std::vector<PlacedCell> xlsxInlineCells(const std::string& bytes, const std::string& sheetName) {
    InlineCells cells;
    // Most sheets have neither kind of cell, and are then not parsed a second time.
    auto worth = [](std::string_view xml) {
        return xml.find("inlineStr") != std::string_view::npos ||
               xml.find("str\"") != std::string_view::npos || xml.find("str'") != std::string_view::npos;
    };
    return parseSheetPart(bytes, sheetName, cells, worth) ? std::move(cells.cells)
                                                          : std::vector<PlacedCell>();
}

std::set<std::string> xlsxHiddenSheets(const std::string& bytes) {
    std::set<std::string> hidden;
    Elements sheets("sheet");
    try {
        orcus::zip_archive_stream_blob stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        orcus::zip_archive archive(&stream);
        archive.load();
        parsePart(archive, "xl/workbook.xml", sheets);
    } catch (const std::exception&) {
    }
    for (auto& sheet : sheets.found)
        if (sheet["state"] == "hidden" || sheet["state"] == "veryHidden")
            hidden.insert(sheet["name"]);
    return hidden;
}

std::map<std::string, Cell> xlsxFormulaResults(const std::string& bytes, const std::string& sheetName) {
    ResultCells cells;
    return parseSheetPart(bytes, sheetName, cells) ? cells.results : std::map<std::string, Cell>();
}

} // namespace roster
