#pragma once
// Streams the records of an RFC 4180 CSV file (quoted fields, commas and newlines inside
// quotes, CRLF or LF) with the line each record starts on. Bytes pass through unchanged, so
// any ASCII-compatible encoding works: GBK trail bytes are never ',', '"', CR or LF.

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include <csv.h>

namespace roster {

struct CsvRecord {
    long line = 0;
    std::vector<std::string> fields;
};

class CsvReader {
public:
    explicit CsvReader(const std::string& path);
    ~CsvReader();
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    bool opened() const { return file_ != nullptr; }
    /// The next non-blank record; false at the end or on a parse error (see failed()).
    bool next(CsvRecord& record);
    bool failed() const { return failed_; }
    long bytesRead() const { return bytesRead_; }

private:
    static void onField(void* data, std::size_t len, void* self);
    static void onRecordEnd(int terminator, void* self);
    bool fill();

    std::FILE* file_ = nullptr;
    csv_parser parser_{};
    std::deque<CsvRecord> ready_;
    CsvRecord current_;
    long line_ = 1;           // line the current record starts on
    long newlinesInside_ = 0; // newlines inside the current record's quoted fields
    int lastTerminator_ = 0;
    bool done_ = false, failed_ = false;
    long bytesRead_ = 0;
};

} // namespace roster
