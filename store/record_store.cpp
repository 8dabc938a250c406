#include "store/record_store.h"

#include <algorithm>

#include <sqlite3.h>

#include "store/file_header.h"
#include "store/platform.h"
#include "store/record_checksum.h"
#include "store/schema.h"
#include "text/gb18030.h"

namespace store {
namespace {

// SQLite's reason for the last failure on `db`, when it gave one.
Failure sqliteFailure(Step step, sqlite3* db, int rc) {
    Failure f(step);
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE)
        return f;
    f.sqlite = rc;
    f.sqliteText = db == nullptr ? sqlite3_errstr(rc) : sqlite3_errmsg(db);
    f.err = db == nullptr ? 0 : sqlite3_system_errno(db);
    return f;
}

// Why a new table could not be written at `path`: SQLite says only that it cannot open a file
// it may not create, so the directory is asked why.
Failure createFailure(sqlite3* db, int openResult, const std::string& path) {
    if (openResult != SQLITE_OK) {
        int err = platform::cannotCreateError(path);
        return err != 0 ? Failure{Step::CannotCreate, err}
                        : sqliteFailure(Step::CannotCreate, db, openResult);
    }
    int rc = sqlite3_extended_errcode(db);
    return rc == SQLITE_OK ? Failure{Step::DatabaseThere} : sqliteFailure(Step::CannotCreate, db, rc);
}

// SQLite reads a name that starts with "file:" as a URI when URIs are enabled.
std::string sqlitePath(const std::string& path) {
    return path.starts_with("file:") ? "./" + path : path;
}

// For a private table being built; see OpenMode::Building. A cache of 16 MiB (SQLite's default
// is 2 MiB) for the records and the sort of the index: an import of 1,000,000 rows peaked at
// 43 MiB with it, and at 112 MiB, no faster, with 64 MiB. Memory stays bounded either way;
// what does not fit goes to SQLite's temporary files.
constexpr const char* kBuildingPragmas = "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA "
                                         "cache_size = -16384; PRAGMA cell_size_check = OFF";

bool valueFits(const FieldSpec& field, const FieldValue& value) {
    if (!isText(field))
        return std::holds_alternative<double>(value);
    const auto* s = std::get_if<std::string>(&value);
    return s != nullptr && s->size() <= static_cast<std::size_t>(field.maxLength);
}

bool recordFits(const std::vector<FieldSpec>& fields, const Record& values) {
    if (values.size() != fields.size())
        return false;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (!valueFits(fields[i], values[i]))
            return false;
    return true;
}

// The size SQLite's own file handle reports, so that nothing else opens the file meanwhile.
std::optional<std::int64_t> fileSize(sqlite3* db) {
    sqlite3_file* file = nullptr;
    sqlite3_int64 size = -1;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
        file->pMethods == nullptr || file->pMethods->xFileSize(file, &size) != SQLITE_OK)
        return std::nullopt;
    return size;
}

bool singleTextRowIs(sqlite3* db, const std::string& sql, std::string_view expected) {
    Statement s = prepare(db, sql);
    if (!s || sqlite3_step(s.get()) != SQLITE_ROW)
        return false;
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
    return t != nullptr && expected == t && sqlite3_step(s.get()) == SQLITE_DONE;
}

bool allTextsGbk(const Record& values) {
    return std::all_of(values.begin(), values.end(), [](const FieldValue& v) {
        const auto* s = std::get_if<std::string>(&v);
        return s == nullptr || text::isGbk(*s);
    });
}

bool bindValue(sqlite3_stmt* s, int column, const FieldValue& value) {
    if (const auto* number = std::get_if<double>(&value))
        return sqlite3_bind_double(s, column, *number) == SQLITE_OK;
    const auto& bytes = std::get<std::string>(value);
    // The value outlives the step it is bound for (see insert), so SQLite need not copy it.
    return sqlite3_bind_blob(s, column, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC) ==
           SQLITE_OK;
}

} // namespace

RecordStore::~RecordStore() {
    closeTable();
}

