#include "roster/csv_reader.h"

#include <algorithm>

namespace roster {

CsvReader::CsvReader(const std::string& path) {
    if (csv_init(&parser_, CSV_REPALL_NL | CSV_STRICT) != 0)
        return;
    file_ = std::fopen(path.c_str(), "rb");
}

CsvReader::~CsvReader() {
    if (file_ != nullptr)
        std::fclose(file_);
    csv_free(&parser_);
}

void CsvReader::onField(void* data, std::size_t len, void* self) {
    auto* r = static_cast<CsvReader*>(self);
    std::string field(static_cast<const char*>(data), len);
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
    if (!empty) {
        r->current_.line = r->line_;
        r->ready_.push_back(std::move(r->current_));
    }
    r->current_ = CsvRecord();
    if (!secondHalfOfCrlf)
        r->line_ += 1 + r->newlinesInside_;
    r->newlinesInside_ = 0;
}

bool CsvReader::fill() {
    char buf[1 << 16];
    std::size_t n = std::fread(buf, 1, sizeof buf, file_);
    bytesRead_ += static_cast<long>(n);
    if (n > 0) {
        if (csv_parse(&parser_, buf, n, onField, onRecordEnd, this) != n)
            failed_ = true;
        return !failed_;
    }
    done_ = true;
    if (std::ferror(file_) || csv_fini(&parser_, onField, onRecordEnd, this) != 0)
        failed_ = true;
    return false;
}

bool CsvReader::next(CsvRecord& record) {
    while (ready_.empty() && file_ != nullptr && !done_ && !failed_)
        fill();
    if (ready_.empty())
        return false;
    record = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

} // namespace roster
