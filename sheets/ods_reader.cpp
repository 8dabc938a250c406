#include "sheets/ods_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#include <orcus/sax_parser.hpp>

#include "i18n/i18n.h"
#include "sheets/bounds.h"
#include "sheets/sheet_cells.h"
#include "sheets/xml_stream.h"
#include "sheets/zip_check.h"

namespace roster {
namespace {

constexpr long kMaxRows = 1048576, kMaxColumns = 16384;

// Elements are matched by the prefixes every OpenDocument producer writes (table:, office:,
// text:, calcext:).
std::string qualified(std::string_view ns, std::string_view name) {
    return std::string(ns) + ":" + std::string(name);
}

long count(const std::map<std::string, std::string>& attrs, const char* name, long limit) {
    auto it = attrs.find(name);
    long n = it == attrs.end() ? 1 : std::strtol(it->second.c_str(), nullptr, 10);
    return std::clamp(n, 1L, limit);
}

std::string attr(const std::map<std::string, std::string>& attrs, const char* name) {
    auto it = attrs.find(name);
    return it == attrs.end() ? std::string() : it->second;
}

// "of:=A1&B1" as a spreadsheet shows it: "=A1&B1".
std::string formulaOf(const std::string& stored) {
    auto eq = stored.find('=');
    return eq == std::string::npos ? stored : stored.substr(eq);
}

// The paragraph of a number cell when it shows another number than the cell holds (78.8 for
// 78.77, its format rounding it); empty when it shows the same number or no plain number.
std::string shownNumber(const std::string& text, double value) {
    char* end = nullptr;
    double shown = std::strtod(text.c_str(), &end);
    bool plain =
        !text.empty() && end == text.c_str() + text.size() && text.find_first_of("eE") == std::string::npos;
    return plain && shown != value ? text : std::string();
}

// A cell's value as the file states it; `text` is what its paragraphs say.
Cell cellOf(const std::map<std::string, std::string>& a, const std::string& text) {
    const std::string type = attr(a, "office:value-type");
    Cell c{CellType::Empty, {}, a.count("table:formula") ? formulaOf(attr(a, "table:formula")) : ""};
    if (attr(a, "calcext:value-type") == "error")
        c.type = CellType::Error, c.text = text;
    else if (type == "float" || type == "percentage" || type == "currency")
        c.type = CellType::Number, c.text = numberText(std::strtod(attr(a, "office:value").c_str(), nullptr)),
        c.shown =
            type == "float" ? shownNumber(text, std::strtod(attr(a, "office:value").c_str(), nullptr)) : "";
    else if (type == "date" || type == "time")
        c.type = CellType::Number,
        c.text = attr(a, type == "date" ? "office:date-value" : "office:time-value");
    else if (type == "boolean")
        c.type = CellType::Boolean, c.text = attr(a, "office:boolean-value") == "true" ? "TRUE" : "FALSE";
    else if (type == "string")
        c.type = CellType::Text,
        c.text = a.count("office:string-value") ? attr(a, "office:string-value") : text;
    else if (!text.empty())
        c.type = CellType::Text, c.text = text;
    return c;
}

// A sheet refused past a bound, with the reason as the user reads it.
struct Refused {
    std::string reason;
};

// Whether the sheet at `index` (from 0) named so is read.
using Choose = std::function<bool(std::size_t index, const std::string& name, bool hidden)>;

class OdsContent : public orcus::sax_handler {
public:
    OdsContent(SheetStream& out, Choose choose) : out_(out), choose_(std::move(choose)) {}

    void attribute(const orcus::sax::parser_attribute& a) {
        attrs_[qualified(a.ns, a.name)] = std::string(a.value);
    }
    void characters(std::string_view s, bool) {
        if (paragraphDepth_ > 0 && skipDepth_ == 0 && keepsText())
            text_ += s;
    }
    void start_element(const orcus::sax::parser_element& e) {
        open(qualified(e.ns, e.name));
        attrs_.clear();
    }
    void end_element(const orcus::sax::parser_element& e) {
        close(qualified(e.ns, e.name));
        attrs_.clear();
    }

private:
    // A cell's text grows only until it is longer than a cell may be; the sheet then refuses
    // the cell, so a billion spaces never reach memory.
    bool keepsText() const { return text_.size() <= bounds::kCellTextBytes; }
    bool keeps() const { return sheet_ != nullptr && !sheet_->full(); }
    // A table is hidden by its automatic style, which comes before the tables.
    void noteStyle(const std::string& name) {
        if (name == "style:style")
            style_ = attr(attrs_, "style:name");
        else if (name == "style:table-properties" && attr(attrs_, "table:display") == "false")
            hiddenStyles_.insert(style_);
    }

    void openTable() {
        name_ = attr(attrs_, "table:name");
        bool hidden = hiddenStyles_.count(attr(attrs_, "table:style-name")) > 0;
        bool chosen = choose_(tables_++, name_, hidden);
        out_.sheet({name_, {}, hidden, chosen});
        sheet_ = chosen ? std::make_unique<StreamedCells>(out_) : nullptr;
        row_ = 0;
    }

    void open(const std::string& name) {
        if (tableDepth_ == 0)
            noteStyle(name);
        if (name == "table:table" && ++tableDepth_ == 1)
            openTable();
        if (tableDepth_ != 1)
            return;
        if (name == "table:table-row") {
            rowRepeat_ = count(attrs_, "table:number-rows-repeated", kMaxRows);
            column_ = 0;
            rowCells_.clear();
        } else if (name == "table:table-cell" || name == "table:covered-table-cell") {
            cellAttrs_ = attrs_;
            text_.clear();
            paragraphs_ = 0;
        } else if (name == "office:annotation") {
            ++skipDepth_;
        } else if (skipDepth_ == 0) {
            openText(name);
        }
    }

