// The record store on real files in temporary directories.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store/new_table.h"
#include "store/record_store.h"
#include "tests/support/test_support.h"

using namespace testing_support;
using store::FieldSpec;
using store::OpenMode;
using store::Record;
using store::RecordStore;

namespace {

// Column i of this list is stored as f<i> in the `records` table (f1 is name, f3 is score), which
// is why the SQL further down can damage one field by name. The widths matter to many cases: a
// name may take 6 bytes and an id 18, so "far too long" (12 bytes) is refused as a name.
const std::vector<FieldSpec> kFields{
    {"name", store::kTextType, 6}, {"id", store::kTextType, 18}, {"score", store::kNumericType, 20}};

// Values are matched to fields by position, so the order here has to stay that of kFields: two
// texts, then a number.
Record row(std::string name, std::string id, double score) {
    return {std::move(name), std::move(id), score};
}

// Leaves a closed table behind, so a caller's own openTable has to get everything from the file.
// The checks are EXPECT and not ASSERT because ASSERT can't be used in a function that returns a
// value. An empty `rows` is fine and gives a table without records.
std::string makeTable(const TempDir& dir, const std::vector<Record>& rows,
                      const std::string& name = "t.edb") {
    std::string path = dir.file(name);
    RecordStore s;
    EXPECT_TRUE(s.createTable(path, kFields));
    EXPECT_TRUE(s.openTable(path));
    EXPECT_TRUE(s.appendRecords(rows));
    EXPECT_TRUE(s.closeTable());
    return path;
}

// Names and scores are unique (n1 to n5, 10 to 50), while i % 3 makes the ids come out as id1,
// id2, id0, id1, id2. Searches and repeat tests depend on that pattern: id1 stands in records 1
// and 4, id2 in 2 and 5, id0 only in 3.
std::vector<Record> fiveRows() {
    std::vector<Record> rows;
    for (int i = 1; i <= 5; ++i)
        rows.push_back(row(std::string("n").append(std::to_string(i)),
                           std::string("id").append(std::to_string(i % 3)), i * 10));
    return rows;
}

// For text fields only: std::get throws std::bad_variant_access if the field holds a number.
std::string textField(const RecordStore& s, const char* name) {
    return std::get<std::string>(s.readField(name));
}

TEST(RecordStoreRoundTrip, TextsAndNumbersComeBackExactly) {
    // The literals below are cut in two where a hex digit follows an escape, because "\xA1"
    // followed directly by "1" would be read as one longer escape. The text with the NUL is built
    // with an explicit length of 3; without it the string would end after "a".
    TempDir dir;
    // Bytes chosen to be awkward: a full-width space, trail bytes that look like '\' and '|',
    // an embedded NUL, the empty text.
    std::vector<Record> rows{row("\xD5\xC5\xC8\xFD",
                                 "\xA1\xA1"
                                 "1\x81\x5C\x83\x7C",
                                 79),
                             row(std::string("a\0b", 3), "", 0), row("", "x", -3.5)};
    std::string path = makeTable(dir, rows);
    RecordStore s;
    ASSERT_TRUE(s.openTable(path, OpenMode::ReadOnly));
    ASSERT_EQ(s.recordCount(), 3);
    // Record numbers start at 1 and `rows` at 0, hence the i + 1.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_TRUE(s.goToRecord(static_cast<std::int64_t>(i + 1)));
        EXPECT_EQ(s.readField("name"), rows[i][0]) << "record " << i + 1;
        EXPECT_EQ(s.readField("id"), rows[i][1]) << "record " << i + 1;
        EXPECT_EQ(s.readField("score"), rows[i][2]) << "record " << i + 1;
    }
    // An unknown field name reads as an empty text, the same answer as when there is no current
    // record, so a caller can't tell the two apart from the value.
    EXPECT_EQ(s.readField("no such field"), store::FieldValue(std::string()));
}

TEST(RecordStoreRoundTrip, FieldListIsStoredInTheFile) {
    TempDir dir;
    // openTable is given no field list, so what fields() returns below can only have come from the
    // file.
    std::string path = makeTable(dir, {});
    RecordStore s;
    ASSERT_TRUE(s.openTable(path));
    ASSERT_EQ(s.fields().size(), kFields.size());
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        EXPECT_EQ(s.fields()[i].name, kFields[i].name);
        EXPECT_EQ(s.fields()[i].typeCode, kFields[i].typeCode);
        EXPECT_EQ(s.fields()[i].maxLength, kFields[i].maxLength);
    }
}

// `name` becomes part of the test's name, so it may hold only letters, digits and underscores.
struct AppendCase {
    const char* name;
    Record values;
    bool accepted;
};

class RecordStoreAppend : public testing::TestWithParam<AppendCase> {};

// Each case starts from an empty table and appends one record, so the count afterwards is 1 if it
// was taken and 0 if not.
TEST_P(RecordStoreAppend, WidthsCountBytesAndKindsMustMatch) {
    TempDir dir;
    std::string path = makeTable(dir, {});
    RecordStore s;
    ASSERT_TRUE(s.openTable(path));
    EXPECT_EQ(s.appendRecord(GetParam().values), GetParam().accepted);
    ASSERT_TRUE(s.openTable(path)); // what the file holds, not what the object remembers
    EXPECT_EQ(s.recordCount(), GetParam().accepted ? 1 : 0);
}

