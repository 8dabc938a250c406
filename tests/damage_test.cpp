// Damaged tables made from a good one: cut at many lengths, single bytes flipped in the
// header and in every page, and edits behind the store's back. For each: no crash, the file
// is left exactly as it was, and every lookup of a seed number shows that applicant exactly
// or nothing at all — never values the table cannot vouch for.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include <sqlite3.h>
#include <sys/stat.h>

#include "applicants/applicant_table.h"
#include "query/query_handlers.h"
#include "store/platform.h"
#include "tests/support/fake_controls.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace {

std::vector<std::string> expectedShown(const applicants::Applicant& a) {
    auto texts = applicants::fieldTexts(a);
    return {texts.begin(), texts.end()};
}

struct Outcome {
    int found = 0, notFound = 0, wrong = 0;
};

// Looks every seed number up the way the window does, on whatever stands at `path`.
Outcome lookUpEverySeed(const std::string& path) {
    Outcome out;
    store::RecordStore table;
    if (store::platform::fileExists(path))
        applicants::openApplicantTable(table, path);
    FakeControls controls;
    query::QueryHandlers handlers(table, controls);
    for (const auto& seed : applicants::seedApplicants()) {
        controls.setQuery(seed.idNumber);
        handlers.lookUpApplicant();
        auto shown = controls.results();
        if (shown == expectedShown(seed))
            ++out.found;
        else if (shown == std::vector<std::string>(5))
            ++out.notFound;
        else
            ++out.wrong;
    }
    return out;
}

class DamagedTables : public testing::Test {
protected:
    void SetUp() override {
        store::RecordStore s;
        ASSERT_TRUE(applicants::createAndSeedTable(s, good_.file(applicants::kTableFile)));
        s.closeTable();
        goodBytes_ = readBytes(good_.file(applicants::kTableFile));
    }

    // Writes `bytes` as 例子.edb in a fresh directory, looks everything up, checks the rules.
    Outcome check(const std::string& bytes, const std::string& what) {
        TempDir dir;
        std::string path = dir.file(applicants::kTableFile);
        writeBytes(path, bytes);
        Outcome o = lookUpEverySeed(path);
        EXPECT_EQ(o.wrong, 0) << what << ": a lookup showed values that are not the applicant's";
        EXPECT_TRUE(readBytes(path) == bytes) << what << ": the file changed";
        EXPECT_EQ(dir.entries(), (std::set<std::string>{applicants::kTableFile})) << what;
        return o;
    }

    TempDir good_;
    std::string goodBytes_;
};

TEST_F(DamagedTables, GoodTableAnswersEveryLookup) {
    EXPECT_EQ(check(goodBytes_, "intact").found, 41);
}

TEST_F(DamagedTables, CutAtManyLengths) {
    int cases = 0;
    for (std::size_t len = 0; len < goodBytes_.size(); len += len < 128 ? 7 : 251, ++cases)
        EXPECT_EQ(check(goodBytes_.substr(0, len), "cut at " + std::to_string(len)).found, 0);
    std::cout << cases << " truncations tried\n";
}

TEST_F(DamagedTables, SingleBytesFlippedEverywhere) {
    int cases = 0, answered = 0;
    for (std::size_t at = 0; at < goodBytes_.size(); at += at < 100 ? 1 : 37, ++cases) {
        std::string bytes = goodBytes_;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
        answered += check(bytes, "byte " + std::to_string(at) + " flipped").found;
    }
    std::cout << cases << " flipped bytes tried; " << answered << " lookups still answered correctly\n";
}

void execSql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
}

struct Edit {
    const char* name;
    const char* sql;
    int found; // how many seed lookups still answer
};

class EditedTables : public DamagedTables, public testing::WithParamInterface<Edit> {};

TEST_P(EditedTables, ShowOnlyWhatTheyCanVouchFor) {
    TempDir work;
    std::string path = work.file("t.edb");
    writeBytes(path, goodBytes_);
    execSql(path, GetParam().sql);
    EXPECT_EQ(check(readBytes(path), GetParam().name).found, GetParam().found);
}

// Field 1 is 姓名, 2 身份证号码, 3 笔试成绩. Seven sample names have two characters (4 bytes).
INSTANTIATE_TEST_SUITE_P(
    Table, EditedTables,
    testing::Values(Edit{"marker_changed", "PRAGMA application_id = 7", 0},
                    Edit{"field_renamed", "UPDATE fields SET name = x'D0D5' WHERE position = 1", 0},
                    Edit{"field_missing",
                         "DELETE FROM fields WHERE position = 5; ALTER TABLE records DROP COLUMN f5", 0},
                    Edit{"score_field_made_text", "UPDATE fields SET type_code = 10 WHERE position = 3", 0},
                    Edit{"name_no_longer_fits", "UPDATE fields SET max_length = 4 WHERE position = 1", 7},
                    Edit{"one_name_replaced", "UPDATE records SET f1 = x'CDF5CEE5' WHERE recno = 3", 40},
                    Edit{"one_score_changed", "UPDATE records SET f3 = 100 WHERE recno = 1", 40},
                    Edit{"record_deleted", "DELETE FROM records WHERE recno = 41", 40},
                    // Opening does not count the records: the moved one fails its checksum
                    // (which covers its number), the 40 before it still answer.
                    Edit{"record_moved", "UPDATE records SET recno = 99 WHERE recno = 41", 40}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DamagedTables, NumericFieldHoldingTextIsNotShown) {
    TempDir work;
    std::string path = work.file("t.edb");
    writeBytes(path, goodBytes_);
    // A non-strict copy of the records table lets a text into the numeric column.
    execSql(path,
            "CREATE TABLE r(recno INTEGER PRIMARY KEY, f1 BLOB NOT NULL, f2 BLOB NOT NULL, f3 REAL NOT NULL,"
            " f4 BLOB NOT NULL, f5 BLOB NOT NULL, checksum INTEGER NOT NULL);"
            "INSERT INTO r SELECT * FROM records; DROP TABLE records; ALTER TABLE r RENAME TO records;"
            "UPDATE records SET f3 = 'seventy' WHERE recno = 2;");
    EXPECT_EQ(check(readBytes(path), "score as text").found, 40);
}

TEST_F(DamagedTables, FilesBesideTheTableAreLeftAlone) {
    TempDir dir;
    std::string path = dir.file(applicants::kTableFile);
    writeBytes(path, goodBytes_);
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        writeBytes(path + suffix, std::string(4096, '\x77'));
    auto before = dir.entries();
    lookUpEverySeed(path);
    EXPECT_TRUE(readBytes(path) == goodBytes_);
    EXPECT_EQ(dir.entries(), before);
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        EXPECT_EQ(readBytes(path + suffix), std::string(4096, '\x77')) << suffix;
}

TEST_F(DamagedTables, UnreadableTableFindsNothing) {
    TempDir dir;
    std::string path = dir.file(applicants::kTableFile);
    writeBytes(path, goodBytes_);
    chmod(path.c_str(), 0);
    int status = runUnprivileged([&] {
        Outcome o = lookUpEverySeed(path);
        return o.notFound == 41 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    chmod(path.c_str(), 0644);
    EXPECT_TRUE(readBytes(path) == goodBytes_);
}

} // namespace