bool RecordStore::createTable(const std::string& path, const std::vector<FieldSpec>& fields) {
    fail(Failure{});
    if (!validFieldList(fields))
        return fail(Failure{Step::InvalidFields});
    if (platform::readPrefix(path, 1))
        return fail(Failure{Step::FileThere}); // and is never taken over
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(sqlitePath(path).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    bool ok = rc == SQLITE_OK && singleTextRowIs(db, "PRAGMA page_count", "0") &&
              exec(db, "BEGIN IMMEDIATE") && writeSchema(db, fields) && exec(db, "COMMIT");
    if (!ok)
        fail(createFailure(db, rc, path));
    sqlite3_close(db); // an open transaction is rolled back
    return ok;
}

bool RecordStore::openTable(const std::string& path, OpenMode mode, const std::string& vfs) {
    closeTable();
    if (std::string why = headerProblem(path); !why.empty()) {
        Failure notOurs(Step::NotOurs);
        notOurs.detail = std::move(why);
        return fail(std::move(notOurs));
    }
    fail(Failure{});
    int flags = mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    // A table being built is worked on by one thread at a time, so SQLite need not take its
    // connection's lock at every call (a tenth of the writing thread's time); interrupt() takes
    // none either way.
    if (mode == OpenMode::Building)
        flags |= SQLITE_OPEN_NOMUTEX;
    if (openValidated(path, flags, vfs) && (mode != OpenMode::Building || exec(db_, kBuildingPragmas)))
        return true;
    if (!failure_.failed())
        failSqlite(Step::CannotOpen);
    closeTable();
    return false;
}

namespace {

// Ended when it goes out of scope; nothing is written in it, so ending it cannot fail in a
// way that matters.
class ReadTransaction {
public:
    explicit ReadTransaction(sqlite3* db) : db_(exec(db, "BEGIN") ? db : nullptr) {}
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    ~ReadTransaction() {
        if (db_ != nullptr)
            exec(db_, "COMMIT");
    }

private:
    sqlite3* db_;
};

} // namespace

bool RecordStore::openValidated(const std::string& path, int flags, const std::string& vfs) {
    sqlite3* db = nullptr;
    int opened = sqlite3_open_v2(sqlitePath(path).c_str(), &db, flags, vfs.empty() ? nullptr : vfs.c_str());
    {
        std::lock_guard lock(opening_);
        db_ = db; // a failed open still gives a handle that holds the reason
    }
    if (opened != SQLITE_OK)
        return failSqlite(Step::CannotOpen);
    interrupted_ = false;
    // Asked every thousand steps of SQLite's machine: once interrupted, a statement begun after
    // sqlite3_interrupt() has done its work fails as well.
    sqlite3_progress_handler(
        db_, 1000, [](void* flag) { return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0; },
        &interrupted_);
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 2000);
    // Each page is checked more closely as it is first read, so that a damaged page is
    // reported where a search reaches it rather than read as if it were whole.
    exec(db_, "PRAGMA cell_size_check = ON");
    // One read transaction for all that follows: every check sees the same file, and SQLite
    // takes its lock and looks for a journal once rather than at every statement.
    ReadTransaction reading(db_);
    if (!checkFileSize())
        return false;
    if (!readFeatures())
        return fail(Failure{Step::HeaderChanged});
    auto fields = readFieldList(db_);
    if (!fields)
        return failSqlite(Step::FieldListDamaged);
    fields_ = std::move(*fields);
    auto count = checkRecordsTable(db_, fields_);
    if (!count)
        return failSqlite(Step::RecordsDamaged);
    count_ = *count;
    if (!findIndexes(db_, fields_))
        return failSqlite(Step::IndexListDamaged);
    return prepareStatements((flags & SQLITE_OPEN_READONLY) == 0) || failSqlite(Step::CannotRead);
}

// The features as SQLite reads them, which the header read before SQLite opened the file
// said are ones this build knows; the file could have been replaced in between.
bool RecordStore::readFeatures() {
    auto userVersion = singleNumber(db_, "PRAGMA user_version");
    FileHeader h;
    if (!userVersion ||
        readUserVersion(static_cast<std::uint32_t>(*userVersion), h) != FileHeader::Kind::Ours)
        return false;
    features_ = h.features;
    return true;
}