// The width cases come in pairs around the limit: a name of 6 bytes passes and the same name plus
// "a" (7 bytes) fails; an id of 18 passes and 19 fails. The "a" is a separate literal because it
// is a hex digit and would otherwise be swallowed by the \xC7 before it.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordStoreAppend,
    testing::Values(AppendCase{"name_at_width", row("\xD5\xC5\xC8\xFD\xCA\xC7", "1", 1), true},
                    AppendCase{"name_one_byte_over",
                               row("\xD5\xC5\xC8\xFD\xCA\xC7"
                                   "a",
                                   "1", 1),
                               false},
                    AppendCase{"id_at_width", row("a", std::string(18, '1'), 1), true},
                    AppendCase{"id_one_byte_over", row("a", std::string(19, '1'), 1), false},
                    AppendCase{"number_in_text_field", Record{1.0, "1", 1.0}, false},
                    AppendCase{"text_in_numeric_field", Record{"a", "1", "79"}, false},
                    AppendCase{"too_few_values", Record{"a", "1"}, false},
                    AppendCase{"too_many_values", Record{"a", "1", 1.0, "x"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordStoreAppend, BatchIsAllOrNothing) {
    TempDir dir;
    std::string path = makeTable(dir, {row("a", "1", 1)});
    RecordStore s;
    ASSERT_TRUE(s.openTable(path));
    // The first record is valid and would be taken alone; the second has a name of 9 bytes against
    // a width of 6. A store that wrote records one by one until the first failure would end with a
    // count of 2.
    std::vector<Record> batch{row("b", "2", 2), row("too long!", "3", 3)};
    EXPECT_FALSE(s.appendRecords(batch));
    EXPECT_EQ(s.recordCount(), 1);
    // Opening again checks the file as well as the count held by the object.
    ASSERT_TRUE(s.openTable(path));
    EXPECT_EQ(s.recordCount(), 1);
}

TEST(RecordStoreFind, SearchesForwardFromTheCurrentRecord) {
    TempDir dir;
    std::string path = makeTable(dir, fiveRows()); // ids: id1 id2 id0 id1 id2
    RecordStore s;
    ASSERT_TRUE(s.openTable(path, OpenMode::ReadOnly));
    std::vector<std::string> seen;
    // Makes a predicate for findRecord that also notes the name of every record it is asked about,
    // so a test can check which records were visited and in what order. It takes no argument and
    // reads the store's current record, so findRecord has to make a record current before it calls
    // the predicate.
    auto idIs = [&](const char* want) {
        return [&s, &seen, want] {
            seen.push_back(textField(s, "name"));
            return textField(s, "id") == want;
        };
    };

    ASSERT_TRUE(s.goToRecord(1));
    ASSERT_TRUE(s.findRecord(idIs("id1")));
    EXPECT_EQ(textField(s, "name"), "n1") << "the current record itself is tried first";

    // From record 2 the ids are id2, id0, id1, so the match is record 4, although record 1 has the
    // same id.
    ASSERT_TRUE(s.goToRecord(2));
    ASSERT_TRUE(s.findRecord(idIs("id1")));
    EXPECT_EQ(textField(s, "name"), "n4") << "records before the current one are not searched";

    // The two searches above also added names to the list.
    seen.clear();
    ASSERT_TRUE(s.goToRecord(3));
    EXPECT_FALSE(s.findRecord(idIs("nowhere")));
    EXPECT_EQ(seen, (std::vector<std::string>{"n3", "n4", "n5"}));
    EXPECT_EQ(s.readField("name"), store::FieldValue(std::string())) << "no current record past the end";
    EXPECT_FALSE(s.findRecord(idIs("id1"))) << "a search past the end finds nothing";
}

TEST(RecordStoreFind, GoToRecordOutOfRangeLeavesNoCurrentRecord) {
    TempDir dir;
    std::string path = makeTable(dir, fiveRows());
    RecordStore s;
    ASSERT_TRUE(s.openTable(path));
    // With five records, 0 and -1 lie below the first number and 6 is one past the last. The
    // predicate accepts anything, so a false from findRecord means that it had no record to start
    // from.
    for (std::int64_t n : {0, -1, 6}) {
        EXPECT_FALSE(s.goToRecord(n)) << n;
        EXPECT_FALSE(s.findRecord([] { return true; })) << n;
    }
}

TEST(RecordStoreFind, EmptyTableFindsNothing) {
    TempDir dir;
    RecordStore s;
    ASSERT_TRUE(s.openTable(makeTable(dir, {})));
    // In an empty table even record 1 is out of range.
    EXPECT_FALSE(s.goToRecord(1));
    EXPECT_FALSE(s.findRecord([] { return true; }));
}

TEST(RecordStoreClosed, EveryCallReturnsHarmlessly) {
    RecordStore s;
    EXPECT_FALSE(s.isOpen());
    EXPECT_FALSE(s.goToRecord(1));
    bool called = false;
    // The assignment is also the return value, so a predicate that was called would both set the
    // flag and accept the record.
    EXPECT_FALSE(s.findRecord([&] { return called = true; }));
    EXPECT_FALSE(called);
    EXPECT_EQ(s.readField("name"), store::FieldValue(std::string()));
    EXPECT_FALSE(s.appendRecord(row("a", "1", 1)));
    // Closing reports whether there was a table to close, so without one it returns false.
    EXPECT_FALSE(s.closeTable());
}

TEST(RecordStoreClosed, ClosingKeepsEverythingAppended) {
    TempDir dir;
    std::string path = makeTable(dir, {});
    {
        // This store lives in its own block so that it is gone before the file is opened again.
        // The records are appended one call at a time and closeTable is never called.
        RecordStore s;
        ASSERT_TRUE(s.openTable(path));
        for (const auto& r : fiveRows())
            ASSERT_TRUE(s.appendRecord(r));
    } // the destructor closes
    RecordStore s;
    ASSERT_TRUE(s.openTable(path));
    EXPECT_EQ(s.recordCount(), 5);
    ASSERT_TRUE(s.goToRecord(5));
    EXPECT_EQ(textField(s, "name"), "n5");
}

TEST(RecordStoreCreate, RefusesBadFieldListsAndFilesWithContent) {
    TempDir dir;
    RecordStore s;
    // In order: no fields, an unknown type code, a width of zero, a name used twice, an empty
    // name. Each uses its own file name, so a file left by one of them would show up in the
    // listing at the end.
    EXPECT_FALSE(s.createTable(dir.file("a"), {}));
    EXPECT_FALSE(s.createTable(dir.file("b"), {{"x", 7, 20}}));
    EXPECT_FALSE(s.createTable(dir.file("c"), {{"x", store::kTextType, 0}}));
    EXPECT_FALSE(s.createTable(dir.file("d"), {{"x", store::kTextType, 5}, {"x", store::kNumericType, 5}}));
    EXPECT_FALSE(s.createTable(dir.file("e"), {{"", store::kTextType, 5}}));
    writeBytes(dir.file("f"), "precious data");
    EXPECT_FALSE(s.createTable(dir.file("f"), kFields));
    EXPECT_EQ(readBytes(dir.file("f")), "precious data");
    EXPECT_FALSE(s.createTable(dir.file("missing/dir/t.edb"), kFields));
    // Only the file that was there before remains: a refused createTable must not leave even an
    // empty file.
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"f"}));
}

