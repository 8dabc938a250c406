#include "sheets/ods_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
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
// text:, calcext:). A full sheet has some thirty million elements and attributes, so each name
// is told by comparing its two parts where they stand, never by building a string of them.
enum class Element {
    Other,
    Table,
    Row,
    Cell,
    CoveredCell,
    Annotation,
    Paragraph,
    Heading,
    Spaces,
    Tab,
    LineBreak,
    Style,
    TableProperties
};

// Whether `s` is the literal `word`: compared at the literal's own length, which the compiler
// turns into a few word comparisons instead of a call.
template <std::size_t N> bool is(std::string_view s, const char (&word)[N]) {
    return s.size() == N - 1 && std::memcmp(s.data(), word, N - 1) == 0;
}

Element elementOf(std::string_view ns, std::string_view name) {
    if (is(ns, "table"))
        return is(name, "table-cell")           ? Element::Cell
               : is(name, "table-row")          ? Element::Row
               : is(name, "table")              ? Element::Table
               : is(name, "covered-table-cell") ? Element::CoveredCell
                                                : Element::Other;
    if (is(ns, "text"))
        return is(name, "p")            ? Element::Paragraph
               : is(name, "h")          ? Element::Heading
               : is(name, "s")          ? Element::Spaces
               : is(name, "tab")        ? Element::Tab
               : is(name, "line-break") ? Element::LineBreak
                                        : Element::Other;
    if (is(ns, "office"))
        return is(name, "annotation") ? Element::Annotation : Element::Other;
    if (is(ns, "style"))
        return is(name, "style")              ? Element::Style
               : is(name, "table-properties") ? Element::TableProperties
                                              : Element::Other;
    return Element::Other;
}

// The attributes this reader looks at; any other is passed over.
enum Attribute : unsigned {
    kTableName,
    kTableStyle,
    kRowsRepeated,
    kColumnsRepeated,
    kFormula,
    kDisplay,
    kValueType,
    kValue,
    kDateValue,
    kTimeValue,
    kBooleanValue,
    kStringValue,
    kCalcValueType,
    kSpaceCount,
    kStyleName,
    kAttributes,
    kIgnored = kAttributes
};

Attribute attributeOf(std::string_view ns, std::string_view name) {
    if (is(ns, "office"))
        return is(name, "value-type")      ? kValueType
               : is(name, "value")         ? kValue
               : is(name, "string-value")  ? kStringValue
               : is(name, "date-value")    ? kDateValue
               : is(name, "time-value")    ? kTimeValue
               : is(name, "boolean-value") ? kBooleanValue
                                           : kIgnored;
    if (is(ns, "table"))
        return is(name, "number-columns-repeated") ? kColumnsRepeated
               : is(name, "number-rows-repeated")  ? kRowsRepeated
               : is(name, "formula")               ? kFormula
               : is(name, "name")                  ? kTableName
               : is(name, "style-name")            ? kTableStyle
               : is(name, "display")               ? kDisplay
                                                   : kIgnored;
    if (is(ns, "calcext"))
        return is(name, "value-type") ? kCalcValueType : kIgnored;
    if (is(ns, "text"))
        return is(name, "c") ? kSpaceCount : kIgnored;
    if (is(ns, "style"))
        return is(name, "name") ? kStyleName : kIgnored;
    return kIgnored;
}

// What a cell's office:value-type says; None for a type not known, as for none.
enum class ValueType : unsigned char { None, Float, Percentage, Currency, Date, Time, Boolean, String };

ValueType valueTypeOf(std::string_view s) {
    return is(s, "string")       ? ValueType::String
           : is(s, "float")      ? ValueType::Float
           : is(s, "percentage") ? ValueType::Percentage
           : is(s, "currency")   ? ValueType::Currency
           : is(s, "date")       ? ValueType::Date
           : is(s, "time")       ? ValueType::Time
           : is(s, "boolean")    ? ValueType::Boolean
                                 : ValueType::None;
}

