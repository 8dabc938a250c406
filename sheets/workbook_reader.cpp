#include "sheets/workbook_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include <fcntl.h>
#include <freexl.h>
#include <orcus/orcus_xls_xml.hpp>
#include <orcus/orcus_xlsx.hpp>
#include <orcus/spreadsheet/import_interface.hpp>
#include <orcus/zip_archive.hpp>
#include <orcus/zip_archive_stream.hpp>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "i18n/i18n.h"
#include "i18n/printable.h"
#include "sheets/bounds.h"
#include "sheets/html_tables.h"
#include "sheets/lookalike.h"
#include "sheets/ods_reader.h"
#include "sheets/ole2_streams.h"
#include "sheets/sandbox.h"
#include "sheets/sheet_cells.h"
#include "sheets/xls_records.h"
#include "sheets/xlsx_results.h"
#include "sheets/xml_spreadsheet_results.h"
#include "sheets/zip_check.h"

namespace roster {
namespace {

namespace ss = orcus::spreadsheet;
namespace iface = orcus::spreadsheet::iface;

constexpr std::string_view kZipMagic("PK\x03\x04", 4);
constexpr std::string_view kOle2Magic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

// Appends to `bytes` until it holds `limit` bytes or the file ends.
bool readAll(int fd, std::string& bytes, std::size_t limit) {
    char buf[1 << 16];
    while (bytes.size() < limit) {
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - bytes.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// The entry `name` when the directory lists it at no more than 1 MiB, so that telling the
// kind never unpacks more than that; empty otherwise.
std::string smallEntry(const orcus::zip_archive& archive, const std::vector<ZipPart>& parts,
                       std::string_view name) {
    auto part = std::find_if(parts.begin(), parts.end(), [&](const ZipPart& p) { return p.name == name; });
    std::vector<unsigned char> entry;
    try {
        if (part == parts.end() || part->size > bounds::kMiB || !archive.read_file_entry(name, entry))
            return {};
    } catch (const std::exception&) {
        return {};
    }
    return std::string(entry.begin(), entry.end());
}

// A zip is a spreadsheet when it says so: ODF in its "mimetype" entry, OOXML in the content
// types of its main part (.xlsx, or .xlsm with macros). One that says both is read differently
// by different programs, so it is neither. An archive whose directory cannot be read is no
// spreadsheet either; readSheet says it is damaged.
WorkbookKind zipKind(std::string_view bytes) {
    auto parts = zipDirectory(bytes);
    if (!parts)
        return WorkbookKind::OtherZip;
    try {
        orcus::zip_archive_stream_blob stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        orcus::zip_archive archive(&stream);
        archive.load();
        bool ods = smallEntry(archive, *parts, "mimetype")
                       .starts_with("application/vnd.oasis.opendocument.spreadsheet");
        std::string types = smallEntry(archive, *parts, "[Content_Types].xml");
        bool ooxml = types.find("spreadsheetml.sheet.main+xml") != std::string::npos ||
                     types.find("ms-excel.sheet.macroEnabled.main+xml") != std::string::npos;
        if (ods && ooxml)
            return WorkbookKind::Ambiguous;
        if (ods || ooxml)
            return ods ? WorkbookKind::Ods : WorkbookKind::Ooxml;
    } catch (const std::exception&) {
    }
    return WorkbookKind::OtherZip;
}

// The shared strings of an XML Spreadsheet 2003, as the filter adds them.
class Strings : public iface::import_shared_strings {
public:
    const std::string& at(ss::string_id_t id) const {
        static const std::string none;
        return id < strings_.size() ? strings_[id] : none;
    }
    std::size_t append(std::string_view s) override {
        if (next_ >= strings_.size())
            strings_.emplace_back(s);
        return next_++;
    }
    std::size_t add(std::string_view s) override { return append(s); }
    void set_segment_font(std::size_t) override {}
    void set_segment_bold(bool) override {}
    void set_segment_italic(bool) override {}
    void set_segment_font_name(std::string_view) override {}
    void set_segment_font_size(double) override {}
    void set_segment_font_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t,
                                ss::color_elem_t) override {}
    void append_segment(std::string_view s) override {
        if (next_ >= strings_.size())
            segments_ += s;
    }
    std::size_t commit_segments() override {
        std::size_t id = append(segments_);
        segments_.clear();
        return id;
    }

private:
    std::vector<std::string> strings_;
    std::size_t next_ = 0;
    std::string segments_;
};

// A formula cell: its text and the value it last computed, put into the sheet on commit.
// A result the .xlsx filter does not pass on (an error such as #N/A, or TRUE/FALSE) leaves
// the cell an Error without text; addFormulaResults then looks the value up in the sheet's part.
class FormulaCell : public iface::import_formula {
public:
    explicit FormulaCell(SheetCells& sheet) : sheet_(sheet) {}
    void set_position(ss::row_t row, ss::col_t col) override { row_ = row, col_ = col; }
    void set_formula(ss::formula_grammar_t, std::string_view formula) override {
        cell_.formula = "=" + std::string(formula);
    }
    void set_shared_formula_index(std::size_t) override {}
    void set_result_string(std::string_view value) override { result(CellType::Text, std::string(value)); }
    void set_result_value(double value) override { result(CellType::Number, numberText(value)); }
    void set_result_bool(bool value) override { result(CellType::Boolean, value ? "TRUE" : "FALSE"); }
    void set_result_empty() override { result(CellType::Empty, ""); }
    void commit() override {
        if (!hasResult_)
            cell_.type = CellType::Error;
        sheet_.put(row_, col_, std::move(cell_));
        cell_ = Cell();
        hasResult_ = false;
    }

private:
    void result(CellType type, std::string text) {
        cell_.type = type;
        cell_.text = std::move(text);
        hasResult_ = true;
    }
    SheetCells& sheet_;
    ss::row_t row_ = 0;
    ss::col_t col_ = 0;
    Cell cell_;
    bool hasResult_ = false;
};

class NoSheetProperties : public iface::import_sheet_properties {
public:
    void set_column_width(ss::col_t, double, orcus::length_unit_t) override {}
    void set_column_hidden(ss::col_t, bool) override {}
    void set_row_height(ss::row_t, double, orcus::length_unit_t) override {}
    void set_row_hidden(ss::row_t, bool) override {}
    void set_merge_cell_range(const ss::range_t&) override {}
};

// Styles do not matter here; the filters still need somewhere to send them.
class NoStyles : public iface::import_styles {
public:
    void set_font_count(std::size_t) override {}
    void set_font_bold(bool) override {}
    void set_font_italic(bool) override {}
    void set_font_name(std::string_view) override {}
    void set_font_size(double) override {}
    void set_font_underline(ss::underline_t) override {}
    void set_font_underline_width(ss::underline_width_t) override {}
    void set_font_underline_mode(ss::underline_mode_t) override {}
    void set_font_underline_type(ss::underline_type_t) override {}
    void set_font_underline_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t,
                                  ss::color_elem_t) override {}
    void set_font_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override {}
    void set_strikethrough_style(ss::strikethrough_style_t) override {}
    void set_strikethrough_type(ss::strikethrough_type_t) override {}
    void set_strikethrough_width(ss::strikethrough_width_t) override {}
    void set_strikethrough_text(ss::strikethrough_text_t) override {}
    std::size_t commit_font() override { return 0; }
    void set_fill_count(std::size_t) override {}
    void set_fill_pattern_type(ss::fill_pattern_t) override {}
    void set_fill_fg_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override {}
    void set_fill_bg_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override {}
    std::size_t commit_fill() override { return 0; }
    void set_border_count(std::size_t) override {}
    void set_border_style(ss::border_direction_t, ss::border_style_t) override {}
    void set_border_color(ss::border_direction_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t,
                          ss::color_elem_t) override {}
    void set_border_width(ss::border_direction_t, double, orcus::length_unit_t) override {}
    std::size_t commit_border() override { return 0; }
    void set_cell_hidden(bool) override {}
    void set_cell_locked(bool) override {}
    void set_cell_print_content(bool) override {}
    void set_cell_formula_hidden(bool) override {}
    std::size_t commit_cell_protection() override { return 0; }
    void set_number_format_count(std::size_t) override {}
    void set_number_format_identifier(std::size_t) override {}
    void set_number_format_code(std::string_view) override {}
    std::size_t commit_number_format() override { return 0; }
    void set_cell_xf_count(std::size_t) override {}
    void set_cell_style_xf_count(std::size_t) override {}
    void set_dxf_count(std::size_t) override {}
    void set_xf_font(std::size_t) override {}
    void set_xf_fill(std::size_t) override {}
    void set_xf_border(std::size_t) override {}
    void set_xf_protection(std::size_t) override {}
    void set_xf_number_format(std::size_t) override {}
    void set_xf_style_xf(std::size_t) override {}
    void set_xf_apply_alignment(bool) override {}
    void set_xf_horizontal_alignment(ss::hor_alignment_t) override {}
    void set_xf_vertical_alignment(ss::ver_alignment_t) override {}
    std::size_t commit_cell_xf() override { return 0; }
    std::size_t commit_cell_style_xf() override { return 0; }
    std::size_t commit_dxf() override { return 0; }
    void set_cell_style_count(std::size_t) override {}
    void set_cell_style_name(std::string_view) override {}
    void set_cell_style_xf(std::size_t) override {}
    void set_cell_style_builtin(std::size_t) override {}
    void set_cell_style_parent_name(std::string_view) override {}
    std::size_t commit_cell_style() override { return 0; }
};

class OrcusSheet : public iface::import_sheet {
public:
    OrcusSheet(const Strings& strings, SheetCells& cells)
        : strings_(strings), cells_(cells), formula_(cells) {}