// Marks the table as holding GB 18030 texts, inside the transaction that adds the first one.
bool RecordStore::markTexts(std::span<const Record> records) {
    if ((features_ & kGb18030Texts) != 0 || std::all_of(records.begin(), records.end(), allTextsGbk))
        return true;
    features_ |= kGb18030Texts;
    return exec(db_, "PRAGMA user_version = " + std::to_string(kFormatVersion | features_));
}

bool RecordStore::fail(Failure failure) {
    failure_ = std::move(failure);
    lastError_ = failure_.failed() ? describe(failure_) : "";
    return false;
}

// The step, with SQLite's reason when it has one.
bool RecordStore::failSqlite(Step step) {
    return fail(sqliteFailure(step, db_, db_ == nullptr ? SQLITE_NOMEM : sqlite3_extended_errcode(db_)));
}

// A file cut short, or grown past what its header says, is refused before anything is read
// from it: SQLite would read the missing pages as zeros and report them only when it gets there.
bool RecordStore::checkFileSize() {
    // The first read of the file: a lock held by another process (writing it, or another user
    // holding it) is said as such, not as a size that was never read.
    auto pages = singleNumber(db_, "PRAGMA page_count");
    if (int rc = sqlite3_errcode(db_); !pages && (rc == SQLITE_BUSY || rc == SQLITE_LOCKED))
        return failSqlite(Step::CannotRead);
    auto pageSize = singleNumber(db_, "PRAGMA page_size");
    auto size = fileSize(db_);
    return (pageSize && size && *pages * *pageSize == *size) || failSqlite(Step::SizeMismatch);
}

// A table opened read-only never takes a record, so it is not made to compile the inserts: a
// third of opening the lookup window's table.
bool RecordStore::prepareStatements(bool writable) {
    std::string columns = "recno, " + columnList(fields_.size()) + ", checksum";
    readRow_ = prepare(db_, "SELECT " + columns + " FROM records WHERE recno = ?");
    scanFrom_ = prepare(db_, "SELECT " + columns + " FROM records WHERE recno >= ? ORDER BY recno");
    if (!writable)
        return readRow_ && scanFrom_;
    std::string placeholders = "(?";
    for (std::size_t i = 0; i <= fields_.size(); ++i)
        placeholders += ", ?";
    placeholders += ")";
    std::string many = placeholders;
    for (std::size_t i = 1; i < kRecordsAtOnce; ++i)
        many.append(", ").append(placeholders);
    insert_ = prepare(db_, "INSERT INTO records(" + columns + ") VALUES " + placeholders);
    insertMany_ = prepare(db_, "INSERT INTO records(" + columns + ") VALUES " + many);
    return readRow_ && scanFrom_ && insert_; // without insertMany_, one record at a time
}

bool RecordStore::isReadOnly() const {
    return db_ == nullptr || sqlite3_db_readonly(db_, "main") == 1;
}

bool RecordStore::appendRecord(const Record& values) {
    return appendRecords(std::span(&values, 1));
}

bool RecordStore::appendRecords(std::span<const Record> records) {
    fail(Failure{});
    if (db_ == nullptr)
        return fail(Failure{Step::NoTable});
    if (!std::all_of(records.begin(), records.end(),
                     [this](const Record& r) { return recordFits(fields_, r); }))
        return fail(Failure{Step::ValueDoesNotFit});
    if (!insert_) // opened read-only: what SQLite says at the first insert
        return fail(sqliteFailure(Step::CannotWrite, nullptr, SQLITE_READONLY));
    if (!exec(db_, "BEGIN IMMEDIATE"))
        return failSqlite(Step::CannotWrite);
    std::int64_t before = count_;
    std::uint32_t featuresBefore = features_;
    bool ok = markTexts(records);
    std::size_t at = 0;
    for (; ok && insertMany_ && records.size() - at >= kRecordsAtOnce; at += kRecordsAtOnce)
        ok = insert(records.subspan(at, kRecordsAtOnce));
    for (; ok && at < records.size(); ++at)
        ok = insert(records.subspan(at, 1));
    ok = ok && exec(db_, "COMMIT");
    if (!ok) {
        failSqlite(Step::CannotWrite);
        exec(db_, "ROLLBACK");
        count_ = before;
        features_ = featuresBefore;
    }
    return ok;
}

