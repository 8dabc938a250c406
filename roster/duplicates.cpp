#include "roster/duplicates.h"

#include <memory>

#include <sqlite3.h>

namespace roster {
namespace {

struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// The numbers are scratch data: no journal, no syncs. The index finds a number's other rows
// without sorting, so SQLite needs no temporary files of its own.
constexpr const char* kSchema = "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; "
                                "CREATE TABLE seen(id BLOB NOT NULL, place INTEGER NOT NULL); "
                                "CREATE INDEX seen_by_id ON seen(id, place); BEGIN";
constexpr const char* kDuplicates = "SELECT id, min(place), group_concat(place, ', ') FROM seen GROUP BY id "
                                    "HAVING count(*) > 1 ORDER BY min(place)";

} // namespace

DuplicateFinder::DuplicateFinder(const std::string& path) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (check(sqlite3_open_v2(path.c_str(), &db_, flags, nullptr), SQLITE_OK) && exec(kSchema))
        check(sqlite3_prepare_v2(db_, "INSERT INTO seen VALUES (?, ?)", -1, &insert_, nullptr), SQLITE_OK);
}

DuplicateFinder::~DuplicateFinder() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
}

bool DuplicateFinder::check(int rc, int wanted) {
    if (rc != wanted && error_.empty())
        error_ = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    return error_.empty();
}

bool DuplicateFinder::exec(const char* sql) {
    return check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK);
}

void DuplicateFinder::add(const std::string& id, std::int64_t place) {
    if (!ok())
        return;
    check(sqlite3_bind_blob(insert_, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT),
          SQLITE_OK) &&
        check(sqlite3_bind_int64(insert_, 2, place), SQLITE_OK) && check(sqlite3_step(insert_), SQLITE_DONE);
    sqlite3_reset(insert_);
}

bool DuplicateFinder::report(
    const std::function<void(const std::string&, std::int64_t, const std::string&)>& found) {
    if (!ok() || !exec("COMMIT"))
        return false;
    sqlite3_stmt* raw = nullptr;
    if (!check(sqlite3_prepare_v2(db_, kDuplicates, -1, &raw, nullptr), SQLITE_OK))
        return false;
    Statement q(raw);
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
