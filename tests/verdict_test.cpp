// Check and import of the same roster come to the same verdict with the same words, and a
// file that is no applicant table is refused with one reason, the store's, whichever command
// meets it (check, export in either format, to standard output or a file, import with or
// without --replace), and nothing is written.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <sstream>

#include <sqlite3.h>

#include "applicants/applicant_table.h"
#include "roster/commands.h"
#include "roster/export_file.h"
#include "store/platform.h"
#include "tests/support/import_run.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace {

const std::string kHeader = "姓名,身份证号码,笔试成绩,是否进面试,其他事项\n";
const std::string kGoodRow = "张三,110105199001011232,79,是,无\n";

roster::ImportOptions rosterOptions(const std::string& roster, const std::string& table) {
    roster::ImportOptions o;
    o.roster = roster;
    o.table = table;
    return o;
}

struct Verdict {
    const char* name;
    std::string roster;
    const char* sheet;
    int code;            // of both commands
    const char* refusal; // the error line both print, after "ROSTER: error: "; nullptr for none
};

class CheckAndImport : public testing::TestWithParam<Verdict> {};

TEST_P(CheckAndImport, ComeToTheSameVerdict) {
    const Verdict& v = GetParam();
    TempDir dir;
    writeBytes(dir.file("r.csv"), v.roster);
    auto o = rosterOptions(dir.file("r.csv"), dir.file("t.edb"));
    if (*v.sheet != 0)
        o.sheets = {v.sheet};
    Outcome checked = runCheck(o);
    EXPECT_FALSE(store::platform::fileExists(dir.file("t.edb"))) << "check writes nothing";
    Outcome imported = runImport(o.roster, o.table, o);
    EXPECT_EQ(checked.code, v.code) << checked.err;
    EXPECT_EQ(imported.code, v.code) << imported.err;
    EXPECT_EQ(store::platform::fileExists(dir.file("t.edb")), v.code == 0);
    if (v.refusal == nullptr)
        return;
    for (const Outcome& r : {checked, imported})
        EXPECT_NE(r.err.find(o.roster + ": error: " + v.refusal + "\n"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Rosters, CheckAndImport,
    testing::Values(
        Verdict{"sound", kHeader + kGoodRow, "", 0, nullptr},
        Verdict{"header_only", kHeader, "", 1,
                "has no applicant rows; a table without applicants is not written"},
        Verdict{"sheet_of_a_text_roster", kHeader + kGoodRow, "2", 2,
                "--sheet chooses a sheet of a workbook (.xlsx, .xlsm, .ods, .xls); this file is none"},
        Verdict{"wrong_check_character", kHeader + "张三,110105199001011233,79,是,无\n", "", 1, nullptr},
        Verdict{"no_header", "", "", 1, "has no header row"}),
    [](const auto& info) { return std::string(info.param.name); });

struct NotATable {
    const char* name;
    void (*make)(const std::string& path);
    std::string reason; // after "PATH: error: "
};

// A SQLite file with our marks in its header and none of our tables.
void oursWithoutTables(const std::string& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "PRAGMA application_id = 1095781451; PRAGMA user_version = 1; CREATE TABLE t(x)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

void anotherProgramsDatabase(const std::string& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE x(y); INSERT INTO x VALUES (1)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

void randomBytes(const std::string& path) {
    std::mt19937 random(18);
    std::string bytes(4096, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random());
    writeBytes(path, bytes);
}

// An applicant table cut short, as a copy that stopped half-way leaves it.
void truncatedTable(const std::string& path) {
    {
        store::RecordStore seeded;
        ASSERT_TRUE(applicants::createAndSeedTable(seeded, path));
    }
    std::string whole = readBytes(path);
    writeBytes(path, whole.substr(0, whole.size() / 2));
}

// Every command that meets a table, as the command line runs it, with what it printed.
struct TableCommand {
    const char* name;
    Outcome (*run)(const std::string& table, const TempDir& dir);
};

Outcome exportTo(roster::ExportOptions o) {
    std::ostringstream err;
    std::FILE* out = std::tmpfile();
    int code = roster::exportAs(o, out, err);
    std::string written;
    std::rewind(out);
    for (int c; (c = std::fgetc(out)) != EOF;)
        written += static_cast<char>(c);
    std::fclose(out);
    return {code, written, err.str()};
}

Outcome importInto(const std::string& table, const TempDir& dir, bool replace) {
    auto o = rosterOptions(dir.file("r.csv"), table);
    o.replace = replace;
    return runImport(o.roster, o.table, o);
}

const TableCommand kTableCommands[] = {
    {"check --table", [](const std::string& t, const TempDir&) { return runCheckTable(t); }},
    {"export",
     [](const std::string& t, const TempDir&) {
         return exportTo({t, "utf-8", "csv", ""});
     }},
    {"export -o out.csv",
     [](const std::string& t, const TempDir& d) {
         return exportTo({t, "gbk", "csv", d.file("out.csv")});
     }},
    {"export --format xlsx -o out.xlsx",
     [](const std::string& t, const TempDir& d) {
         return exportTo({t, "utf-8", "xlsx", d.file("out.xlsx")});
     }},
    {"import", [](const std::string& t, const TempDir& d) { return importInto(t, d, false); }},
    {"import --replace", [](const std::string& t, const TempDir& d) { return importInto(t, d, true); }},
};

class RefusedTable : public testing::TestWithParam<NotATable> {};

TEST_P(RefusedTable, HasOneReasonWhateverMeetsIt) {
    TempDir dir;
    std::string table = dir.file("t.edb");
    GetParam().make(table);
    std::string before = readBytes(table);
    writeBytes(dir.file("r.csv"), kHeader + kGoodRow);
    const std::string line = table + ": error: " + GetParam().reason;
    for (const TableCommand& command : kTableCommands) {
        SCOPED_TRACE(command.name);
        Outcome r = command.run(table, dir);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("a table is already there"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << "nothing is exported from it";
        EXPECT_TRUE(readBytes(table) == before) << "a file that is no table is never modified";
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"t.edb", "r.csv"})) << "nothing is written beside it";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedTable,
    testing::Values(NotATable{"empty_file", [](const std::string& p) { writeBytes(p, ""); },
                              "not an applicant table (not a SQLite database)"},
                    NotATable{"text_file", [](const std::string& p) { writeBytes(p, "姓名,身份证号码\n"); },
                              "not an applicant table (not a SQLite database)"},
                    NotATable{"random_bytes", randomBytes, "not an applicant table (not a SQLite database)"},
                    NotATable{"another_programs_database", anotherProgramsDatabase,
                              "not an applicant table (a SQLite database of another program)"},
                    NotATable{"ours_without_tables", oursWithoutTables,
                              "damaged (its field list is damaged); restore it from a backup"},
                    NotATable{
                        "truncated_table", truncatedTable,
                        "damaged (its size does not match its header (cut short, or grown)); restore it "
                        "from a backup"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