// One record, or kRecordsAtOnce of them in one statement: a statement's own work (its cursor
// opened and closed, its transaction joined) costs as much as a record's, so sixteen at once
// take half the time of one at a time. Numbered in turn from the last one.
bool RecordStore::insert(std::span<const Record> records) {
    sqlite3_stmt* s = records.size() == 1 ? insert_.get() : insertMany_.get();
    sqlite3_reset(s);
    std::int64_t recno = count_;
    int column = 1;
    bool ok = true;
    for (const Record& values : records) {
        ++recno;
        ok = ok && sqlite3_bind_null(s, column++) == SQLITE_OK;
        for (std::size_t i = 0; ok && i < values.size(); ++i)
            ok = bindValue(s, column++, values[i]);
        auto sum = static_cast<sqlite3_int64>(recordChecksum(recno, values));
        ok = ok && sqlite3_bind_int64(s, column++, sum) == SQLITE_OK;
    }
    ok = ok && sqlite3_step(s) == SQLITE_DONE && sqlite3_last_insert_rowid(db_) == recno;
    sqlite3_reset(s); // every parameter is bound afresh for the next records
    if (ok)
        count_ = recno;
    return ok;
}

// Row columns: recno, one per field, checksum. A record whose values do not fit their fields,
// or do not match the checksum written with them, is not shown.
bool RecordStore::loadCurrent(sqlite3_stmt* row) {
    currentValues_.clear();
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        int col = 1 + static_cast<int>(i);
        int type = sqlite3_column_type(row, col);
        if (isText(fields_[i])) {
            auto n = static_cast<std::size_t>(sqlite3_column_bytes(row, col));
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, col));
            if (type != SQLITE_BLOB || n > static_cast<std::size_t>(fields_[i].maxLength))
                return false;
            currentValues_.emplace_back(std::string(bytes == nullptr ? "" : bytes, n));
        } else {
            if (type != SQLITE_FLOAT && type != SQLITE_INTEGER)
                return false;
            currentValues_.emplace_back(sqlite3_column_double(row, col));
        }
    }
    auto sum = static_cast<std::uint64_t>(sqlite3_column_int64(row, static_cast<int>(fields_.size() + 1)));
    return sum == recordChecksum(sqlite3_column_int64(row, 0), currentValues_);
}

void RecordStore::clearCurrent() {
    current_ = 0;
    currentValues_.clear();
}

bool RecordStore::goToRecord(std::int64_t n) {
    clearCurrent();
    if (db_ == nullptr || n < 1 || n > count_)
        return false;
    current_ = n;
    sqlite3_bind_int64(readRow_.get(), 1, n);
    bool loaded = sqlite3_step(readRow_.get()) == SQLITE_ROW && loadCurrent(readRow_.get());
    sqlite3_reset(readRow_.get()); // ends the read, so no lock is held between calls
    if (!loaded)
        currentValues_.clear(); // the search still starts here, but the record is unreadable
    return loaded;
}

bool RecordStore::findRecord(const std::function<bool()>& predicate) {
    if (db_ == nullptr || current_ == 0)
        return false;
    sqlite3_bind_int64(scanFrom_.get(), 1, current_);
    bool found = false;
    while (!found && sqlite3_step(scanFrom_.get()) == SQLITE_ROW) {
        current_ = sqlite3_column_int64(scanFrom_.get(), 0);
        found = loadCurrent(scanFrom_.get()) && predicate();
    }
    sqlite3_reset(scanFrom_.get());
    if (!found)
        clearCurrent();
    return found;
}

bool RecordStore::forEachRecord(const std::function<void(std::int64_t, const Record*)>& visit) {
    clearCurrent();
    if (db_ == nullptr)
        return false;
    sqlite3_bind_int64(scanFrom_.get(), 1, 1);
    int rc = SQLITE_ROW;
    std::int64_t expected = 1;
    while ((rc = sqlite3_step(scanFrom_.get())) == SQLITE_ROW) {
        std::int64_t recno = sqlite3_column_int64(scanFrom_.get(), 0);
        for (; expected < recno; ++expected)
            visit(expected, nullptr); // missing from the file
        bool fits = loadCurrent(scanFrom_.get());
        visit(recno, fits ? &currentValues_ : nullptr);
        expected = recno + 1;
    }
    sqlite3_reset(scanFrom_.get());
    clearCurrent();
    return rc == SQLITE_DONE;
}