// Files that are not complete tables of ours. Each is made from scratch in a fresh directory.
struct ForeignCase {
    const char* name;
    // Puts the finished case at `path`. `dir` is passed too because some cases need a second name
    // in the same directory.
    std::function<void(const TempDir&, const std::string& path)> make;
};

// sqlite3_open creates a missing file, so this also serves to make a new database. The SQL may
// hold several statements; sqlite3_exec runs them in order and stops at the first error. A failed
// ASSERT leaves only this function, and the caller goes on.
void execSql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// These two numbers are kept in the database header and are what makes a file count as one of our
// tables. The text ends in a semicolon so that more SQL can be added directly behind it.
std::string ourMarker() {
    return "PRAGMA application_id = " + std::to_string(store::kApplicationId) +
           "; PRAGMA user_version = " + std::to_string(store::kFormatVersion) + ";";
}

// Builds a valid table and then changes it with plain SQLite, so none of the store's own checks
// stand in the way. The table is made under another name, copied and removed, which leaves `path`
// as the only entry in the directory. Callers that want the table unchanged pass "SELECT 1".
void goodTableWithSql(const TempDir& dir, const std::string& path, const std::string& sql) {
    std::vector<Record> rows = fiveRows();
    std::filesystem::copy_file(makeTable(dir, rows, "good.edb"), path);
    std::filesystem::remove(dir.file("good.edb"));
    execSql(path, sql);
}