    void openText(const std::string& name) {
        if (name == "text:p" || name == "text:h") {
            if (paragraphDepth_++ == 0 && paragraphs_++ > 0 && keepsText())
                text_ += '\n';
        } else if (paragraphDepth_ == 0 || !keepsText()) {
            return;
        } else if (name == "text:s") {
            text_.append(static_cast<std::size_t>(count(attrs_, "text:c", 1024)), ' ');
        } else if (name == "text:tab") {
            text_ += '\t';
        } else if (name == "text:line-break") {
            text_ += '\n';
        }
    }

    void close(const std::string& name) {
        if (name == "table:table") {
            if (--tableDepth_ == 0)
                closeTable();
            return;
        }
        if (tableDepth_ != 1)
            return;
        if (name == "text:p" || name == "text:h")
            paragraphDepth_ -= skipDepth_ == 0 ? 1 : 0;
        else if (name == "office:annotation")
            --skipDepth_;
        else if (name == "table:table-cell" || name == "table:covered-table-cell")
            closeCell();
        else if (name == "table:table-row")
            closeRow();
    }

    void closeTable() {
        if (sheet_ == nullptr)
            return;
        sheet_->finish();
        if (sheet_->full())
            throw Refused{sheet_->refusal(name_)};
        sheet_.reset();
    }

    void closeCell() {
        long repeat = count(cellAttrs_, "table:number-columns-repeated", kMaxColumns);
        if (keeps()) {
            Cell cell = cellOf(cellAttrs_, text_);
            if (!isBlank(cell))
                for (long k = 0; k < repeat && column_ + k < kMaxColumns; ++k)
                    rowCells_.emplace_back(column_ + k, cell);
        }
        column_ += repeat;
    }

    void closeRow() {
        if (!rowCells_.empty() && keeps())
            for (long k = 0; k < rowRepeat_ && row_ + k < kMaxRows && !sheet_->full(); ++k)
                for (const auto& [column, cell] : rowCells_)
                    sheet_->put(row_ + k, column, cell);
        row_ += rowRepeat_;
    }

    SheetStream& out_;
    Choose choose_;
    std::unique_ptr<StreamedCells> sheet_;
    std::set<std::string> hiddenStyles_;
    std::string style_, name_;
    std::map<std::string, std::string> attrs_, cellAttrs_;
    std::vector<std::pair<long, Cell>> rowCells_;
    std::string text_;
    int tableDepth_ = 0, paragraphDepth_ = 0, skipDepth_ = 0, paragraphs_ = 0;
    std::size_t tables_ = 0;
    long row_ = 0, rowRepeat_ = 1, column_ = 0;
};

// content.xml unpacked and parsed piece by piece into `content`, with how much of it is read
// told to `progress` when there is one.
void parseContent(std::string_view bytes, const ZipPart& part, OdsContent& content,
                  SheetStream* progress = nullptr) {
    XmlEventsOf<OdsContent> events(content);
    XmlStream xml(events);
    std::uint64_t done = 0;
    auto feed = [&](std::string_view piece) {
        xml.feed(piece);
        if (progress != nullptr)
            progress->progress(done += piece.size(), part.size);
        return true;
    };
    if (!unpackPart(bytes, part, feed))
        throw std::runtime_error(
            fill(_("{part} does not match the checksum the file keeps for it"), {{"part", "content.xml"}}));
    xml.finish();
}

// The sheets chosen by name or number, told once all names are known: a first reading that
// keeps no cells.
std::optional<std::vector<std::size_t>> chosenSheets(std::string_view bytes, const ZipPart& part,
                                                     const std::vector<std::string>& choices,
                                                     std::string& error) {
    std::vector<Sheet> named;
    SheetsKept kept(named);
    OdsContent names(kept, [](std::size_t, const std::string&, bool) { return false; });
    parseContent(bytes, part, names);
    Sheets sheets(choices);
    for (const auto& sheet : named)
        sheets.add(sheet.name, sheet.hidden);
    return sheets.chosen(error);
}

bool streamOds(std::string_view bytes, const std::vector<std::string>& choices, SheetStream& out,
               std::string& error) {
    auto parts = zipDirectory(bytes);
    const ZipPart* content = parts ? findPart(*parts, "content.xml") : nullptr;
    if (content == nullptr)
        throw std::runtime_error(_("it has no content.xml"));
    std::optional<std::vector<std::size_t>> chosen;
    if (!choices.empty() && !(chosen = chosenSheets(bytes, *content, choices, error)))
        return false;
    OdsContent sheets(out, [&](std::size_t index, const std::string&, bool hidden) {
        return chosen ? std::find(chosen->begin(), chosen->end(), index) != chosen->end() : !hidden;
    });
    parseContent(bytes, *content, sheets, &out);
    return true;
}

} // namespace

bool readOds(std::string_view bytes, const std::vector<std::string>& choices, SheetStream& out,
             std::string& error) {
    try {
        return streamOds(bytes, choices, out, error);
    } catch (const Refused& r) {
        error = r.reason;
    } catch (const std::exception& e) {
        error = fill(
            _("cannot be read as {kind} ({reason}): open it in the spreadsheet program and save it again"),
            {{"kind", ".ods"}, {"reason", e.what()}});
    }
    return false;
}

} // namespace roster