    iface::import_sheet_properties* get_sheet_properties() override { return &properties_; }
    iface::import_formula* get_formula() override { return &formula_; }
    void set_auto(ss::row_t row, ss::col_t col, std::string_view s) override {
        cells_.put(row, col, {CellType::Text, std::string(s), {}});
    }
    void set_string(ss::row_t row, ss::col_t col, ss::string_id_t id) override {
        cells_.put(row, col, {CellType::Text, strings_.at(id), {}});
    }
    void set_value(ss::row_t row, ss::col_t col, double value) override {
        cells_.put(row, col, {CellType::Number, numberText(value), {}});
    }
    void set_bool(ss::row_t row, ss::col_t col, bool value) override {
        cells_.put(row, col, {CellType::Boolean, value ? "TRUE" : "FALSE", {}});
    }
    void set_date_time(ss::row_t row, ss::col_t col, int year, int month, int day, int hour, int minute,
                       double second) override {
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02.0f", year, month, day, hour, minute,
                      second);
        cells_.put(row, col, {CellType::Number, text, {}});
    }
    void set_format(ss::row_t, ss::col_t, std::size_t) override {}
    void set_format(ss::row_t, ss::col_t, ss::row_t, ss::col_t, std::size_t) override {}
    void fill_down_cells(ss::row_t, ss::col_t, ss::row_t) override {}
    ss::range_size_t get_sheet_size() const override { return {1048576, 16384}; }

private:
    const Strings& strings_;
    SheetCells& cells_;
    FormulaCell formula_;
    NoSheetProperties properties_;
};

class Settings : public iface::import_global_settings {
public:
    void set_origin_date(int, int, int) override {}
    void set_default_formula_grammar(ss::formula_grammar_t grammar) override { grammar_ = grammar; }
    ss::formula_grammar_t get_default_formula_grammar() const override { return grammar_; }
    void set_character_set(orcus::character_set_t) override {}

private:
    ss::formula_grammar_t grammar_ = ss::formula_grammar_t::unknown;
};

// "B7", "$B$7" or "名单!B7" as a position; the filters ask for it to place each cell.
class Resolver : public iface::import_reference_resolver {
    static constexpr ss::row_t kRows = 1048576;
    static constexpr ss::col_t kColumns = 16384;

public:
    ss::src_address_t resolve_address(std::string_view ref) override {
        auto sep = ref.find_last_of("!.");
        if (sep != std::string_view::npos)
            ref.remove_prefix(sep + 1);
        ss::src_address_t at{0, 0, 0};
        std::size_t i = 0;
        auto skipDollar = [&] { i += i < ref.size() && ref[i] == '$'; };
        skipDollar();
        // Digits past the sheet's last column or row stop the number there, before it can
        // overflow and wrap onto a cell of the sheet.
        for (; i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && at.column <= kColumns; ++i)
            at.column = at.column * 26 + (ref[i] - 'A' + 1);
        skipDollar();
        for (; i < ref.size() && ref[i] >= '0' && ref[i] <= '9' && at.row <= kRows; ++i)
            at.row = at.row * 10 + (ref[i] - '0');
        if (i != ref.size() || at.column < 1 || at.row < 1 || at.row > kRows || at.column > kColumns)
            throw std::runtime_error(
                fill(_("a cell reference \"{ref}\" is not valid"), {{"ref", printable(ref)}}));
        --at.row, --at.column;
        return at;
    }
    ss::src_range_t resolve_range(std::string_view ref) override {
        auto colon = ref.find(':');
        if (colon == std::string_view::npos)
            return {resolve_address(ref), resolve_address(ref)};
        return {resolve_address(ref.substr(0, colon)), resolve_address(ref.substr(colon + 1))};
    }
};

// Receives the whole workbook from liborcus's XML Spreadsheet 2003 filter and keeps the cells of the sheets
// the choices may name (by name or by position), so the choice can be made once all names are
// known; without choices, of every sheet not hidden.
class Collector : public iface::import_factory {
public:
    Collector(const std::vector<std::string>& choices, std::set<std::string> hidden)
        : chosen_(choices), hidden_(std::move(hidden)) {}