// The cases go from files that are not SQLite, through databases without our marker or with only
// the marker, to real tables with one thing broken, and end with things that are not regular
// files. WAL mode belongs here because SQLite records it in the file header, so it is still set
// after the connection closes.
const ForeignCase kForeign[] = {
    {"empty_file", [](const TempDir&, const std::string& p) { writeBytes(p, ""); }},
    {"random_bytes",
     [](const TempDir&, const std::string& p) {
         std::string bytes(8192, '\0');
         // A fixed formula gives the same bytes on every run, so a failure can be repeated. For
         // example, i = 1 gives 2654435761 >> 13 = 324027, whose low byte is 0xBB. The first byte
         // is 0, so the file doesn't begin with SQLite's header text.
         for (std::size_t i = 0; i < bytes.size(); ++i)
             bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
         writeBytes(p, bytes);
     }},
    {"text_file", [](const TempDir&, const std::string& p) { writeBytes(p, "姓名,身份证号码\n张三,1\n"); }},
    {"other_sqlite_database", [](const TempDir&, const std::string& p) { execSql(p, "CREATE TABLE t(x)"); }},
    {"our_marker_no_tables",
     [](const TempDir&, const std::string& p) { execSql(p, ourMarker() + "CREATE TABLE other(x)"); }},
    {"our_marker_wrong_version",
     [](const TempDir& d, const std::string& p) { goodTableWithSql(d, p, "PRAGMA user_version = 2"); }},
    {"field_list_missing_a_column",
     [](const TempDir& d, const std::string& p) {
         // The field list now names two fields while the records table still has three field
         // columns.
         goodTableWithSql(d, p, "DELETE FROM fields WHERE position = 3");
     }},
    {"field_with_unknown_type",
     [](const TempDir& d, const std::string& p) {
         goodTableWithSql(d, p, "UPDATE fields SET type_code = 7 WHERE position = 1");
     }},
    {"records_column_missing",
     [](const TempDir& d, const std::string& p) {
         goodTableWithSql(d, p, "ALTER TABLE records DROP COLUMN f3");
     }},
    {"record_numbers_not_from_one",
     [](const TempDir& d, const std::string& p) {
         // The lowest record number is now 2. A gap further on is a different matter: such a table
         // does open, as MissingRecordIsSeenWhereItIsRead shows.
         goodTableWithSql(d, p, "DELETE FROM records WHERE recno = 1");
     }},
    {"grown_past_its_header",
     [](const TempDir& d, const std::string& p) {
         goodTableWithSql(d, p, "SELECT 1");
         // The header still gives the old number of pages, so the added 4096 bytes make the file
         // larger than it says.
         writeBytes(p, readBytes(p) + std::string(4096, '\0'));
     }},
    {"wal_mode",
     [](const TempDir& d, const std::string& p) { goodTableWithSql(d, p, "PRAGMA journal_mode = WAL"); }},
    {"truncated_to_half",
     [](const TempDir& d, const std::string& p) {
         goodTableWithSql(d, p, "SELECT 1");
         std::string bytes = readBytes(p);
         writeBytes(p, bytes.substr(0, bytes.size() / 2));
     }},
    {"directory", [](const TempDir&, const std::string& p) { std::filesystem::create_directory(p); }},
    {"fifo", [](const TempDir&, const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
    {"dangling_symlink",
     [](const TempDir& d, const std::string& p) { std::filesystem::create_symlink(d.file("nowhere"), p); }},
    {"symlink_loop", [](const TempDir&, const std::string& p) { std::filesystem::create_symlink(p, p); }},
};

class RecordStoreForeignFile : public testing::TestWithParam<ForeignCase> {};

// The overload with an error code matters for the symlink loop: the status call fails there, and
// the other overload would throw. Here a failure just counts as not a regular file.
bool isRegularFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

TEST_P(RecordStoreForeignFile, IsRefusedAndLeftExactlyAsItWas) {
    TempDir dir;
    std::string path = dir.file("t.edb");
    GetParam().make(dir, path);
    std::set<std::string> before = dir.entries();
    // Only regular files are read, as opening a fifo for reading would block until a writer came.
    std::string bytes = isRegularFile(path) ? readBytes(path) : "";
    // ReadWrite is tried as well, because an open that may write could be tempted to create,
    // convert or repair the file.
    for (OpenMode mode : {OpenMode::ReadOnly, OpenMode::ReadWrite}) {
        RecordStore s;
        EXPECT_FALSE(s.openTable(path, mode));
        EXPECT_FALSE(s.isOpen());
        EXPECT_FALSE(s.goToRecord(1));
    }
    // Comparing the listing catches a journal left beside the file, and also a new "nowhere"
    // created through the dangling symlink.
    EXPECT_EQ(dir.entries(), before) << "no file appears or disappears beside it";
    if (isRegularFile(path)) {
        // Comparing inside EXPECT_TRUE keeps a failure from printing two whole binary files.
        EXPECT_TRUE(readBytes(path) == bytes) << "the file changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RecordStoreForeignFile, testing::ValuesIn(kForeign),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordStoreForeignFile, BrokenRecordsAreSkippedNotShown) {
    TempDir dir;
    // The three updates break records in different ways. Seven bytes of 0x41 exceed the name's
    // width of 6. 'abc' can't be converted to a number, so a REAL column in a table that isn't
    // STRICT keeps it as text. "m4" has a valid kind and width, so only the checksum can give it
    // away.
    std::string path = dir.file("t.edb");
    // Record 2 holds a text that no longer fits, record 3 a number stored as text, record 4
    // another text than its checksum was made for; written
    // behind the store's back by a non-strict copy of the table.
    goodTableWithSql(
        dir, path,
        "CREATE TABLE r2(recno INTEGER PRIMARY KEY, f1 BLOB NOT NULL, f2 BLOB NOT NULL, f3 REAL NOT NULL,"
        "  checksum INTEGER NOT NULL);"
        "INSERT INTO r2 SELECT * FROM records; DROP TABLE records; ALTER TABLE r2 RENAME TO records;"
        "UPDATE records SET f1 = x'41414141414141' WHERE recno = 2;"
        "UPDATE records SET f3 = 'abc' WHERE recno = 3;"
        "UPDATE records SET f1 = x'6D34' WHERE recno = 4;"); // n4 -> m4: fits, but is not what was written
    RecordStore s;
    // The open succeeds although three of the five records are bad; they are found out when they
    // are read.
    ASSERT_TRUE(s.openTable(path, OpenMode::ReadOnly));
    std::vector<std::string> seen;
    ASSERT_TRUE(s.goToRecord(1));
    // The predicate never accepts, so the search runs to the end and notes each record it was
    // shown.
    EXPECT_FALSE(s.findRecord([&] {
        seen.push_back(textField(s, "name"));
        return false;
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"n1", "n5"}));
    // Going straight to a broken record fails just like a number out of range, and leaves no
    // current record.
    EXPECT_FALSE(s.goToRecord(2));
    EXPECT_EQ(s.readField("name"), store::FieldValue(std::string()));
}

// Opening costs the same for any size of table, so a record missing in the middle is found
// only where it is read: a search passes over it, a visit of every record names it.
TEST(RecordStoreForeignFile, MissingRecordIsSeenWhereItIsRead) {
    TempDir dir;
    std::string path = dir.file("t.edb");
    goodTableWithSql(dir, path, "DELETE FROM records WHERE recno = 2");
    std::string bytes = readBytes(path);
    RecordStore s;
    ASSERT_TRUE(s.openTable(path, OpenMode::ReadOnly));
    // Four rows are left but the count is still 5: it follows the record numbers and not the
    // number of rows.
    EXPECT_EQ(s.recordCount(), 5);
    EXPECT_FALSE(s.goToRecord(2));
    ASSERT_TRUE(s.goToRecord(1));
    // id2 stood in records 2 and 5, so with record 2 deleted the search from record 1 has to step
    // over the gap and stop at 5.
    ASSERT_TRUE(s.findText("id", "id2"));
    EXPECT_EQ(textField(s, "name"), "n5") << "record 2 is gone; the next one with its number answers";
    std::vector<std::pair<std::int64_t, bool>> visits;
    // The visitor gets a null record for a number that can't be read, and the visit as a whole
    // still returns true. Callers therefore have to check the pointer.
    EXPECT_TRUE(
        s.forEachRecord([&](std::int64_t n, const Record* r) { visits.emplace_back(n, r != nullptr); }));
    EXPECT_EQ(visits, (std::vector<std::pair<std::int64_t, bool>>{
                          {1, true}, {2, false}, {3, true}, {4, true}, {5, true}}));
    s.closeTable();
    EXPECT_TRUE(readBytes(path) == bytes) << "the file changed";
}

TEST(RecordStoreReadOnly, UnwritableFileAndDirectoryStillAnswer) {
    TempDir dir;
    std::string path = makeTable(dir, fiveRows());
    // The directory is made unwritable too, so no journal can be created beside the file.
    chmod(path.c_str(), 0444);
    chmod(dir.path().c_str(), 0555);
    std::string bytes = readBytes(path);
    // The body reports through its return value, with a different number for each step, so the
    // status checked below tells which one failed.
    int status = runUnprivileged([&] {
        if (access(path.c_str(), W_OK) == 0)
            return 10; // the permissions would not be tested
        // Asking for ReadWrite on a file that can't be written still opens it and searches it;
        // only the append is refused.
        for (OpenMode mode : {OpenMode::ReadWrite, OpenMode::ReadOnly}) {
            RecordStore s;
            if (!s.openTable(path, mode) || !s.goToRecord(1))
                return 11;
            if (!s.findRecord([&] { return textField(s, "name") == "n3"; }))
                return 12;
            if (s.appendRecord(row("x", "y", 1)))
                return 13;
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(readBytes(path) == bytes) << "the file changed";
}

// Opened read-only, a writable file still refuses a record, with SQLite's reason, and the
// records it holds still answer.
TEST(RecordStoreReadOnly, WritableFileOpenedReadOnlyTakesNoRecord) {
    TempDir dir;
    std::string path = makeTable(dir, fiveRows());
    std::string bytes = readBytes(path);
    RecordStore s;
    ASSERT_TRUE(s.openTable(path, OpenMode::ReadOnly));
    EXPECT_FALSE(s.appendRecord(row("x", "y", 1)));
    // Only a part of the message is looked for, since the wording is SQLite's own.
    EXPECT_NE(s.lastError().find("readonly"), std::string::npos) << s.lastError();
    // One more than kRecordsAtOnce, so a list longer than that number is refused as a whole too.
    std::vector<Record> many(RecordStore::kRecordsAtOnce + 1, row("x", "y", 1));
    EXPECT_FALSE(s.appendRecords(many));
    EXPECT_EQ(s.recordCount(), 5);
    ASSERT_TRUE(s.goToRecord(5));
    EXPECT_EQ(textField(s, "name"), "n5");
    s.closeTable();
    EXPECT_TRUE(readBytes(path) == bytes) << "the file changed";
}

// Opening reads the file inside one transaction; an open table must not keep it, or a
// writer elsewhere (the tool replacing the rows) would wait on the window that has it open.
TEST(RecordStoreOpen, LeavesTheFileUnlockedInEveryMode) {
    for (OpenMode mode : {OpenMode::ReadWrite, OpenMode::ReadOnly, OpenMode::Building}) {
        // Names the mode in any failure message, as the three rounds share the same lines.
        SCOPED_TRACE(static_cast<int>(mode));
        TempDir dir;
        std::string path = makeTable(dir, fiveRows());
        RecordStore s;
        ASSERT_TRUE(s.openTable(path, mode)) << s.lastError();
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
        // BEGIN EXCLUSIVE fails if another connection holds even a shared lock on the file. This
        // connection has no busy timeout, so it fails at once instead of waiting.
        EXPECT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; COMMIT", nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(other);
        sqlite3_close(other);
        // The store has to go on working after the other connection has locked and released the
        // file.
        EXPECT_EQ(s.recordCount(), 5);
        ASSERT_TRUE(s.goToRecord(5));
        EXPECT_EQ(textField(s, "name"), "n5");
    }
}

TEST(RecordStoreReadOnly, JournalLeftBesideTheFileIsNeverRolledIntoIt) {
    TempDir dir;
    std::string path = makeTable(dir, fiveRows());
    // A writer that dies inside a transaction, with a cache so small that changed pages
    // reach the file before the commit: a hot journal stays beside a half-changed file.
    pid_t pid = fork();
    if (pid == 0) {
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        // The INSERT commits by itself and adds records 6 to 3000, so the table is far larger than
        // the cache of one page. The UPDATE then changes every record inside a transaction that
        // never commits, which forces changed pages out to the file while the journal holds the
        // old ones.
        sqlite3_exec(db,
                     "WITH RECURSIVE n(i) AS (SELECT 6 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                     "  INSERT INTO records SELECT i, x'41', zeroblob(18), i, 0 FROM n;"
                     "PRAGMA cache_size = 1; BEGIN; UPDATE records SET f2 = x'424242';",
                     nullptr, nullptr, nullptr);
        // _exit skips destructors and exit handlers. The connection is therefore not closed, which
        // would roll the transaction back, and the child doesn't delete the parent's temporary
        // directory.
        _exit(0);
    }
    int wstatus = 0;
    // The child has to be gone before the files are examined: its locks end with it, and only a
    // journal that no living process holds counts as hot.
    waitpid(pid, &wstatus, 0);
    // Without a journal there would be nothing to roll back, and the comparisons below would pass
    // without testing anything.
    ASSERT_TRUE(std::filesystem::exists(path + "-journal"));
    std::string bytes = readBytes(path);
    std::string journal = readBytes(path + "-journal");
    RecordStore s;
    // SQLite normally rolls a hot journal back on the first read, which would change the file and
    // remove the journal.
    s.openTable(path, OpenMode::ReadOnly); // may or may not open; must not write
    s.closeTable();
    EXPECT_TRUE(readBytes(path) == bytes) << "the file changed";
    EXPECT_TRUE(readBytes(path + "-journal") == journal) << "the file changed";
}

TEST(PublishNewTable, PublishesOnceAndNeverReplaces) {
    TempDir dir;
    std::string path = dir.file("t.edb");
    EXPECT_EQ(store::publishNewTable(path, kFields, fiveRows()), store::NewTableResult::Published);
    std::string bytes = readBytes(path);
    std::vector<Record> other{row("zz", "9", 9)};
    // The second call brings different rows, so a replaced file would show in the bytes.
    EXPECT_EQ(store::publishNewTable(path, kFields, other), store::NewTableResult::AlreadyThere);
    EXPECT_TRUE(readBytes(path) == bytes) << "the file changed";
    // The listing also shows that neither call left a file it was building.
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"t.edb"}));
    RecordStore s;
    ASSERT_TRUE(s.openTable(path, OpenMode::ReadOnly));
    EXPECT_EQ(s.recordCount(), 5);
}

// Repeated values come in the order of their first record with all their records, the same
// with the index as by the scan; values that stand once, and numbers, are never reported.
TEST(RecordStoreRepeats, SameThroughTheIndexAsByTheScan) {
    std::vector<Record> rows = fiveRows(); // ids: id1 id2 id0 id1 id2
    rows.push_back(row("n6", "id2", 60));
    rows.push_back(row("n7", "", 70));
    rows.push_back(row("n8", "", 80));
    using Repeats = std::vector<std::pair<std::string, std::vector<std::int64_t>>>;
    // id1 comes first because its first record is 1, then id2 with 2, then the empty text with 7.
    // The empty text is treated like any other value. id0 stands only in record 3 and is left out.
    const Repeats expected{{"id1", {1, 4}}, {"id2", {2, 5, 6}}, {"", {7, 8}}};
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "index" : "scan");
        TempDir dir;
        RecordStore s;
        std::string path = makeTable(dir, rows);
        ASSERT_TRUE(s.openTable(path));
        // buildIndexes takes the whole field list; the two rounds differ only in the flag of the
        // id field.
        std::vector<FieldSpec> wanted = kFields;
        wanted[1].indexed = indexed;
        ASSERT_TRUE(s.buildIndexes(wanted));
        EXPECT_EQ(s.fields()[1].indexed, indexed);
        Repeats found;
        EXPECT_TRUE(s.forEachRepeat("id", [&](const std::string& v, const std::vector<std::int64_t>& recnos) {
            found.emplace_back(v, recnos);
        }));
        EXPECT_EQ(found, expected);
        // The names n1 to n8 are all different, so the callback must not run. Finding no repeats
        // is still a success.
        EXPECT_TRUE(s.forEachRepeat("name", [&](const std::string& v, const auto&) { ADD_FAILURE() << v; }));
        EXPECT_FALSE(s.forEachRepeat("score", [](const std::string&, const auto&) {})) << "not a text field";
        EXPECT_FALSE(s.lastError().empty());
    }
}

// A table built to fit its data has each text field as wide as its longest value, at least
// as wide as asked; one built as given refuses what is longer. Either way the widths are
// in the field list, and the published table refuses what is wider than they say.
TEST(PublishNewTable, WidthsFitTheDataOrAreAsGiven) {
    TempDir dir;
    std::vector<Record> rows = fiveRows();
    rows.push_back(row("a-long-name", "id9", 1)); // 11 bytes, wider than 6
    {
        // Both builders live in this block, so their destructors have run before the directory is
        // looked at.
        store::NewTable fitted(dir.file("fit.edb"), kFields, store::Widths::FitData);
        for (const auto& r : rows)
            ASSERT_TRUE(fitted.append(r));
        ASSERT_EQ(fitted.publish(), store::NewTableResult::Published) << fitted.error();
        store::NewTable given(dir.file("given.edb"), kFields);
        // The refusal may come from append or only from publish; the test accepts either and
        // collects both in one flag.
        bool refused = false;
        for (const auto& r : rows)
            refused |= !given.append(r);
        refused |= given.publish() != store::NewTableResult::Published;
        EXPECT_TRUE(refused) << "a value wider than its field";
    }
    EXPECT_FALSE(store::platform::fileExists(dir.file("given.edb")));
    RecordStore s;
    ASSERT_TRUE(s.openTable(dir.file("fit.edb")));
    EXPECT_EQ(s.fields()[0].maxLength, 11);
    // The longest id here has 3 bytes, so fitting alone would have made the field narrower; the
    // width asked for is the lower limit.
    EXPECT_EQ(s.fields()[1].maxLength, 18) << "never narrower than asked";
    EXPECT_EQ(s.recordCount(), 6);
    // 13 bytes against the fitted width of 11 are refused, while the 11 bytes on the next line
    // just fit. The widths that were found bind later appends as well.
    EXPECT_FALSE(s.appendRecord(row("a-longer-name", "id9", 1)));
    EXPECT_TRUE(s.appendRecord(row("a-long-name", "id9", 1)));
}

TEST(PublishNewTable, FailureLeavesNothingBehind) {
    TempDir dir;
    std::vector<Record> tooWide{row("far too long", "1", 1)};
    // The first failure comes from the data and the second from a missing directory; in both cases
    // no partly built file may stay.
    EXPECT_EQ(store::publishNewTable(dir.file("t.edb"), kFields, tooWide), store::NewTableResult::Failed);
    EXPECT_EQ(store::publishNewTable(dir.file("no/dir/t.edb"), kFields, fiveRows()),
              store::NewTableResult::Failed);
    EXPECT_TRUE(dir.entries().empty());
}

TEST(PublishNewTable, RemovesLeftoversOfDeadMakersOnly) {
    TempDir dir;
    std::string path = dir.file("t.edb");
    // Leftovers are known by the table's path followed by ".new-". A journal is removed with its
    // table or alone, and "t.edb.keep" lacks the mark and so has to stay.
    writeBytes(path + ".new-dead01", "half a table");
    writeBytes(path + ".new-dead01-journal", "journal");
    writeBytes(path + ".new-orphan-journal", "journal without its table");
    writeBytes(path + ".new-alive1", "being built");
    writeBytes(dir.file("t.edb.keep"), "not ours to remove");
    // flock locks belong to the open file description, so this one conflicts with an attempt made
    // through another open, even within this same process. That is how the test can play a second
    // maker without starting one.
    int fd = open((path + ".new-alive1").c_str(), O_RDONLY);
    ASSERT_EQ(flock(fd, LOCK_EX), 0); // a maker that is still at work
    EXPECT_EQ(store::publishNewTable(path, kFields, fiveRows()), store::NewTableResult::Published);
    // The lock has to last until publishNewTable has returned; released earlier, the file would
    // look like that of a dead maker.
    close(fd);
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"t.edb", "t.edb.keep", "t.edb.new-alive1"}));
}

