// The lookup through the identity number's index gives exactly the answer of the plain scan:
// the first intact record, in record order, whose number equals the trimmed query. One table
// of cases runs against the same records with the index as built, without it, and with an
// index that is not ours or that SQLite cannot read; each answer is also checked against the
// record-by-record search with idMatchesInput as the predicate.

#include <gtest/gtest.h>

#include <functional>

#include <sqlite3.h>

#include "applicants/applicant_table.h"
#include "query/query_handlers.h"
#include "store/new_table.h"
#include "tests/support/fake_controls.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace {

constexpr int kRows = 300; // enough for the index to span several pages under an inner one

// Zero-pads i to six digits by adding 1000000 and dropping the leading 1: 5 gives "1000005", then
// "000005", so the number is "110105199001000005". Up to 999999 the result is 18 characters long,
// distinct, and sorts in record order.
std::string idFor(int i) {
    std::string digits = std::to_string(1000000 + i).substr(1);
    return "110105199001" + digits;
}

// The name carries the record number, so a shown name tells which record answered.
std::string nameFor(int recno) {
    return "n" + std::to_string(recno);
}

struct LookupCase {
    const char* name;
    std::function<void(std::vector<store::Record>&)> rows; // changes to the plain rows
    std::string damage;                                    // SQL behind the store's back, or ""
    std::optional<std::string> query;
    int expected; // record number shown, 0 for none
};

// Record numbers start at 1 and the vector at 0, hence the shift. Position 1 is the identity
// number. recno must lie between 1 and the number of rows, as nothing checks it here.
void setId(std::vector<store::Record>& rows, int recno, const std::string& id) {
    rows[static_cast<std::size_t>(recno - 1)][1] = id;
}

void noChange(std::vector<store::Record>&) {}

void duplicates(std::vector<store::Record>& rows) {
    for (int recno : {3, 7, 150})
        setId(rows, recno, "dup");
}

// A non-strict copy of the records table lets a number be stored as TEXT instead of BLOB.
const std::string kNonStrictCopy =
    "CREATE TABLE r(recno INTEGER PRIMARY KEY, f1 BLOB NOT NULL, f2 BLOB NOT NULL, f3 REAL NOT NULL,"
    " f4 BLOB NOT NULL, f5 BLOB NOT NULL, checksum INTEGER NOT NULL);"
    "INSERT INTO r SELECT * FROM records; DROP TABLE records; ALTER TABLE r RENAME TO records;"
    "CREATE INDEX records_by_f2 ON records(f2);";

// The damaging statements change a field but leave the stored checksum alone, so that record no
// longer counts as intact. With record 3 damaged, "dup" must give 7. Record 20, rewritten to hold
// the number of record 200, comes first in record order, yet 200 is expected.
const LookupCase kCases[] = {
    {"first_record", noChange, "", idFor(1), 1},
    {"last_record", noChange, "", idFor(kRows), kRows},
    {"middle_record_with_blanks_around", noChange, "", " \xA1\xA1" + idFor(123) + "\t ", 123},
    {"duplicates_first_wins", duplicates, "", "dup", 3},
    {"duplicates_damaged_first_match", duplicates, "UPDATE records SET f1 = x'4141' WHERE recno = 3", "dup",
     7},
    {"duplicates_all_damaged", duplicates,
     "UPDATE records SET f3 = -1 WHERE recno IN (3, 7); UPDATE records SET f5 = x'41' WHERE recno = 150",
     "dup", 0},
    {"number_changed_into_the_query", noChange,
     "UPDATE records SET f2 = CAST('110105199001000200' AS BLOB) WHERE recno = 20", idFor(200), 200},
    {"number_stored_as_text", noChange,
     kNonStrictCopy + "UPDATE records SET f2 = CAST('" + idFor(5) + "' AS TEXT) WHERE recno = 4", idFor(5),
     5},
    {"miss", noChange, "", "110105199001999999", 0},
    {"empty_query", noChange, "", "", 0},
    {"only_blanks", noChange, "", " \xA1\xA1 ", 0},
    {"blanks_match_an_empty_number", [](auto& rows) { setId(rows, 40, ""); }, "", "  ", 40},
    {"one_character_short", noChange, "", idFor(9).substr(0, 17), 0},
    {"lower_case_x", [](auto& rows) { setId(rows, 60, "11010519900100006X"); }, "", "11010519900100006x", 0},
    {"upper_case_x", [](auto& rows) { setId(rows, 60, "11010519900100006X"); }, "", "11010519900100006X", 60},
    {"query_not_gbk", noChange, "", std::nullopt, 0},
};