// A repeat count as std::strtol reads it (spaces and a sign before the digits, the first other
// character ending it), held at a cap above every bound it is clamped to, so that a count of a
// thousand digits is read in one pass and never overflows.
long countOf(std::string_view s) {
    constexpr long kCap = kMaxRows + 1;
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r')))
        ++i;
    bool negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    long n = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        n = std::min(n * 10 + (s[i] - '0'), kCap);
    return negative ? -n : n;
}

// The number `s` states as std::strtod reads it, and whether all of `s` is that number. The
// usual forms ("91", "78.77") are read in place; any other ("0x1A", " 5", "1e999") by strtod
// itself, so that every value reads as it always has.
double numberOf(std::string_view s, bool& whole) {
    double value = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error == std::errc() && end == s.data() + s.size()) {
        whole = true;
        return value;
    }
    std::string terminated(s);
    char* stop = nullptr;
    value = std::strtod(terminated.c_str(), &stop);
    whole = stop == terminated.c_str() + terminated.size();
    return value;
}

// The attributes of one element, each read once as it is met: a type, a flag, a number or a
// count kept as what it says, and only the texts a cell or a table keeps copied, into strings
// kept from element to element (a later one of the same name replacing the earlier).
class Attributes {
public:
    void set(Attribute a, std::string_view value) {
        bool whole = false;
        switch (a) {
        case kValueType:
            type_ = valueTypeOf(value);
            break;
        case kCalcValueType:
            error_ = is(value, "error");
            break;
        case kBooleanValue:
            true_ = is(value, "true");
            break;
        case kDisplay:
            hides_ = is(value, "false");
            break;
        case kValue:
            value_ = numberOf(value, whole);
            break;
        case kRowsRepeated:
        case kColumnsRepeated:
        case kSpaceCount:
            counts_[a] = countOf(value);
            break;
        case kIgnored:
            return;
        default:
            texts_[a].assign(value);
        }
        present_ |= 1u << a;
    }
    bool has(Attribute a) const { return (present_ & 1u << a) != 0; }
    const std::string& operator[](Attribute a) const {
        static const std::string none;
        return has(a) ? texts_[a] : none;
    }
    void clear() { present_ = 0; }
    // How many times the element stands for itself, 1 to `limit`; 1 when not said.
    long count(Attribute a, long limit) const { return has(a) ? std::clamp(counts_[a], 1L, limit) : 1; }
    ValueType type() const { return has(kValueType) ? type_ : ValueType::None; }
    bool isError() const { return has(kCalcValueType) && error_; }
    bool isTrue() const { return has(kBooleanValue) && true_; }
    bool hides() const { return has(kDisplay) && hides_; }
    // office:value; 0 when not said, as strtod reads nothing.
    double value() const { return has(kValue) ? value_ : 0; }

private:
    std::array<std::string, kAttributes> texts_;
    std::array<long, kAttributes> counts_{};
    unsigned present_ = 0;
    ValueType type_ = ValueType::None;
    bool error_ = false, true_ = false, hides_ = false;
    double value_ = 0;
};

// "of:=A1&B1" as a spreadsheet shows it: "=A1&B1".
void formulaOf(const std::string& stored, std::string& formula) {
    auto eq = stored.find('=');
    formula.assign(stored, eq == std::string::npos ? 0 : eq);
}

// The paragraph of a number cell when it shows another number than the cell holds (78.8 for
// 78.77, its format rounding it); empty when it shows the same number or no plain number.
void shownNumber(const std::string& text, double value, std::string& shown) {
    bool whole = false;
    double number = text.empty() ? 0 : numberOf(text, whole);
    bool plain = whole && text.find_first_of("eE") == std::string::npos;
    if (plain && number != value)
        shown = text;
    else
        shown.clear();
}