    iface::import_global_settings* get_global_settings() override { return &settings_; }
    iface::import_shared_strings* get_shared_strings() override { return &strings_; }
    iface::import_styles* get_styles() override { return &styles_; }
    iface::import_reference_resolver* get_reference_resolver(ss::formula_ref_context_t) override {
        return &resolver_;
    }
    iface::import_sheet* append_sheet(ss::sheet_t, std::string_view name) override {
        SheetCells& cells = chosen_.add(name, hidden_.count(std::string(name)) > 0);
        sheets_.push_back(std::make_unique<OrcusSheet>(strings_, cells));
        return sheets_.back().get();
    }
    iface::import_sheet* get_sheet(std::string_view name) override {
        auto index = chosen_.find(name);
        return index ? sheets_[*index].get() : nullptr;
    }
    iface::import_sheet* get_sheet(ss::sheet_t index) override {
        return index >= 0 && static_cast<std::size_t>(index) < sheets_.size()
                   ? sheets_[static_cast<std::size_t>(index)].get()
                   : nullptr;
    }
    void finalize() override {}

    bool take(std::vector<Sheet>& sheets, std::string& error) { return chosen_.take(sheets, error); }
    Strings& strings() { return strings_; }

private:
    Sheets chosen_;
    std::set<std::string> hidden_;
    Settings settings_;
    Strings strings_;
    NoStyles styles_;
    Resolver resolver_;
    std::vector<std::unique_ptr<OrcusSheet>> sheets_;
};

// The results the filter left out, for the cells that need them (rarely any).
void addFormulaResults(const Workbook& book, Sheet& sheet) {
    std::map<std::string, Cell> results;
    bool looked = false;
    for (auto& row : sheet.rows)
        for (auto& cell : row.cells) {
            if (cell.type != CellType::Error || !cell.text.empty())
                continue;
            if (!looked)
                results = xmlSpreadsheetResults(book.bytes, sheet.name), looked = true;
            auto found = results.find(cellName(cell.column, row.number));
            if (found != results.end())
                cell.type = found->second.type, cell.text = found->second.text;
        }
}

bool readWithOrcus(const Workbook& book, const std::vector<std::string>& choices, std::vector<Sheet>& sheets,
                   std::string& error) {
    Collector collector(choices, {});
    try {
        // The filter reads a document cut short as far as it goes, without a word.
        if (auto damage = xmlDamage(book.bytes))
            throw std::runtime_error(*damage);
        orcus::orcus_xls_xml(&collector).read_stream(book.bytes);
    } catch (const std::exception& e) {
        error = fill(
            _("cannot be read as {kind} ({reason}): open it in the spreadsheet program and save it again"),
            {{"kind", kindName(book.kind)}, {"reason", e.what()}});
        return false;
    }
    if (!collector.take(sheets, error))
        return false;
    for (auto& sheet : sheets)
        if (sheet.chosen)
            addFormulaResults(book, sheet);
    return true;
}

// FreeXL opens files by name; the bytes already read are handed to it through the descriptor
// that holds them (the reader child's) or an anonymous in-memory file, so the roster is still
// read only once.
class XlsHandle {
public:
    explicit XlsHandle(const Workbook& book)
        : fd_(book.bytes.sealed() >= 0 ? -1 : memfd_create("workbook", MFD_CLOEXEC)) {
        std::string_view bytes = book.bytes;
        if (book.bytes.sealed() < 0 &&
            (fd_ < 0 || ::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())))
            status_ = FREEXL_INSUFFICIENT_MEMORY;
        else
            status_ = freexl_open(
                ("/proc/self/fd/" + std::to_string(book.bytes.sealed() >= 0 ? book.bytes.sealed() : fd_))
                    .c_str(),
                &handle_);
    }
    ~XlsHandle() {
        if (handle_ != nullptr)
            freexl_close(handle_);
        if (fd_ >= 0)
            ::close(fd_);
    }
    XlsHandle(const XlsHandle&) = delete;
    XlsHandle& operator=(const XlsHandle&) = delete;
    int status() const { return status_; }
    const void* get() const { return handle_; }

private:
    int fd_;
    int status_ = FREEXL_OK;
    const void* handle_ = nullptr;
};