struct IndexState {
    const char* name;
    const char* sql; // applied after the case's damage
    bool indexUsed;  // whether the store takes the index for its own
    bool overwriteIndexRoot;
};

// An index with the right name but another definition must be turned down, so indexUsed is false
// for those rows. With unreadable pages the definition still matches, so the store takes the index
// and meets the garbage only during a lookup.
const IndexState kIndexStates[] = {
    {"as_built", "", true, false},
    {"dropped", "DROP INDEX records_by_f2", false, false},
    {"partial_under_our_name",
     "DROP INDEX records_by_f2; CREATE INDEX records_by_f2 ON records(f2) WHERE recno > 10", false, false},
    {"on_another_field_under_our_name",
     "DROP INDEX records_by_f2; CREATE INDEX records_by_f2 ON records(f1, f2)", false, false},
    {"pages_unreadable", "", true, true},
};

void execSql(const std::string& path, const std::string& sql) {
    if (sql.empty())
        return;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // EXPECT rather than ASSERT, so that a failing statement is reported and the connection is
    // still closed.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Gives the first column of the first row, or -1 when opening, preparing or stepping fails. The
// cleanup runs on each path: SQLite accepts a null statement or connection there, and a failed
// open can still leave a handle to close.
std::int64_t sqlNumber(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_stmt* s = nullptr;
    std::int64_t n = -1;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == 0 && sqlite3_step(s) == SQLITE_ROW)
        n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
}

// Garbage over the index's top page: SQLite reports the page as corrupt when a lookup reads it.
void overwriteIndexRoot(const std::string& path) {
    std::int64_t root = sqlNumber(path, "SELECT rootpage FROM sqlite_schema WHERE name = 'records_by_f2'");
    std::int64_t pageSize = sqlNumber(path, "PRAGMA page_size");
    // Stops on the -1 of a failed query, and on page 1, which holds the file header and the schema
    // and is never an index's root.
    ASSERT_GT(root, 1);
    std::string bytes = readBytes(path);
    // SQLite numbers pages from 1: root page 5 with pages of 4096 bytes starts at byte 16384.
    auto at = static_cast<std::size_t>((root - 1) * pageSize);
    // Replaces exactly one page by as many bytes, so the file keeps its length and the other pages
    // their place.
    bytes.replace(at, static_cast<std::size_t>(pageSize), static_cast<std::size_t>(pageSize), '\xEE');
    writeBytes(path, bytes);
}

// The score equals the record number, which gives the test a second mark of the record shown. The
// case's own change comes last, over the plain rows.
std::vector<store::Record> rowsFor(const LookupCase& c) {
    std::vector<store::Record> rows;
    for (int recno = 1; recno <= kRows; ++recno)
        rows.push_back({nameFor(recno), idFor(recno), static_cast<double>(recno), std::string("\xCA\xC7"),
                        std::string("\xCE\xDE")});
    c.rows(rows);
    return rows;
}

std::string makeTable(const TempDir& dir, const LookupCase& c, const IndexState& state) {
    std::string path = dir.file("例子.edb");
    EXPECT_EQ(store::publishNewTable(path, applicants::applicantFields(), rowsFor(c)),
              store::NewTableResult::Published);
    execSql(path, c.damage);
    // Runs after the damage, so an index rebuilt here covers the damaged values. The DROP INDEX
    // statements need records_by_f2 to exist, which is why the non-strict copy creates it again.
    execSql(path, state.sql);
    // Last, because SQL run after this could itself fail on the ruined page.
    if (state.overwriteIndexRoot)
        overwriteIndexRoot(path);
    return path;
}

// The name shown by the window's lookup, and the one the record-by-record search makes current.
struct Answers {
    std::string shownName;
    std::string searchedName;
    std::vector<std::string> shown;
};

