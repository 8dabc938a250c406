#include "sheets/csv_reader.h"

#include <algorithm>
#include <string_view>

#include "i18n/i18n.h"

namespace roster {
namespace {

constexpr unsigned char kOptions = CSV_REPALL_NL | CSV_STRICT | CSV_STRICT_FINI;
constexpr std::size_t kChunk = 4096;        // how far a field may outgrow the limit before it is seen
constexpr std::size_t kMostFieldsKept = 64; // room made in advance for a record's fields, at most
constexpr std::size_t kMostSpare = 64;      // records handed back and kept for their room
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Blanks around a value are kept, so that their repair is reported rather than silent.
int noSpaces(unsigned char) {
    return 0;
}

const char* tooLong() {
    return _("a field is longer than 64 KiB");
}

// Spreadsheets end a ="…" field at the first separator or quote inside it, whatever the quotes
// say, so such a field has no certain reading.
const char* unsureFormulaText() {
    return _("a field written =\"...\" holds a separator, a quote or a line break, which spreadsheet "
             "programs read differently: write the value itself, without = and quotes");
}

} // namespace

CsvReader::CsvReader(std::FILE* in, char delimiter) : in_(in), delimiter_(delimiter) {
    if (csv_init(&parser_, kOptions) != 0)
        readFailed_ = true;
    csv_set_delim(&parser_, static_cast<unsigned char>(delimiter_));
    csv_set_space_func(&parser_, noSpaces);
}

CsvReader::~CsvReader() {
    csv_free(&parser_);
}

void CsvReader::onField(void* data, std::size_t len, void* self) {
    auto* r = static_cast<CsvReader*>(self);
    if (len > kMaxFieldBytes) {
        r->current_.error = tooLong(); // the record stands for its error
        len = 0;
    }
    std::string field(data == nullptr ? "" : static_cast<const char*>(data), len);
    const auto& marked = r->current_.formulaText;
    if (!marked.empty() && marked.back() == r->current_.fields.size() &&
        field.find_first_of(std::string{r->delimiter_, '"', '\n', '\r'}) != std::string::npos)
        r->current_.error = unsureFormulaText();
    r->newlinesInside_ += std::count(field.begin(), field.end(), '\n');
    r->current_.fields.push_back(std::move(field));
}

// Every unquoted CR or LF ends a record (CSV_REPALL_NL), so blank lines arrive as empty
// records and CRLF as a record and an empty one; lines are counted from those.
void CsvReader::onRecordEnd(int terminator, void* self) {
    auto* r = static_cast<CsvReader*>(self);
    bool empty =
        r->current_.fields.empty() || (r->current_.fields.size() == 1 && r->current_.fields[0].empty());
    bool secondHalfOfCrlf = terminator == '\n' && r->lastTerminator_ == '\r' && r->current_.fields.empty();
    r->lastTerminator_ = terminator;
    if (!r->current_.error.empty())
        r->current_.fields.clear(), r->current_.formulaText.clear();
    if (!empty || !r->current_.error.empty()) {
        r->width_ =
            std::min<std::size_t>(std::max<std::size_t>(r->current_.fields.size(), 1), kMostFieldsKept);
        r->current_.line = r->line_;
        r->ready_.push_back(std::move(r->current_));
    }
    r->startRecord();
    if (!secondHalfOfCrlf)
        r->line_ += 1 + r->newlinesInside_;
    r->newlinesInside_ = 0;
}

// The error stands on the line where the parser is: the record's first line, plus the
// newlines of its finished fields and, unless the error is where that field began, of the
// field it is in.
void CsvReader::fail(const char* what, bool atFieldStart) {
    const auto* partial = parser_.entry_buf;
    long inField =
        partial == nullptr || atFieldStart ? 0 : std::count(partial, partial + parser_.entry_pos, '\n');
    line_ += newlinesInside_ + inField;
    CsvRecord error;
    error.line = line_;
    error.error = what;
    ready_.push_back(std::move(error));
    skipping_ = true;
}

void CsvReader::reinit() {
    csv_free(&parser_);
    parser_ = csv_parser{};
    if (csv_init(&parser_, kOptions) != 0)
        readFailed_ = true;
    csv_set_delim(&parser_, static_cast<unsigned char>(delimiter_));
    csv_set_space_func(&parser_, noSpaces);
}

// A quote right after a field's first character "=": the field is ="…". The parser starts
// afresh at the quote, as at the start of a quoted field, and the record keeps its fields.
bool CsvReader::formulaText(char rejected) {
    if (rejected != '"' || parser_.quoted != 0 || parser_.entry_pos != 1 || parser_.entry_buf[0] != '=')
        return false;
    reinit();
    current_.formulaText.push_back(current_.fields.size());
    return true;
}

// The next record begins empty, in a record handed back when there is one. Room for as many
// fields as the record before had: rows are as wide as one another, and a record's fields then
// take one allocation, made once, instead of one at each doubling of every record.
void CsvReader::startRecord() {
    if (spare_.empty()) {
        current_ = CsvRecord();
    } else {
        current_ = std::move(spare_.back());
        spare_.pop_back();
        current_.line = 0;
        current_.fields.clear();
        current_.formulaText.clear();
        current_.error.clear();
    }
    current_.fields.reserve(width_);
}

void CsvReader::restart() {
    reinit();
    current_ = CsvRecord();
    newlinesInside_ = 0;
    lastTerminator_ = 0;
}

// Skips the rest of a line after a parse error; returns how many bytes it took.
std::size_t CsvReader::skipLine(const char* p, std::size_t n) {
    std::size_t i = 0;
    if (skippedCr_ && n > 0) {
        skippedCr_ = false;
        return p[0] == '\n' ? 1 : 0;
    }
    while (i < n && p[i] != '\n' && p[i] != '\r')
        ++i;
    if (i == n)
        return n;
    skippedCr_ = p[i] == '\r';
    skipping_ = false;
    ++line_;
    restart();
    return i + 1;
}

void CsvReader::parse(const char* p, std::size_t n) {
    while (n > 0) {
        if (skipping_ || skippedCr_) {
            std::size_t used = skipLine(p, n);
            p += used, n -= used;
            continue;
        }
        std::size_t used = csv_parse(&parser_, p, n, onField, onRecordEnd, this);
        p += used, n -= used;
        if (n > 0 && formulaText(*p))
            continue;
        if (n > 0)
            fail(_("a quote stands where none may (inside an unquoted field, or after a closing quote)"),
                 false);
        else if (parser_.entry_pos > kMaxFieldBytes)
            fail(tooLong(), false); // a field that never ends must not take all the memory
    }
}

void CsvReader::fill() {
    char buf[kChunk];
    std::size_t n = in_ == nullptr ? 0 : std::fread(buf, 1, sizeof buf, in_);
    bytesRead_ += static_cast<long>(n);
    std::size_t skip = 0;
    if (!started_ && n > 0) {
        started_ = true;
        skip = std::string_view(buf, n).starts_with(kBom) ? kBom.size() : 0;
    }
    if (n > 0) {
        parse(buf + skip, n - skip);
        return;
    }
    done_ = true;
    readFailed_ = readFailed_ || in_ == nullptr || std::ferror(in_);
    if (!skipping_ && csv_fini(&parser_, onField, onRecordEnd, this) != 0)
        fail(_("a quote opened here is never closed"), true);
}

bool CsvReader::next(CsvRecord& record) {
    while (ready_.empty() && !done_ && !readFailed_)
        fill();
    if (ready_.empty())
        return false;
    std::swap(record, ready_.front());
    if (spare_.size() < kMostSpare)
        spare_.push_back(std::move(ready_.front()));
    ready_.pop_front();
    return true;
}

} // namespace roster