std::string freexlReason(int status) {
    switch (status) {
    case FREEXL_INSUFFICIENT_MEMORY:
        return _("not enough memory");
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
        return _("an OLE2 file without a workbook in it (a .doc?)");
    case FREEXL_CRAFTED_FILE:
        return _("damaged beyond reading");
    default:
        return fill(_("damaged or not a workbook (FreeXL error {code})"), {{"code", std::to_string(status)}});
    }
}

Cell xlsCell(const FreeXL_CellValue& v) {
    switch (v.type) {
    case FREEXL_CELL_INT:
        return {CellType::Number, std::to_string(v.value.int_value), {}};
    case FREEXL_CELL_DOUBLE:
        return {CellType::Number, numberText(v.value.double_value), {}};
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
        return {CellType::Text, v.value.text_value, {}};
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME:
        return {CellType::Number, v.value.text_value, {}};
    default:
        return {};
    }
}

// A formula cell FreeXL reads as empty: an Error without a formula's text, so that the intake
// names it as a formula this reader cannot compute rather than as an empty cell.
using Positions = std::vector<std::pair<std::uint32_t, std::uint16_t>>;
bool isFormula(const Positions& formulas, unsigned int row, unsigned short column) {
    return std::binary_search(formulas.begin(), formulas.end(),
                              std::pair<std::uint32_t, std::uint16_t>(row, column));
}