// A cell's value as the file states it, written over `c`; `text` is what its paragraphs say.
void cellOf(const Attributes& a, const std::string& text, Cell& c) {
    ValueType type = a.type();
    c.type = CellType::Empty, c.text.clear(), c.shown.clear(), c.column = 0;
    if (a.has(kFormula))
        formulaOf(a[kFormula], c.formula);
    else
        c.formula.clear();
    if (a.isError()) {
        c.type = CellType::Error, c.text = text;
    } else if (type == ValueType::Float || type == ValueType::Percentage || type == ValueType::Currency) {
        double value = a.value();
        c.type = CellType::Number, c.text = numberText(value);
        if (type == ValueType::Float)
            shownNumber(text, value, c.shown);
    } else if (type == ValueType::Date || type == ValueType::Time) {
        c.type = CellType::Number, c.text = a[type == ValueType::Date ? kDateValue : kTimeValue];
    } else if (type == ValueType::Boolean) {
        c.type = CellType::Boolean, c.text = a.isTrue() ? "TRUE" : "FALSE";
    } else if (type == ValueType::String) {
        c.type = CellType::Text, c.text = a.has(kStringValue) ? a[kStringValue] : text;
    } else if (!text.empty()) {
        c.type = CellType::Text, c.text = text;
    }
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
        Attribute kind = attributeOf(a.ns, a.name);
        if (tableDepth_ == 0 || !namesATable(kind))
            attrs().set(kind, a.value);
    }
    void characters(std::string_view s, bool) {
        if (paragraphDepth_ > 0 && skipDepth_ == 0 && keepsText())
            text_ += s;
    }
    void start_element(const orcus::sax::parser_element& e) {
        open(elementOf(e.ns, e.name));
        attrs().clear();
    }
    void end_element(const orcus::sax::parser_element& e) {
        close(elementOf(e.ns, e.name));
        attrs().clear();
    }

