#pragma once
// Streams the records of an RFC 4180 CSV file (quoted fields, commas and newlines inside
// quotes; CRLF, LF or CR line ends; a UTF-8 byte order mark skipped) with the line each record
// starts on. Bytes pass through unchanged, so any ASCII-compatible encoding works: GBK trail
// bytes are never ',', '"', CR or LF. A quote out of place, a quote never closed and a field
// longer than kMaxFieldBytes are parse errors with their line; reading goes on at the next
// line, so the rows after a bad one are still seen. A field that is exactly ="…" is read as
// the quoted text and marked, so that the caller can note the repair.

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include <csv.h>

namespace roster {

/// Far above the widest applicant field (20 bytes), low enough that a runaway field cannot
/// take the memory.
inline constexpr std::size_t kMaxFieldBytes = 64 * 1024;

struct CsvRecord {
    long line = 0;
    std::vector<std::string> fields;
    /// The fields written ="…", a spreadsheet's way of keeping digits as text: their value is
    /// what is between the quotes, and the caller notes the repair.
    std::vector<std::size_t> formulaText;
    std::string error; ///< not empty: a parse error on `line`, and `fields` is empty
};

class CsvReader {
public:
    /// Reads `in` (not owned) from where it stands to its end; fields are separated by
    /// `delimiter` (',' or, for tab-separated text, '\t').
    explicit CsvReader(std::FILE* in, char delimiter = ',');
    ~CsvReader();
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    /// The next non-blank record or parse error; false at the end. What `record` held is kept
    /// for the room of its fields, so that a caller that hands the same records back (reading
    /// block after block) lets the reader fill them without making room again.
    bool next(CsvRecord& record);
    /// True when reading the input failed (not a parse error).
    bool readFailed() const { return readFailed_; }
    long bytesRead() const { return bytesRead_; }

private:
    static void onField(void* data, std::size_t len, void* self);
    static void onRecordEnd(int terminator, void* self);
    void fill();
    void parse(const char* p, std::size_t n);
    std::size_t skipLine(const char* p, std::size_t n);
    void fail(const char* what, bool atFieldStart);
    bool formulaText(char rejected);
    void reinit();
    void restart();
    void startRecord();

    std::FILE* in_;
    char delimiter_;
    csv_parser parser_{};
    std::deque<CsvRecord> ready_;
    CsvRecord current_;
    long line_ = 1;           // line the current record starts on
    long newlinesInside_ = 0; // newlines inside the current record's quoted fields
    int lastTerminator_ = 0;
    bool skipping_ = false;  // after a parse error, until the end of that line
    bool skippedCr_ = false; // the skipped line ended in CR: an LF next belongs to it
    bool started_ = false, done_ = false, readFailed_ = false;
    long bytesRead_ = 0;
    std::size_t width_ = 0;        // fields of the last record with any
    std::vector<CsvRecord> spare_; // handed back by next(), their room kept for the next records
};

} // namespace roster