bool readXlsCells(const void* xls, Sheet& sheet, Positions formulas, std::string& error) {
    std::sort(formulas.begin(), formulas.end());
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (int s = freexl_worksheet_dimensions(xls, &rows, &columns); s != FREEXL_OK) {
        error = fill(_("cannot be read as .xls: {reason}"), {{"reason", freexlReason(s)}});
        return false;
    }
    for (unsigned int r = 0; r < rows; ++r) {
        SheetRow row{static_cast<long>(r) + 1, {}};
        for (unsigned short c = 0; c < columns; ++c) {
            FreeXL_CellValue value{};
            if (int s = freexl_get_cell_value(xls, r, c, &value); s != FREEXL_OK) {
                error = fill(_("cannot be read as .xls at {cell}: {reason}"),
                             {{"cell", cellName(c, row.number)}, {"reason", freexlReason(s)}});
                return false;
            }
            Cell cell = xlsCell(value);
            cell.column = c;
            if (isBlank(cell) && isFormula(formulas, r, c))
                cell = Cell{CellType::Error, {}, {}, c};
            if (!isBlank(cell))
                row.cells.push_back(std::move(cell));
        }
        if (!row.cells.empty())
            sheet.rows.push_back(std::move(row));
    }
    return true;
}

bool readXls(const Workbook& book, const std::vector<std::string>& choices, std::vector<Sheet>& sheets,
             std::string& error) {
    if (auto refusal = ole2Refusal(book.bytes)) {
        error = *refusal;
        return false;
    }
    XlsHandle xls(book);
    unsigned int count = 0, password = 0;
    if (xls.status() != FREEXL_OK ||
        freexl_get_info(xls.get(), FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK ||
        freexl_get_info(xls.get(), FREEXL_BIFF_PASSWORD, &password) != FREEXL_OK) {
        error = fill(_("cannot be read as .xls: {reason}"),
                     {{"reason", freexlReason(xls.status() != FREEXL_OK ? xls.status() : -1)}});
        return false;
    }
    if (password == FREEXL_BIFF_OBFUSCATED) {
        error = _("is protected by a password: save it without one");
        return false;
    }
    Sheets names(choices); // FreeXL reads one sheet at a time: the names only, to choose by
    auto facts = xlsSheetFacts(book.bytes);
    for (unsigned short i = 0; i < count; ++i) {
        const char* name = nullptr;
        freexl_get_worksheet_name(xls.get(), i, &name);
        bool known = i < facts.size() && facts[i].name == (name != nullptr ? name : "");
        names.add(name != nullptr ? name : "", known && facts[i].hidden);
        sheets.push_back({names.name(i), {}, known && facts[i].hidden, false});
    }
    auto chosen = names.chosen(error);
    if (!chosen)
        return false;
    for (std::size_t index : *chosen) {
        Sheet& sheet = sheets[index];
        sheet.chosen = true;
        if (freexl_select_active_worksheet(xls.get(), static_cast<unsigned short>(index)) != FREEXL_OK) {
            error = fill(_("cannot be read as .xls: its sheet {sheet} cannot be opened"),
                         {{"sheet", printable(sheet.name)}});
            return false;
        }
        bool known = index < facts.size() && facts[index].name == sheet.name;
        if (!readXlsCells(xls.get(), sheet, known ? facts[index].formulas : Positions(), error))
            return false;
    }
    return true;
}

} // namespace