private:
    // A cell of the row at hand and the columns it stands for (table:number-columns-repeated),
    // held once however many they are.
    struct Run {
        long column = 0, columns = 1;
        Cell cell;
    };

    // The attributes of the element at hand, and those of the cell open, which its paragraphs'
    // attributes must not overwrite: two sets taking turns, so that none is ever copied.
    Attributes& attrs() { return attrs_[current_]; }
    const Attributes& cellAttrs() const { return attrs_[current_ ^ 1]; }

    // A cell's text grows only until it is longer than a cell may be; the sheet then refuses
    // the cell, so a billion spaces never reach memory.
    bool keepsText() const { return text_.size() <= bounds::kCellTextBytes; }
    bool keeps() const { return sheet_ != nullptr && !sheet_->full(); }
    // A table's name and style, and the names of styles, are read before the first table opens
    // and for it: within one, where every cell may name its style, they are passed over.
    static bool namesATable(Attribute a) { return a == kTableName || a == kTableStyle || a == kStyleName; }
    // A table is hidden by its automatic style, which comes before the tables.
    void noteStyle(Element element) {
        if (element == Element::Style)
            style_ = attrs()[kStyleName];
        else if (element == Element::TableProperties && attrs().hides())
            hiddenStyles_.insert(style_);
    }

    void openTable() {
        name_ = attrs()[kTableName];
        bool hidden = hiddenStyles_.count(attrs()[kTableStyle]) > 0;
        bool chosen = choose_(tables_++, name_, hidden);
        out_.sheet({name_, {}, hidden, chosen});
        sheet_ = chosen ? std::make_unique<StreamedCells>(out_) : nullptr;
        row_ = 0;
    }

    void open(Element element) {
        if (tableDepth_ == 0)
            noteStyle(element);
        if (element == Element::Table && ++tableDepth_ == 1)
            openTable();
        if (tableDepth_ != 1)
            return;
        if (element == Element::Row) {
            rowRepeat_ = attrs().count(kRowsRepeated, kMaxRows);
            column_ = 0;
            rowWidth_ = 0;
        } else if (element == Element::Cell || element == Element::CoveredCell) {
            current_ ^= 1; // the cell's attributes stay; the next element's go to the other set
            text_.clear();
            paragraphs_ = 0;
        } else if (element == Element::Annotation) {
            ++skipDepth_;
        } else if (skipDepth_ == 0) {
            openText(element);
        }
    }

    void openText(Element element) {
        if (element == Element::Paragraph || element == Element::Heading) {
            if (paragraphDepth_++ == 0 && paragraphs_++ > 0 && keepsText())
                text_ += '\n';
        } else if (paragraphDepth_ == 0 || !keepsText()) {
            return;
        } else if (element == Element::Spaces) {
            text_.append(static_cast<std::size_t>(attrs().count(kSpaceCount, 1024)), ' ');
        } else if (element == Element::Tab) {
            text_ += '\t';
        } else if (element == Element::LineBreak) {
            text_ += '\n';
        }
    }

    void close(Element element) {
        if (element == Element::Table) {
            if (--tableDepth_ == 0)
                closeTable();
            return;
        }
        if (tableDepth_ != 1)
            return;
        if (element == Element::Paragraph || element == Element::Heading)
            paragraphDepth_ -= skipDepth_ == 0 ? 1 : 0;
        else if (element == Element::Annotation)
            --skipDepth_;
        else if (element == Element::Cell || element == Element::CoveredCell)
            closeCell();
        else if (element == Element::Row)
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

    // A cell's and a row's end are kept out of end_element, which every paragraph's end calls
    // too: inlined there, they made each of those calls set up their frame.
    [[gnu::noinline]] void closeCell() {
        long repeat = cellAttrs().count(kColumnsRepeated, kMaxColumns);
        long end = std::min(column_ + repeat, kMaxColumns);
        if (keeps() && column_ < end) {
            Run& run = nextRun();
            cellOf(cellAttrs(), text_, run.cell);
            if (isBlank(run.cell))
                --rowWidth_;
            else
                run.column = column_, run.columns = end - column_;
        }
        column_ += repeat;
    }

    // The place of the row's next cell, one kept from an earlier row when there is one: the
    // row's cells are written over those, never built and destroyed one by one.
    Run& nextRun() {
        if (rowWidth_ == rowCells_.size())
            rowCells_.emplace_back();
        return rowCells_[rowWidth_++];
    }

    // The row's cells handed on, once for each row and column they stand for: copied, the last
    // time moved.
    [[gnu::noinline]] void closeRow() {
        long rows = std::min(rowRepeat_, kMaxRows - row_);
        if (rowWidth_ > 0 && keeps())
            for (long k = 0; k < rows && !sheet_->full(); ++k)
                for (std::size_t i = 0; i < rowWidth_; ++i)
                    putRun(row_ + k, rowCells_[i], k + 1 == rows);
        row_ += rowRepeat_;
    }

    void putRun(long row, Run& run, bool last) {
        long end = run.column + run.columns;
        for (long at = run.column; at < end; ++at) {
            if (last && at + 1 == end)
                sheet_->put(row, at, std::move(run.cell));
            else
                sheet_->put(row, at, run.cell);
        }
    }

    SheetStream& out_;
    Choose choose_;
    std::unique_ptr<StreamedCells> sheet_;
    std::set<std::string> hiddenStyles_;
    std::string style_, name_;
    std::array<Attributes, 2> attrs_;
    unsigned current_ = 0;
    std::vector<Run> rowCells_; // the row's cells are its first rowWidth_
    std::size_t rowWidth_ = 0;
    std::string text_;
    int tableDepth_ = 0, paragraphDepth_ = 0, skipDepth_ = 0, paragraphs_ = 0;
    std::size_t tables_ = 0;
    long row_ = 0, rowRepeat_ = 1, column_ = 0;
};

// content.xml unpacked and parsed piece by piece into `content`, with how much of it is read
// told to `progress` when there is one. The parser asks for each piece as it needs one; the
// part's checksum is checked once it is read to its end.
void parseContent(std::string_view bytes, const ZipPart& part, OdsContent& content,
                  SheetStream* progress = nullptr) {
    XmlEventsOf<OdsContent> events(content);
    PartAhead reader(bytes, part); // unpacked on a thread of its own while the pieces before are parsed
    std::uint64_t done = 0;
    XmlStream::parse(events, [&] {
        std::string_view piece = reader.next();
        if (progress != nullptr && !piece.empty())
            progress->progress(done += piece.size(), part.size);
        return piece;
    });
    if (!reader.intact())
        throw std::runtime_error(
            fill(_("{part} does not match the checksum the file keeps for it"), {{"part", "content.xml"}}));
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