// Why a table could not be opened or made, as a person is told it. Each case is made from
// scratch; `unprivileged` runs the open as nobody, so that permissions hold even for root.
struct ReasonCase {
    const char* name;
    std::function<void(const TempDir&, const std::string& path)> make;
    // The whole text is compared and not just a part, so a changed wording has to be changed here
    // too.
    std::string reason;
    bool unprivileged = false;
};

// For cases where the absence of the file or its directory is itself the point.
void nothing(const TempDir&, const std::string&) {}

// The order of the checks shows in the reasons: what kind of file it is comes before its contents.
// The empty file is listed because SQLite itself would take it for an empty database. The text
// file has 200 bytes, more than SQLite's 100-byte header, so it is refused for its contents and
// not for being short.
const ReasonCase kOpenReasons[] = {
    {"missing_file", nothing, "No such file or directory"},
    {"directory", [](const TempDir&, const std::string& p) { std::filesystem::create_directory(p); },
     "Is a directory"},
    {"fifo", [](const TempDir&, const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
     "Not a regular file"},
    {"unreadable_file",
     [](const TempDir& d, const std::string& p) {
         goodTableWithSql(d, p, "SELECT 1");
         // The permissions are taken away last, because the SQL before still has to open the file.
         chmod(p.c_str(), 0);
     },
     "Permission denied", true},
    {"empty_file", [](const TempDir&, const std::string& p) { writeBytes(p, ""); }, "not a SQLite database"},
    {"text_file", [](const TempDir&, const std::string& p) { writeBytes(p, std::string(200, 'x')); },
     "not a SQLite database"},
    {"foreign_sqlite_database", [](const TempDir&, const std::string& p) { execSql(p, "CREATE TABLE t(x)"); },
     "a SQLite database of another program"},
    {"newer_format",
     [](const TempDir& d, const std::string& p) { goodTableWithSql(d, p, "PRAGMA user_version = 2"); },
     "format version 2; this program reads version 1"},
    {"wal_mode",
     [](const TempDir& d, const std::string& p) { goodTableWithSql(d, p, "PRAGMA journal_mode = WAL"); },
     "in WAL mode, which this format never uses"},
    {"truncated",
     [](const TempDir& d, const std::string& p) {
         goodTableWithSql(d, p, "SELECT 1");
         // The start of the file, header included, is kept, so the table is still recognised as
         // ours and the mismatch in size is what gets reported.
         writeBytes(p, readBytes(p).substr(0, 4096));
     },
     "damaged: its size does not match its header (cut short, or grown)"},
    {"records_column_missing",
     [](const TempDir& d, const std::string& p) {
         goodTableWithSql(d, p, "ALTER TABLE records DROP COLUMN f3");
     },
     "its records table is damaged"},
};

class RecordStoreOpenReason : public testing::TestWithParam<ReasonCase> {};

TEST_P(RecordStoreOpenReason, SaysWhyAndStaysClosed) {
    const ReasonCase& c = GetParam();
    TempDir dir;
    std::string path = dir.file("t.edb");
    c.make(dir, path);
    // Returns a number instead of using assertions so that the same body can be run here or
    // through runUnprivileged. 1 means it opened or gave another reason, 2 that the store calls
    // itself open after a failed open; the actual reason goes to stderr.
    auto open = [&] {
        RecordStore s;
        bool opened = s.openTable(path, OpenMode::ReadOnly);
        if (opened || s.lastError() != c.reason) {
            std::cerr << "opened: " << opened << ", reason: \"" << s.lastError() << "\"\n";
            return 1;
        }
        return s.isOpen() ? 2 : 0;
    };
    EXPECT_EQ(c.unprivileged ? runUnprivileged(open) : open(), 0) << "expected \"" << c.reason << "\"";
}

INSTANTIATE_TEST_SUITE_P(Table, RecordStoreOpenReason, testing::ValuesIn(kOpenReasons),
                         [](const auto& info) { return std::string(info.param.name); });

// A table another process holds locked is not damaged: the open says it cannot be read, and
// SQLite's reason, once its wait for the lock runs out.
TEST(RecordStoreOpenReason, ATableLockedElsewhereIsNotCalledDamaged) {
    TempDir dir;
    std::string path = makeTable(dir, fiveRows());
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // The transaction stays open, so its exclusive lock keeps other connections from reading until
    // the COMMIT below.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    RecordStore s;
    EXPECT_FALSE(s.openTable(path, OpenMode::ReadOnly));
    EXPECT_EQ(s.lastError(), "cannot be read: database is locked");
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // The same store object opens the table once the lock is gone, so the failed attempt left
    // nothing behind in it.
    EXPECT_TRUE(s.openTable(path, OpenMode::ReadOnly)) << s.lastError();
}

TEST(RecordStoreOpenReason, SuccessClearsTheReason) {
    TempDir dir;
    RecordStore s;
    // The failure comes first on purpose, so that there is a reason for the successful open to
    // clear.
    EXPECT_FALSE(s.openTable(dir.file("missing.edb")));
    ASSERT_FALSE(s.lastError().empty());
    EXPECT_TRUE(s.openTable(makeTable(dir, fiveRows())));
    EXPECT_EQ(s.lastError(), "");
}

// The second case prepares nothing; the test itself picks a path inside a directory that doesn't
// exist. The third needs an ordinary user, as root may write to a directory regardless of its
// permissions.
const ReasonCase kCreateReasons[] = {
    {"file_with_content", [](const TempDir&, const std::string& p) { writeBytes(p, "precious data"); },
     "a file with content is already there"},
    {"missing_directory", nothing, "cannot create it: No such file or directory"},
    {"directory_it_may_not_write",
     [](const TempDir& d, const std::string&) { chmod(d.path().c_str(), 0555); },
     "cannot create it: Permission denied", true},
};

class RecordStoreCreateReason : public testing::TestWithParam<ReasonCase> {};

TEST_P(RecordStoreCreateReason, SaysWhyAndLeavesTheFileAlone) {
    const ReasonCase& c = GetParam();
    TempDir dir;
    // One side is made a std::string so that the characters are compared and not two pointers.
    std::string path = dir.file(c.name == std::string("missing_directory") ? "missing/t.edb" : "t.edb");
    c.make(dir, path);
    // Taken after the case was set up, so its own files are part of what must stay the same.
    auto before = dir.entries();
    auto create = [&] {
        RecordStore s;
        if (s.createTable(path, kFields) || s.lastError() != c.reason) {
            std::cerr << "reason: \"" << s.lastError() << "\"\n";
            return 1;
        }
        return 0;
    };
    EXPECT_EQ(c.unprivileged ? runUnprivileged(create) : create(), 0) << "expected \"" << c.reason << "\"";
    EXPECT_EQ(dir.entries(), before);
}

INSTANTIATE_TEST_SUITE_P(Table, RecordStoreCreateReason, testing::ValuesIn(kCreateReasons),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordStoreAppendReason, SaysWhichRuleTheRecordsBroke) {
    TempDir dir;
    RecordStore s;
    EXPECT_FALSE(s.appendRecord(row("a", "1", 1)));
    // The missing table is reported before the values are looked at.
    EXPECT_EQ(s.lastError(), "no table is open");
    ASSERT_TRUE(s.openTable(makeTable(dir, {})));
    EXPECT_FALSE(s.appendRecord(row("far too long", "1", 1)));
    EXPECT_EQ(s.lastError(), "a value does not fit its field");
    EXPECT_TRUE(s.appendRecord(row("a", "1", 1)));
    // A successful append clears the reason left by the refused one.
    EXPECT_EQ(s.lastError(), "");
}

} // namespace

