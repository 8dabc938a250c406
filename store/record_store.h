#pragma once
// A single-file table of typed records with a current record and forward search, kept in a
// SQLite database of our own format:
//   - header: application_id kApplicationId, user_version kFormatVersion with the features the
//     table needs (store/file_header.h), rollback journal;
//   - table `fields`   (position, name BLOB, type_code, max_length): the field list;
//   - table `records`  (recno INTEGER PRIMARY KEY, f1 .. fN, checksum): one column per field,
//     texts as BLOB (exact bytes), numbers as REAL, and a checksum over the record.
//     Records are numbered from 1 in append order;
//   - index `records_by_fI` on column fI (optional, one per indexed text field), exactly
//     "CREATE INDEX records_by_fI ON records(fI)"; a table without it is searched by a scan.
// Field names never enter SQL text: columns are named by position, values are bound.
// Opening checks only what costs the same for any size of table (header, file size, schema,
// record-number range); damage further in is caught where it is read: SQLite reports broken
// pages, and a record is shown only when its values match the checksum written with them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/failure.h"
#include "store/field.h"
#include "store/file_header.h"
#include "store/statement.h"

struct sqlite3;
struct sqlite3_stmt;

namespace store {

enum class OpenMode {
    ReadWrite, ///< read and append; falls back to reading when the file cannot be written
    ReadOnly,  ///< never writes, not even to roll back a journal left beside the file
    /// A private table that is being built: no journal and no syncs (a build that fails is
    /// thrown away, and one that succeeds is synced when closed), and a larger cache, so that
    /// its index is sorted with few passes. Used by one thread at a time (interrupt() aside).
    Building,
};

class RecordStore {
public:
    /// Records appended by one statement, where there are as many.
    static constexpr std::size_t kRecordsAtOnce = 16;

    RecordStore() = default;
    ~RecordStore();
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    /// Makes a new, empty table file with these fields. Refuses (false) an existing file that
    /// is not empty and leaves it alone. Does not leave the table open.
    bool createTable(const std::string& path, const std::vector<FieldSpec>& fields);

    /// Closes the current table, then opens `path` as the current table. True only for a
    /// complete, intact file of our format; anything else is left unchanged and not opened.
    /// `vfs` names the SQLite VFS to open it through; empty, SQLite's own.
    bool openTable(const std::string& path, OpenMode mode = OpenMode::ReadWrite, const std::string& vfs = {});

    /// Appends one record (one value per field, in field order). Refused when a value has
    /// the wrong kind or a text is longer than its field's width in bytes.
    bool appendRecord(const Record& values);

    /// Appends all records in one transaction: all of them or none.
    bool appendRecords(std::span<const Record> records);

    /// Makes record n current; false (and no current record) when there is none.
    bool goToRecord(std::int64_t n);

    /// From the current record forward, makes each record current in turn and runs the
    /// predicate; stops at the first for which it yields true, which stays current. False
    /// when none does, leaving no current record. Records whose stored values do not fit
    /// their fields are skipped. The predicate may call readField, nothing else.
    bool findRecord(const std::function<bool()>& predicate);

    /// The same answer as findRecord with a predicate that compares the text field `name` with
    /// `bytes`: from the current record forward, the first record whose field holds exactly
    /// these bytes and whose stored values are intact becomes current. Found through the
    /// field's index when the table has one and SQLite can read it, by a scan otherwise.
    bool findText(std::string_view name, std::string_view bytes);

    /// Makes each text field at least as wide as `widths` says (one width per field, in field
    /// order; numeric fields and narrower widths are left as they are). Never makes a field
    /// narrower, so every stored value still fits.
    bool widenFields(const std::vector<int>& widths);

    /// Gives every field that `wanted` marks as indexed an index, unless it has one already.
    bool buildIndexes(const std::vector<FieldSpec>& wanted);

    /// Calls `visit` with each value of the text field `name` that stands in more than one
    /// record, and the numbers of those records in order; values in the order of their first
    /// record. Goes through the field's index when it has one. False on a read error.
    bool forEachRepeat(
        std::string_view name,
        const std::function<void(const std::string& value, const std::vector<std::int64_t>& recnos)>& visit);

    /// Visits every record in order with its values, or with nullptr for a record whose stored
    /// values do not fit their fields or that is missing. Leaves no current record. False on a
    /// read error.
    bool forEachRecord(const std::function<void(std::int64_t recno, const Record* values)>& visit);

    /// The named field of the current record; the empty text when there is no such field or
    /// no current record.
    FieldValue readField(std::string_view name) const;

    /// Closes the current table; all appended records are in the file afterwards.
    bool closeTable();

    /// Makes the SQLite work running on the current table now (a sort, an index being built,
    /// a search) stop soon and fail with the reason "interrupted", and every step after it until
    /// a table is opened again: a stop that comes between two steps is not lost. Safe to call
    /// from another thread while this one works; with no table open it does nothing.
    void interrupt();

    /// Why the last createTable, openTable or appendRecords failed, in a few words (the
    /// system's or SQLite's own message where there is one); empty after one that succeeded.
    const std::string& lastError() const { return lastError_; }
    /// The same as values, for a front end that words it in its user's language.
    const Failure& lastFailure() const { return failure_; }

    bool isOpen() const { return db_ != nullptr; }
    bool isReadOnly() const;
    const std::vector<FieldSpec>& fields() const { return fields_; }
    std::int64_t recordCount() const { return count_; }
    /// Whether the texts are GB 18030 (text/gb18030.h) rather than all GBK. A table is marked
    /// so in its header when the first text that is not GBK is appended; an unmarked table's
    /// texts are GBK, as they have always been.
    bool holdsGb18030() const { return (features_ & kGb18030Texts) != 0; }

private:
    bool openValidated(const std::string& path, int flags, const std::string& vfs);
    bool checkFileSize();
    bool readFeatures();
    bool markTexts(std::span<const Record> records);
    bool prepareStatements(bool writable);
    sqlite3_stmt* textSearch(std::size_t field, bool indexed);
    int searchFrom(sqlite3_stmt* search, std::int64_t start, std::size_t field, std::string_view bytes);
    bool loadCurrent(sqlite3_stmt* row);
    std::optional<std::size_t> fieldIndex(std::string_view name) const;
    bool insert(std::span<const Record> records);
    bool noteRepeats(const std::string& column);
    void clearCurrent();
    bool fail(Failure failure);
    bool failSqlite(Step step);

    sqlite3* db_ = nullptr;
    std::mutex opening_; // held while db_ is opened or closed, and by interrupt()
    std::atomic<bool> interrupted_{false};
    Statement readRow_;  // one record by number
    Statement scanFrom_; // records from a number on, in order
    Statement insert_;
    Statement insertMany_;            // kRecordsAtOnce records
    std::vector<Statement> searches_; // per field: scan, then through the index; made when first used
    std::vector<FieldSpec> fields_;
    std::int64_t count_ = 0;
    std::uint32_t features_ = 0; // FileHeader::features
    std::int64_t current_ = 0;   // 0: no current record
    Record currentValues_;
    Failure failure_;
    std::string lastError_; // describe(failure_)
};

} // namespace store