Answers lookUp(store::RecordStore& table, const std::optional<std::string>& query) {
    FakeControls controls(query);
    query::QueryHandlers handlers(table, controls);
    Answers a;
    handlers.lookUpApplicant();
    a.shown = controls.results();
    a.shownName = a.shown[0];
    // The lookup may have moved the current record; the second search has to begin at the first
    // one to be comparable.
    table.goToRecord(1);
    // Without a match searchedName stays empty, which is also what the test expects for a miss.
    if (table.findRecord([&] { return handlers.idMatchesInput(); }))
        a.searchedName =
            std::get<std::string>(table.readField(applicants::fieldName(applicants::Field::Name)));
    return a;
}

class IndexedLookup : public testing::TestWithParam<std::tuple<LookupCase, IndexState>> {};

// Runs 16 cases against 5 index states, 80 tests in all.
TEST_P(IndexedLookup, GivesThePlainScansAnswer) {
    const auto& [c, state] = GetParam();
    TempDir dir;
    std::string path = makeTable(dir, c, state);
    std::string bytes = readBytes(path);
    store::RecordStore table;
    ASSERT_TRUE(applicants::openApplicantTable(table, path));
    // Shows which route the lookup can take. Without this check, a store that ignored its index
    // would still pass on the answers alone.
    EXPECT_EQ(table.fields()[1].indexed, state.indexUsed);
    Answers a = lookUp(table, c.query);
    std::string expected = c.expected == 0 ? "" : nameFor(c.expected);
    EXPECT_EQ(a.shownName, expected);
    EXPECT_EQ(a.searchedName, expected) << "the record-by-record search disagrees";
    if (c.expected == 0)
        EXPECT_EQ(a.shown, std::vector<std::string>(5));
    else
        EXPECT_EQ(a.shown[2], std::to_string(c.expected)) << "the score shown is the record's own";
    // Closed before the file is read again, so that a write made on closing would be noticed too.
    table.closeTable();
    EXPECT_TRUE(readBytes(path) == bytes) << "the file changed";
}

INSTANTIATE_TEST_SUITE_P(Table, IndexedLookup,
                         testing::Combine(testing::ValuesIn(kCases), testing::ValuesIn(kIndexStates)),
                         [](const auto& info) {
                             // Joins both names, as in "miss__index_dropped"; googletest allows
                             // only letters, digits and underscores here, so the names in both
                             // tables must keep to them.
                             return std::string(std::get<0>(info.param).name) + "__index_" +
                                    std::get<1>(info.param).name;
                         });

TEST(IndexedLookup, TablesFromNewTableAndSeedingCarryTheIndex) {
    TempDir dir;
    store::RecordStore seeded;
    ASSERT_TRUE(applicants::createAndSeedTable(seeded, dir.file("例子.edb")));
    EXPECT_TRUE(seeded.fields()[1].indexed);
    for (std::size_t i : {0u, 2u, 3u, 4u})
        EXPECT_FALSE(seeded.fields()[i].indexed) << "field " << i + 1;
}

TEST(IndexedLookup, SearchStartsAtTheCurrentRecordThroughTheIndexToo) {
    TempDir dir;
    LookupCase c{"dups", duplicates, "", "dup", 0};
    // Relies on the first index state being the untouched one. makeTable does not read the
    // expected record of the case.
    std::string path = makeTable(dir, c, kIndexStates[0]);
    store::RecordStore table;
    ASSERT_TRUE(applicants::openApplicantTable(table, path));
    const std::string& id = applicants::fieldName(applicants::Field::IdNumber);
    // Each pair is a starting record and the record to be found among 3, 7 and 150. The start
    // itself counts, so 3 finds 3, while 4 moves on to 7 and 151 finds nothing.
    for (auto [start, found] : {std::pair{1, 3}, {3, 3}, {4, 7}, {8, 150}, {151, 0}}) {
        ASSERT_TRUE(table.goToRecord(start));
        EXPECT_EQ(table.findText(id, "dup"), found != 0) << "from " << start;
        // After a failed search the name must read as empty, not as that of the record the search
        // started from.
        std::string name = found == 0 ? "" : nameFor(found);
        EXPECT_EQ(table.readField(applicants::fieldName(applicants::Field::Name)), store::FieldValue(name))
            << "from " << start;
    }
    EXPECT_FALSE(table.findText(applicants::fieldName(applicants::Field::Score), "1"))
        << "a numeric field holds no text";
    EXPECT_FALSE(table.findText("no such field", "dup"));
}

} // namespace