namespace {

// The same fields as kFields, except that the fourth value marks id as indexed.
const std::vector<FieldSpec> kIndexedFields{
    {"name", store::kTextType, 6}, {"id", store::kTextType, 18, true}, {"score", store::kNumericType, 20}};

// A build of `rows` records whose ids repeat every thousand, so that its index has work to do
// and every repeat is found.
void fillBuild(store::NewTable& t, int rows) {
    // With 20,000 rows the ids are 100000 + i % 19000: the first 19,000 are different, and rows
    // 19000 to 19999 give 100000 to 100999 again. That makes exactly 1000 ids that stand twice;
    // any count from 2000 up gives the same number. `rows` must not be 1000, which would make the
    // divisor zero.
    for (int i = 0; i < rows; ++i)
        ASSERT_TRUE(t.append(row("n", std::to_string(100000 + i % (rows - 1000)), 1))) << t.error();
}

} // namespace

// An interrupt from another thread stops the index's sort, and one that came before the sort
// began is not lost; the table, never published, leaves nothing behind. Without one the same
// build finds every repeat.
TEST(PublishNewTable, AnInterruptStopsTheIndexBuildAndLeavesNothing) {
    TempDir dir;
    std::string path = dir.file("t.edb");
    int repeats = 0;
    // Called once for each repeated value, whatever the number of its records, so it counts values
    // and not records.
    auto count = [&](const std::string&, const std::vector<std::int64_t>&) { ++repeats; };
    {
        // The uninterrupted run shows that the build does have repeats to report, so the zero
        // further down is due to the interrupt. It is never published, and its destructor has to
        // remove its files.
        store::NewTable whole(path, kIndexedFields);
        fillBuild(whole, 20000);
        ASSERT_TRUE(whole.forEachRepeat("id", count)) << whole.error();
        EXPECT_EQ(repeats, 1000);
    }
    EXPECT_TRUE(dir.entries().empty());
    // The counter is shared by the builds and still holds the 1000 from the first one.
    repeats = 0;
    {
        store::NewTable stopped(path, kIndexedFields);
        fillBuild(stopped, 20000);
        // No work is running at this moment, so the request has to be kept until the next step
        // asks for it.
        stopped.interrupt(); // between two steps: the next one fails all the same
        EXPECT_FALSE(stopped.forEachRepeat("id", count));
        EXPECT_NE(stopped.error().find("interrupt"), std::string::npos) << stopped.error();
        EXPECT_EQ(repeats, 0);
        // Once interrupted, a table can't be published, even though its records were all taken.
        EXPECT_EQ(stopped.publish(), store::NewTableResult::Failed);
    }
    EXPECT_TRUE(dir.entries().empty()) << "an interrupted build left files behind";
    // From another thread, while the sort runs: it ends early instead of going on for seconds.
    store::NewTable big(path, kIndexedFields);
    fillBuild(big, 400000);
    // Read by one thread and written by the other, so it has to be atomic.
    std::atomic<bool> sorting{false};
    std::thread stopper([&] {
        // Holds the interrupt back until the main thread is about to sort. It may still arrive
        // just before the sort begins, and that must stop it too.
        while (!sorting)
            std::this_thread::yield();
        big.interrupt();
    });
    // The time taken is only printed; no limit is checked, as it depends on the machine.
    auto start = std::chrono::steady_clock::now();
    sorting = true;
    bool read = big.forEachRepeat("id", count);
    auto took = std::chrono::steady_clock::now() - start;
    // The thread uses `big` and `sorting` by reference, so it has to end before they go out of
    // scope. A std::thread destroyed without being joined would end the whole program.
    stopper.join();
    EXPECT_FALSE(read) << "the interrupt came after a sort of 400,000 records had ended";
    std::cout << "a sort of 400,000 records interrupted after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}