bool RecordStore::findText(std::string_view name, std::string_view bytes) {
    std::int64_t start = current_;
    std::optional<std::size_t> field = fieldIndex(name);
    clearCurrent();
    if (db_ == nullptr || start == 0 || !field || !isText(fields_[*field]))
        return false;
    int rc = SQLITE_ERROR;
    if (sqlite3_stmt* byIndex = fields_[*field].indexed ? textSearch(*field, true) : nullptr)
        rc = searchFrom(byIndex, start, *field, bytes);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) // no index, or SQLite could not read it
        if (sqlite3_stmt* scan = textSearch(*field, false))
            rc = searchFrom(scan, start, *field, bytes);
    if (rc != SQLITE_ROW)
        clearCurrent();
    return rc == SQLITE_ROW;
}

// SQLite compares the field with the bytes as it walks the table (or the index), without
// copying anything out; only a record it finds is read whole and checked against its
// checksum, and against the bytes again in case the index was wrong about it. Returns
// SQLITE_ROW with that record current, SQLITE_DONE when there is none, or SQLite's error.
int RecordStore::searchFrom(sqlite3_stmt* search, std::int64_t start, std::size_t field,
                            std::string_view bytes) {
    sqlite3_bind_int64(search, 1, start);
    // An empty text is bound as an empty BLOB: a null pointer would bind NULL, which equals nothing.
    sqlite3_bind_blob(search, 2, bytes.empty() ? "" : bytes.data(), static_cast<int>(bytes.size()),
                      SQLITE_STATIC);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(search)) == SQLITE_ROW) {
        current_ = sqlite3_column_int64(search, 0);
        if (loadCurrent(search) && std::get<std::string>(currentValues_[field]) == bytes)
            break;
    }
    sqlite3_reset(search);
    sqlite3_clear_bindings(search); // the bytes are not ours to keep
    return rc;
}

sqlite3_stmt* RecordStore::textSearch(std::size_t field, bool indexed) {
    searches_.resize(2 * fields_.size());
    Statement& s = searches_[2 * field + (indexed ? 1 : 0)];
    if (!s) {
        std::string sql = "SELECT recno, " + columnList(fields_.size()) + ", checksum FROM records " +
                          (indexed ? "INDEXED BY " + indexName(field) : std::string("NOT INDEXED")) +
                          " WHERE recno >= ?1 AND " + columnName(field) + " = ?2 ORDER BY recno";
        s = prepare(db_, sql);
    }
    return s.get();
}

namespace {

std::string_view blobOf(sqlite3_stmt* s, int col) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(s, col));
    return {bytes == nullptr ? "" : bytes, static_cast<std::size_t>(sqlite3_column_bytes(s, col))};
}

} // namespace

// One ordered pass over the values, each compared with the one before it; through the index
// that order costs no sort. Each repeated value is noted with its first record in a temporary
// table keyed by that record, which gives them back in the order of their first records
// without holding them in memory, however many there are.
bool RecordStore::noteRepeats(const std::string& column) {
    if (!exec(db_, "CREATE TEMP TABLE IF NOT EXISTS repeats(first INTEGER PRIMARY KEY, value BLOB NOT NULL); "
                   "DELETE FROM temp.repeats"))
        return false;
    Statement scan = prepare(db_, "SELECT " + column + ", recno FROM records ORDER BY " + column + ", recno");
    Statement note = prepare(db_, "INSERT INTO temp.repeats VALUES (?1, ?2)");
    if (!scan || !note)
        return false;
    std::string previous;
    std::int64_t first = 0, count = 0;
    auto noted = [&] {
        if (count < 2)
            return true;
        sqlite3_bind_int64(note.get(), 1, first);
        sqlite3_bind_blob(note.get(), 2, previous.data(), static_cast<int>(previous.size()), SQLITE_STATIC);
        bool ok = sqlite3_step(note.get()) == SQLITE_DONE;
        sqlite3_reset(note.get());
        return ok;
    };
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(scan.get())) == SQLITE_ROW) {
        std::string_view value = blobOf(scan.get(), 0);
        if (count > 0 && value == previous) {
            ++count;
            continue;
        }
        if (!noted())
            return false;
        previous.assign(value);
        first = sqlite3_column_int64(scan.get(), 1);
        count = 1;
    }
    return rc == SQLITE_DONE && noted();
}

