#include "intake/duplicates.h"

#include <memory>

#include <sqlite3.h>

#include "i18n/i18n.h"
#include "intake/report.h"
#include "intake/roster_rows.h"
#include "text/gb18030.h"
#include "text/gbk.h"

namespace roster {
namespace {

// The numbers are scratch data: no journal, no syncs. The index finds a number's other rows
// without sorting, so SQLite needs no temporary files of its own.
constexpr const char* kSchema = "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; "
                                "CREATE TABLE seen(id BLOB NOT NULL, place INTEGER NOT NULL); "
                                "CREATE INDEX seen_by_id ON seen(id, place); BEGIN";
constexpr const char* kDuplicates = "SELECT id, min(place), group_concat(place, ', ') FROM seen GROUP BY id "
                                    "HAVING count(*) > 1 ORDER BY min(place)";

std::string cannotCount(const std::string& why) {
    return fill(
        _("cannot look for duplicate numbers (SQLite: {reason}); set TMPDIR to a folder with free space"),
        {{"reason", why}});
}

} // namespace

void reportDuplicates(DuplicateFinder& dups, Problems& problems, const std::string& where,
                      const std::function<std::string(std::int64_t)>& place,
                      const std::function<std::string(const std::string&)>& rows,
                      const std::function<bool(const std::string& id)>& told) {
    bool counted = dups.report([&](const std::string& id, std::int64_t first, const std::string& all) {
        if (told && !told(id))
            return;
        problems.add({Severity::Error, intake::Rule::Repeat, kColumns[1], place(first),
                      printable(text::gb18030ToUtf8Lenient(id)),
                      duplicateNumber(id, rows ? rows(all) : all)});
    });
    if (!counted && !dups.interrupted())
        problems.at(where, intake::Rule::Roster)(Severity::Error, cannotCount(dups.error()));
}

void DuplicateFinder::Close::operator()(sqlite3* db) const {
    sqlite3_close(db);
}

void DuplicateFinder::Finalize::operator()(sqlite3_stmt* s) const {
    sqlite3_finalize(s);
}

DuplicateFinder::DuplicateFinder(const std::string& path) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db_.reset(db); // a failed open still gives a handle that holds the reason
    // Asked every thousand steps of SQLite's machine, so that a search begun after an
    // interrupt fails too.
    if (db != nullptr)
        sqlite3_progress_handler(
            db, 1000, [](void* flag) { return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0; },
            &interrupted_);
    if (check(rc, SQLITE_OK) && exec(kSchema))
        insert_ = prepare("INSERT INTO seen VALUES (?, ?)");
}

DuplicateFinder::~DuplicateFinder() = default;

void DuplicateFinder::interrupt() {
    interrupted_ = true;
    if (db_ != nullptr)
        sqlite3_interrupt(db_.get());
}

bool DuplicateFinder::check(int rc, int wanted) {
    if (rc != wanted && error_.empty())
        error_ = db_ != nullptr ? sqlite3_errmsg(db_.get()) : sqlite3_errstr(rc);
    return error_.empty();
}

bool DuplicateFinder::exec(const char* sql) {
    return check(sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr), SQLITE_OK);
}

DuplicateFinder::Statement DuplicateFinder::prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_.get(), sql, -1, &s, nullptr);
    Statement owned(s);
    return check(rc, SQLITE_OK) ? std::move(owned) : nullptr;
}

void DuplicateFinder::add(const std::string& id, std::int64_t place) {
    if (!ok())
        return;
    sqlite3_stmt* s = insert_.get();
    check(sqlite3_bind_blob(s, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT), SQLITE_OK) &&
        check(sqlite3_bind_int64(s, 2, place), SQLITE_OK) && check(sqlite3_step(s), SQLITE_DONE);
    sqlite3_reset(s);
}

bool DuplicateFinder::report(
    const std::function<void(const std::string&, std::int64_t, const std::string&)>& found) {
    if (!ok() || !exec("COMMIT"))
        return false;
    Statement q = prepare(kDuplicates);
    if (!q)
        return false;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(q.get())) == SQLITE_ROW) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(q.get(), 0));
        std::string id(bytes == nullptr ? "" : bytes,
                       static_cast<std::size_t>(sqlite3_column_bytes(q.get(), 0)));
        found(id, sqlite3_column_int64(q.get(), 1),
              reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 2)));
    }
    return check(rc, SQLITE_DONE);
}

} // namespace roster