bool hasWorkbookSignature(std::string_view head) {
    return head.starts_with(kZipMagic) || head.starts_with(kOle2Magic);
}

WorkbookBytes::Mapping::~Mapping() {
    if (!bytes.empty())
        ::munmap(const_cast<char*>(bytes.data()), bytes.size());
    ::close(fd);
}

std::optional<WorkbookBytes> WorkbookBytes::mapSealed(int fd, std::size_t limit) {
    constexpr int kUnchanging = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK;
    struct stat st = {};
    int seals = ::fcntl(fd, F_GET_SEALS);
    bool sealed = seals >= 0 && (seals & kUnchanging) == kUnchanging;
    if (seals >= 0 && !sealed)
        errno = EPERM;
    if (!sealed || ::fstat(fd, &st) != 0) {
        int saved = errno;
        ::close(fd);
        return errno = saved, std::nullopt;
    }
    std::size_t size = std::min(static_cast<std::size_t>(st.st_size), limit);
    void* at = size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED) {
        int saved = errno;
        ::close(fd);
        return errno = saved, std::nullopt;
    }
    WorkbookBytes held;
    held.mapping_ = std::make_shared<const Mapping>(fd, std::string_view(static_cast<const char*>(at), size));
    return held;
}

namespace {

// The kind of a workbook's bytes; nothing when they are no workbook.
std::optional<WorkbookKind> kindOf(std::string_view bytes) {
    if (auto markup = markupKind(bytes))
        return *markup == Markup::Html ? WorkbookKind::Html : WorkbookKind::XmlSpreadsheet;
    if (!hasWorkbookSignature(bytes))
        return std::nullopt;
    return bytes.starts_with(kOle2Magic) ? WorkbookKind::Xls : zipKind(bytes);
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// `fd` sealed against writing, growing, shrinking and further seals; it is closed when that
// fails (-1 with errno), and -1 stays -1.
int sealed(int fd) {
    if (fd >= 0 && ::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// The file's bytes from its first up to `limit`, copied into an anonymous file; -1 with errno.
int copyOf(int fd, std::size_t limit) {
    int copy = ::memfd_create("workbook", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    char piece[1 << 16];
    for (std::size_t at = 0; copy >= 0 && at < limit;) {
        ssize_t n = ::pread(fd, piece, std::min(sizeof piece, limit - at), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            break;
        if (n < 0 || !writeAll(copy, std::string_view(piece, static_cast<std::size_t>(n)))) {
            int saved = errno;
            ::close(copy);
            errno = saved, copy = -1;
        }
        at += static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    }
    return copy;
}

} // namespace

std::optional<Workbook> asWorkbook(std::string bytes) {
    return asWorkbook(WorkbookBytes(std::move(bytes)));
}

std::optional<Workbook> asWorkbook(WorkbookBytes bytes) {
    auto kind = kindOf(bytes);
    return kind ? std::optional<Workbook>(Workbook{*kind, std::move(bytes)}) : std::nullopt;
}

std::optional<WorkbookBytes> sealedWorkbookBytes(int fd) {
    // A byte past the bound is enough for readSheet to refuse the file as too large.
    int copy = sealed(copyOf(fd, bounds::kFileBytes + 1));
    return copy >= 0 ? WorkbookBytes::mapSealed(copy, bounds::kFileBytes + 1) : std::nullopt;
}

int sealedCopy(std::string_view bytes) {
    int fd = ::memfd_create("workbook", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd >= 0 && !writeAll(fd, bytes)) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return sealed(fd);
}

std::optional<Workbook> loadWorkbook(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // The signature first, so a CSV roster is never read whole here.
    std::string bytes;
    bool read = readAll(fd, bytes, kSniffBytes) && (hasWorkbookSignature(bytes) || markupKind(bytes));
    auto sealed = read ? sealedWorkbookBytes(fd) : std::nullopt;
    // Where there is no sealed copy (a pipe, which cannot be read again): the bytes as read.
    read = read && (sealed || readAll(fd, bytes, bounds::kFileBytes + 1));
    ::close(fd);
    if (!read)
        return std::nullopt;
    return sealed ? asWorkbook(std::move(*sealed)) : asWorkbook(std::move(bytes));
}

const char* kindName(WorkbookKind kind) {
    switch (kind) {
    case WorkbookKind::Ooxml:
        return ".xlsx";
    case WorkbookKind::Ods:
        return ".ods";
    case WorkbookKind::Xls:
        return ".xls";
    case WorkbookKind::XmlSpreadsheet:
        return _("XML Spreadsheet 2003");
    case WorkbookKind::Html:
        return _("a web page (HTML)");
    default:
        return _("a zip archive");
    }
}

const Cell& SheetRow::at(std::size_t column) const {
    static const Cell empty;
    auto it = std::lower_bound(cells.begin(), cells.end(), column,
                               [](const Cell& c, std::size_t col) { return c.column < col; });
    return it != cells.end() && it->column == column ? *it : empty;
}

bool isBlank(const Cell& cell) {
    return cell.type == CellType::Empty || (cell.type == CellType::Text && cell.text.empty());
}

std::string cellName(std::size_t column, long row) {
    std::string letters;
    for (std::size_t c = column + 1; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters + std::to_string(row);
}

namespace {

// A workbook refused for a part that does not match its checksum.
std::string damaged(const std::string& part) {
    return fill(_("is damaged ({part} does not match the checksum the file keeps for it): get the file "
                  "again, or open it in the spreadsheet program and save it again"),
                {{"part", printable(part)}});
}

// Why the workbook is refused before any part of it is read, by this program's own reading of
// the bytes. Nothing when it may be read; whether its parts match their checksums is for the
// readers, which check each part as they unpack it.
std::optional<std::string> refusal(const Workbook& book) {
    if (book.bytes.size() > bounds::kFileBytes)
        return fill(
            _("is refused: it is larger than {limit} MiB, more than a roster can need; if it is a real "
              "roster, save it as CSV and import that"),
            {{"limit", std::to_string(bounds::kFileBytes / bounds::kMiB)}});
    if (book.kind == WorkbookKind::Xls || book.kind == WorkbookKind::XmlSpreadsheet ||
        book.kind == WorkbookKind::Html)
        return std::nullopt; // no zip archive: their readers bound what they read themselves
    if (auto why = zipRefusal(book.bytes))
        return why;
    if (book.kind == WorkbookKind::Ambiguous)
        return _(
            "is both an OpenDocument and an Office Open XML spreadsheet, which programs read differently: "
            "open it in the spreadsheet program, check the sheet and save it again as .xlsx");
    if (book.kind == WorkbookKind::OtherZip)
        return officeDocument(book.bytes)
            .value_or(_("is a zip archive but no spreadsheet (neither Office Open XML nor OpenDocument): "
                        "save the roster as .xlsx, .ods or CSV"));
    return std::nullopt;
}

// An .xlsx file is checked part by part as it is read, each part unpacked once: when it fails,
// damage is what it says, as when it is checked before it is read.
bool readXlsxChecked(const Workbook& book, const std::vector<std::string>& choices, SheetStream& out,
                     std::string& error, StringSpill spill) {
    if (readXlsxStreamed(book.bytes, choices, out, error, spill))
        return true;
    if (auto part = damagedZipPart(book.bytes))
        error = damaged(*part);
    return false;
}

// The file an .xlsx reader keeps the shared strings in that it does not hold: made without a
// name (O_TMPFILE), or given a random one that is removed at once where the file system cannot
// do that, mode 0600 either way, so that no other user can have made it, open it or see it;
// -1 when neither can be made (the strings are then held in memory, within their bound).
class ScratchFile {
public:
    explicit ScratchFile(const std::string& folder) {
        const char* tmp = std::getenv("TMPDIR");
        std::string dir = !folder.empty() ? folder : tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
        fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0)
            return;
        std::string name = dir + "/xlsx-strings-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(name.c_str());
    }
    ~ScratchFile() {
        if (fd >= 0)
            ::close(fd);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    int fd = -1;
};

// So is an .ods file: content.xml, which holds the sheets, is checked as it is unpacked for its
// cells (a mismatch at its end fails the reading, and the rows handed on are dropped); every
// other part before the first row. Either way the first damaged part of the archive is named.
bool readOdsChecked(const Workbook& book, const std::vector<std::string>& choices, SheetStream& out,
                    std::string& error) {
    bool read = !damagedZipPart(book.bytes, {"content.xml"}) && readOds(book.bytes, choices, out, error);
    if (read)
        return true;
    if (auto part = damagedZipPart(book.bytes))
        error = damaged(*part);
    return false;
}

} // namespace

bool readSheets(const Workbook& book, const std::vector<std::string>& choices, std::vector<Sheet>& sheets,
                std::string& error, const std::function<bool()>& stopped) {
    sheets.clear();
    SheetsKept kept(sheets);
    if (readSheets(book, choices, kept, error, stopped))
        return true;
    sheets.clear();
    return false;
}

bool readSheets(const Workbook& book, const std::vector<std::string>& choices, SheetStream& out,
                std::string& error, const std::function<bool()>& stopped, const std::string& scratchFolder) {
    if (auto why = refusal(book)) { // said before a child is made
        error = *why;
        return false;
    }
    ApartLimits limits;
    limits.cpuSeconds = bounds::kCpuSeconds + static_cast<unsigned>(book.bytes.size() / bounds::kMiB);
    std::optional<ScratchFile> scratch;
    if (book.kind == WorkbookKind::Ooxml) {
        scratch.emplace(scratchFolder);
        limits.scratchFd = scratch->fd;
        // The strings the file takes are counted against kSheetTextBytes as they are read.
        limits.fileBytes = std::max(limits.fileBytes, bounds::kSheetTextBytes + bounds::kMiB);
    }
    // The reader program reads it as this kind (sheetreader/main.cpp).
    ApartCall call{{}, std::to_string(static_cast<int>(book.kind)), choices, book.bytes, book.bytes.sealed()};
    return readApart(call, limits, stopped, out, error);
}

namespace {

// The readers that read a whole workbook before they hand it on.
bool readWhole(const Workbook& book, const std::vector<std::string>& choices, std::vector<Sheet>& sheets,
               std::string& error) {
    switch (book.kind) {
    case WorkbookKind::XmlSpreadsheet:
        return readWithOrcus(book, choices, sheets, error);
    case WorkbookKind::Html:
        return readHtmlTables(book.bytes, choices, sheets, error);
    default:
        return readXls(book, choices, sheets, error);
    }
}

} // namespace

bool streamSheetsHere(const Workbook& book, const std::vector<std::string>& choices, SheetStream& out,
                      std::string& error, StringSpill spill) {
    if (auto why = refusal(book)) {
        error = *why;
        return false;
    }
    if (book.kind == WorkbookKind::Ooxml)
        return readXlsxChecked(book, choices, out, error, spill);
    if (book.kind == WorkbookKind::Ods)
        return readOdsChecked(book, choices, out, error);
    std::vector<Sheet> sheets;
    if (!readWhole(book, choices, sheets, error))
        return false;
    std::uint64_t total = 0, done = 0;
    for (const auto& sheet : sheets)
        total += sheet.rows.size();
    for (auto& sheet : sheets) {
        std::vector<SheetRow> rows = std::move(sheet.rows);
        sheet.rows.clear();
        out.sheet(std::move(sheet));
        for (auto& row : rows) {
            out.row(std::move(row));
            if (++done % 1024 == 0 || done == total)
                out.progress(done, total);
        }
    }
    return true;
}

bool readSheetsHere(const Workbook& book, const std::vector<std::string>& choices, std::vector<Sheet>& sheets,
                    std::string& error) {
    sheets.clear();
    SheetsKept kept(sheets);
    if (streamSheetsHere(book, choices, kept, error))
        return true;
    sheets.clear();
    return false;
}

namespace {

// The first sheet read of `sheets`, into `sheet`; false when none was.
bool firstChosen(std::vector<Sheet>& sheets, Sheet& sheet, std::string& error) {
    auto first = std::find_if(sheets.begin(), sheets.end(), [](const Sheet& s) { return s.chosen; });
    if (first == sheets.end()) {
        error = _("has no sheet");
        return false;
    }
    sheet = std::move(*first);
    return true;
}

std::vector<std::string> oneChoice(const std::string& choice) {
    return choice.empty() ? std::vector<std::string>() : std::vector{choice};
}

} // namespace

bool readSheet(const Workbook& book, const std::string& choice, Sheet& sheet, std::string& error,
               const std::function<bool()>& stopped) {
    sheet = Sheet();
    std::vector<Sheet> sheets;
    return readSheets(book, oneChoice(choice), sheets, error, stopped) && firstChosen(sheets, sheet, error);
}

bool readSheetHere(const Workbook& book, const std::string& choice, Sheet& sheet, std::string& error) {
    sheet = Sheet();
    std::vector<Sheet> sheets;
    return readSheetsHere(book, oneChoice(choice), sheets, error) && firstChosen(sheets, sheet, error);
}

} // namespace roster