bool RecordStore::forEachRepeat(
    std::string_view name,
    const std::function<void(const std::string& value, const std::vector<std::int64_t>& recnos)>& visit) {
    std::optional<std::size_t> i = fieldIndex(name);
    if (db_ == nullptr || !i || !isText(fields_[*i]))
        return fail(Failure{Step::NoSuchField});
    const std::string column = columnName(*i);
    if (!noteRepeats(column))
        return failSqlite(Step::CannotRead);
    Statement groups = prepare(db_, "SELECT value FROM temp.repeats ORDER BY first");
    Statement rows = prepare(db_, "SELECT recno FROM records WHERE " + column + " = ?1 ORDER BY recno");
    if (!groups || !rows)
        return failSqlite(Step::CannotRead);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(groups.get())) == SQLITE_ROW) {
        std::string value(blobOf(groups.get(), 0));
        std::vector<std::int64_t> recnos;
        sqlite3_bind_blob(rows.get(), 1, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
        int each = SQLITE_ROW;
        while ((each = sqlite3_step(rows.get())) == SQLITE_ROW)
            recnos.push_back(sqlite3_column_int64(rows.get(), 0));
        sqlite3_reset(rows.get());
        if (each != SQLITE_DONE)
            return failSqlite(Step::CannotRead);
        visit(value, recnos);
    }
    groups.reset();
    return (rc == SQLITE_DONE && exec(db_, "DROP TABLE temp.repeats")) || failSqlite(Step::CannotRead);
}

bool RecordStore::widenFields(const std::vector<int>& widths) {
    if (db_ == nullptr || widths.size() != fields_.size())
        return fail(Failure{Step::NoTable});
    Statement set = prepare(db_, "UPDATE fields SET max_length = ?2 WHERE position = ?1");
    for (std::size_t i = 0; set && i < fields_.size(); ++i) {
        if (!isText(fields_[i]) || widths[i] <= fields_[i].maxLength)
            continue;
        if (widths[i] > kMaxTextWidth)
            return fail(Failure{Step::ValueDoesNotFit});
        sqlite3_bind_int64(set.get(), 1, static_cast<sqlite3_int64>(i + 1));
        sqlite3_bind_int(set.get(), 2, widths[i]);
        if (sqlite3_step(set.get()) != SQLITE_DONE)
            return failSqlite(Step::CannotWrite);
        sqlite3_reset(set.get());
        fields_[i].maxLength = widths[i];
    }
    return set != nullptr || failSqlite(Step::CannotWrite);
}

bool RecordStore::buildIndexes(const std::vector<FieldSpec>& wanted) {
    if (db_ == nullptr)
        return false;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        bool wish = std::any_of(wanted.begin(), wanted.end(),
                                [&](const FieldSpec& w) { return w.indexed && w.name == fields_[i].name; });
        if (!wish || fields_[i].indexed || !isText(fields_[i]))
            continue;
        if (!exec(db_, indexSql(i)))
            return failSqlite(Step::CannotWrite);
        fields_[i].indexed = true;
    }
    return true;
}

std::optional<std::size_t> RecordStore::fieldIndex(std::string_view name) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].name == name)
            return i;
    return std::nullopt;
}

FieldValue RecordStore::readField(std::string_view name) const {
    std::optional<std::size_t> i = fieldIndex(name);
    if (currentValues_.size() != fields_.size() || !i)
        return std::string();
    return currentValues_[*i];
}

bool RecordStore::closeTable() {
    clearCurrent();
    fields_.clear();
    count_ = 0;
    features_ = 0;
    readRow_.reset();
    scanFrom_.reset();
    insert_.reset();
    insertMany_.reset();
    searches_.clear();
    if (db_ == nullptr)
        return false;
    std::lock_guard lock(opening_);
    bool ok = sqlite3_close(db_) == SQLITE_OK;
    db_ = nullptr;
    return ok;
}

void RecordStore::interrupt() {
    std::lock_guard lock(opening_);
    if (db_ == nullptr)
        return;
    interrupted_ = true;
    sqlite3_interrupt(db_);
}

} // namespace store
