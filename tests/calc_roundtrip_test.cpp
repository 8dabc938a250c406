// Round trips through a real spreadsheet program. LibreOffice Calc, run headless with a
// private profile, stands in for the program an office opens its lists with: the tool's
// .xlsx export goes through Calc to CSV, .xlsx, .ods, .xls and .xlsm, and what Calc wrote is
// imported again; a sheet whose identity numbers were typed into a number column, and one
// computed by formulas, go the same way.
//
// Calc starts in seconds, so every conversion is made once, up front, one Calc run per
// target format with all files at once; the tests then look at the results. Without Calc the
// program exits 77 (skipped), except under CI, where a missing Calc is a failure.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "applicants/applicant_table.h"
#include "roster/commands.h"
#include "roster/export_file.h"
#include "sheets/csv_reader.h"
#include "sheets/workbook_reader.h"
#include "tests/support/import_run.h"
#include "tests/support/lookalike_fixtures.h"
#include "tests/support/test_support.h"
#include "tests/support/workbook_fixtures.h"
#include "text/gbk.h"

extern char** environ;

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kHeader = {"姓名", "身份证号码", "笔试成绩", "是否进面试", "其他事项"};

// Texts that a spreadsheet program likes to turn into something else: formulas, numbers,
// dates, logical values; GBK trail bytes that are "\" (乗 81 5C) and "|" (億 83 7C), "@"
// (園 88 40) and "A" (傾 83 41); a quote, a comma and a line break inside a field.
const std::vector<std::vector<std::string>> kRows = {
    {"乗億", "79", "是", "=1+1"},       {"園傾", "0", "否", "+86"},       {"啊摹", "65", "否", "-"},
    {"张三", "76", "是", "0012"},       {"李四", "100", "否", "1E5"},     {"王五", "60", "是", "TRUE"},
    {"赵六", "1", "否", "'引号"},       {"钱七", "55", "是", "@SUM(A1)"}, {"孙八", "58", "否", "a,b\"c"},
    {"周九", "61", "是", "2026-12-22"}, {"吴十", "0", "否", "缺考"},      {"郑一", "62", "是", "12:30"},
    {"冯二", "63", "否", ""},           {"陈三", "64", "是", "#N/A"},     {"褚四", "66", "否", "前  后"},
    {"卫五", "67", "是", "甲\n乙"},
};

// Identity numbers with valid check characters, the four ending in X first.
std::vector<std::string> identityNumbers() {
    std::vector<std::string> ids;
    for (const auto& seed : applicants::seedRecords())
        ids.push_back(std::get<std::string>(seed[1]));
    std::stable_partition(ids.begin(), ids.end(), [](const std::string& id) { return id.back() == 'X'; });
    return ids;
}

std::string csvField(const std::string& value) {
    std::string quoted = "\"";
    for (char c : value)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string rosterCsv() {
    auto ids = identityNumbers();
    std::string csv;
    for (std::size_t c = 0; c < kHeader.size(); ++c)
        csv += kHeader[c] + (c + 1 < kHeader.size() ? "," : "\n");
    for (std::size_t r = 0; r < kRows.size(); ++r)
        csv += csvField(kRows[r][0]) + "," + ids[r] + "," + kRows[r][1] + "," + kRows[r][2] + "," +
               csvField(kRows[r][3]) + "\n";
    return csv;
}

std::optional<std::string> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
            return dir + "/" + name;
    return std::nullopt;
}

// Runs soffice with its own profile, its output in `log`; false when it fails or hangs.
bool runCalc(const std::string& work, const std::vector<std::string>& args, std::string& log) {
    std::vector<std::string> argv = {"soffice", "-env:UserInstallation=file://" + work + "/profile",
                                     "--headless", "--norestore", "--nologo"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> env = {"HOME=" + work};
    for (char** e = environ; *e != nullptr; ++e)
        if (!std::string(*e).starts_with("HOME="))
            env.emplace_back(*e);
    std::vector<char*> cenv;
    for (auto& e : env)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);

    std::string logFile = work + "/soffice.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, "soffice", &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            log = "soffice did not finish within 3 minutes\n";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    log = readBytes(logFile);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Formulas count by the value Calc computes on loading, not by the cached values the
// fixture writer leaves (0): recalculation on load is switched on in the profile.
void writeProfile(const std::string& work) {
    fs::create_directories(work + "/profile/user");
    writeBytes(work + "/profile/user/registrymodifications.xcu",
               R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse"><value>0</value></prop></item>
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="ODFRecalcMode" oor:op="fuse"><value>0</value></prop></item>
</oor:items>
)");
}

std::string exportCsv(const std::string& table) {
    std::string path = table + ".csv";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::ostringstream err;
    EXPECT_EQ(roster::exportTable(table, "utf-8", out, err), 0) << err.str();
    std::fclose(out);
    return readBytes(path);
}

// Everything Calc made, made once for all the tests.
class CalcRuns : public testing::Environment {
public:
    static std::string work() { return dir_->path(); }
    static std::string file(const std::string& name) { return dir_->file(name); }
    static const std::string& log() { return log_; }
    static bool ok() { return ok_; }
    /// The sources: the two exports (tables built from a GBK and a UTF-8 roster), a sheet whose
    /// identity numbers are numbers, a sheet computed by formulas.
    static inline const std::vector<std::string> kExports = {"export-gbk", "export-utf8"};
    static inline const std::vector<std::string> kSources = {
        "export-gbk", "export-utf8", "numeric", "formulas", "twice", "office", "rounded"};
    static inline const std::vector<std::string> kFormats = {"xlsx", "ods", "xls", "xlsm"};

    void SetUp() override {
        dir_ = new TempDir;
        writeProfile(work());
        makeExports();
        writeNumericSheet(file("numeric.xlsx"));
        writeFormulaSheet(file("formulas.xlsx"));
        // Two equal rows one after the other.
        writeXlsx(file("twice.xlsx"),
                  {textSheet("名单", {kHeader,
                                      {"张三", "110105199001011232", "79", "是", "无"},
                                      {"张三", "110105199001011232", "79", "是", "无"}})});
        writeOfficeBook(file("office.xlsx"));
        writeRoundedScores(file("rounded.xlsx"));
        auto start = std::chrono::steady_clock::now();
        ok_ = convert("csv:Text - txt - csv (StarCalc):44,34,76,1", "csv", kExports);
        for (const auto& format : kFormats)
            ok_ = ok_ && convert(format, format, format == "xlsm" ? kExports : kSources);
        ok_ = ok_ && convertLookalikes();
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("Calc: %zu conversions in %.1f s\n", 1 + kFormats.size(), took.count());
    }
    void TearDown() override { delete dir_; }

private:
    static void makeExports() {
        std::string csv = rosterCsv();
        writeBytes(file("roster-utf8.csv"), csv);
        writeBytes(file("roster-gbk.csv"), gbk(csv.c_str()));
        for (const char* kind : {"gbk", "utf8"}) {
            std::string table = file(std::string("source-") + kind + ".edb");
            Outcome r = runImport(file(std::string("roster-") + kind + ".csv"), table);
            ASSERT_EQ(r.code, 0) << r.err;
            std::ostringstream err;
            ASSERT_EQ(roster::exportWorkbook(table, file(std::string("export-") + kind + ".xlsx"), err), 0)
                << err.str();
        }
    }
    static void writeNumericSheet(const std::string& path) {
        FixtureSheet sheet = textSheet("名单", {kHeader});
        auto ids = identityNumbers();
        for (int r = 1; r <= 5; ++r) {
            sheet.cells.push_back({r, 0, std::string(kRows[static_cast<std::size_t>(r)][0]), {}});
            sheet.cells.push_back({r, 1, std::stod(ids[static_cast<std::size_t>(r) + 5]), {}});
            sheet.cells.push_back({r, 2, 60.0 + r, {}});
            sheet.cells.push_back({r, 3, std::string("否"), {}});
            sheet.cells.push_back({r, 4, std::string("无"), {}});
        }
        writeXlsx(path, {sheet});
    }
    // Row 2: the number put together by a formula (text); row 3: a score computed (number);
    // row 4: a remark whose formula gives #N/A.
    static void writeFormulaSheet(const std::string& path) {
        FixtureSheet sheet = textSheet("名单", {kHeader,
                                                {"张三", "", "79", "是", "无"},
                                                {"李四", "31010419951018567X", "", "否", "无"},
                                                {"王五", "440106199504087688", "60", "是", ""}});
        sheet.cells.push_back({1, 1, std::string(), "=\"1101051990\"&\"01011232\""});
        sheet.cells.push_back({2, 2, 0.0, "=60+5"});
        sheet.cells.push_back({3, 4, 0.0, "=NA()"});
        writeXlsx(path, {sheet});
    }
    // One sheet per post, the second hidden (last year's scores), and a sheet of notes.
    static void writeOfficeBook(const std::string& path) {
        auto ids = identityNumbers();
        auto rows = [&](std::size_t first) {
            std::vector<std::vector<std::string>> r = {kHeader};
            for (std::size_t i = first; i < first + 3; ++i)
                r.push_back({kRows[i][0], ids[i], kRows[i][1], kRows[i][2], "无"});
            return r;
        };
        FixtureSheet old = textSheet("旧成绩", rows(3));
        old.hidden = true;
        writeXlsx(path, {textSheet("一岗", rows(0)), old, textSheet("二岗", rows(6)),
                         textSheet("说明", {{"每个岗位一页"}})});
    }
    // Scores formatted to one decimal: row 2 holds 78.77 (shows 78.8), row 3 holds 78.5.
    static void writeRoundedScores(const std::string& path) {
        auto ids = identityNumbers();
        FixtureSheet sheet =
            textSheet("名单", {kHeader, {"张三", ids[0], "", "是", "无"}, {"李四", ids[1], "", "否", "无"}});
        sheet.cells.push_back({1, 2, 78.77, {}, "0.0"});
        sheet.cells.push_back({2, 2, 78.5, {}, "0.0"});
        writeXlsx(path, {sheet});
    }
    static bool convert(const std::string& target, const std::string& into,
                        const std::vector<std::string>& names) {
        std::vector<std::string> args = {"--convert-to", target, "--outdir", file(into)};
        for (const auto& n : names)
            args.push_back(file(n + ".xlsx"));
        std::string out;
        bool ran = runCalc(work(), args, out);
        log_ += "== " + target + "\n" + out;
        return ran;
    }

    // An XML Spreadsheet 2003 document, every sheet to a CSV of its own; a CSV whose numbers are
    // kept as text ="…", read with its formulas evaluated, as Calc opens such a file.
    static bool convertLookalikes() {
        writeBytes(file("lookalike.xml"), xmlSpreadsheet2003());
        writeBytes(file("tricks.csv"), formulaTextCsv());
        std::string out;
        bool ran = runCalc(work(),
                           {"--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,,,,,,,-1",
                            "--outdir", file("lookalike"), file("lookalike.xml")},
                           out);
        log_ += "== lookalike.xml\n" + out;
        ran = ran && runCalc(work(),
                             {"--infilter=CSV:44,34,76,1,,,,,,,,,true", "--convert-to",
                              "csv:Text - txt - csv (StarCalc):44,34,76,1", "--outdir", file("lookalike"),
                              file("tricks.csv")},
                             out);
        log_ += "== tricks.csv\n" + out;
        return ran;
    }

    static inline TempDir* dir_ = nullptr;
    static inline std::string log_;
    static inline bool ok_ = false;
};

#define REQUIRE_CALC() ASSERT_TRUE(CalcRuns::ok()) << CalcRuns::log()

std::vector<std::vector<std::string>> readCsv(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
    std::vector<std::vector<std::string>> rows;
    if (!in) {
        ADD_FAILURE() << path << ": cannot be opened";
        return rows;
    }
    roster::CsvReader reader(in.get());
    for (roster::CsvRecord r; reader.next(r);) {
        EXPECT_EQ(r.error, "") << path << ":" << r.line;
        rows.push_back(r.fields);
    }
    EXPECT_FALSE(reader.readFailed()) << path;
    return rows;
}

// (a) Calc's CSV of the export: every identity number whole, X included, every text as typed.
TEST(CalcRoundTrip, CsvFromCalcKeepsEveryCharacter) {
    REQUIRE_CALC();
    auto ids = identityNumbers();
    for (const auto& name : CalcRuns::kExports) {
        SCOPED_TRACE(name);
        auto rows = readCsv(CalcRuns::file("csv/" + name + ".csv"));
        ASSERT_EQ(rows.size(), kRows.size() + 1);
        EXPECT_EQ(rows[0], kHeader);
        int withX = 0;
        for (std::size_t r = 0; r < kRows.size(); ++r) {
            const auto& got = rows[r + 1];
            ASSERT_EQ(got.size(), 5u);
            EXPECT_EQ(got[1].size(), 18u) << got[1];
            EXPECT_EQ(got[1], ids[r]);
            withX += got[1].back() == 'X';
            EXPECT_EQ(got[0], kRows[r][0]);
            EXPECT_EQ(got[4], kRows[r][3]) << "row " << r + 2;
        }
        EXPECT_EQ(withX, 4);
        Outcome again =
            runImport(CalcRuns::file("csv/" + name + ".csv"), CalcRuns::file("csv/" + name + ".edb"));
        ASSERT_EQ(again.code, 0) << again.err;
        EXPECT_EQ(exportCsv(CalcRuns::file("csv/" + name + ".edb")),
                  exportCsv(CalcRuns::file("source-" + name.substr(7) + ".edb")));
    }
}

// (b) The export saved again by Calc in each format imports to the same table, byte for byte.
TEST(CalcRoundTrip, SavedAgainByCalcImportsToTheSameTable) {
    REQUIRE_CALC();
    for (const auto& name : CalcRuns::kExports) {
        const std::string source = CalcRuns::file("source-" + name.substr(7) + ".edb");
        for (const auto& format : CalcRuns::kFormats) {
            SCOPED_TRACE(name + "." + format);
            std::string saved = CalcRuns::file(format + "/" + name + "." + format);
            std::string table = saved + ".edb";
            Outcome r = runImport(saved, table);
            ASSERT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(readTableFile(table), readTableFile(source));
            EXPECT_TRUE(exportCsv(table) == exportCsv(source));
        }
    }
}

// (c) Numbers typed into a number column: every damaged cell is named, in every format.
TEST(CalcRoundTrip, NumericIdColumnIsNamedCellByCellAndNothingIsWritten) {
    REQUIRE_CALC();
    for (const char* format : {"xlsx", "ods", "xls"}) {
        SCOPED_TRACE(format);
        std::string saved = CalcRuns::file(std::string(format) + "/numeric." + format);
        Outcome r = runImport(saved, saved + ".edb", {}, {.details = true, .report = ""});
        EXPECT_EQ(r.code, 1);
        for (int row = 2; row <= 6; ++row) {
            std::string line = ":名单!B" + std::to_string(row) + ": error: 身份证号码 in row " +
                               std::to_string(row) + " is stored as a number, ";
            EXPECT_NE(r.err.find(line), std::string::npos) << line << " in\n" << r.err;
        }
        EXPECT_NE(r.err.find("5 rows, 5 errors, 0 warnings; nothing was written"), std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(saved + ".edb"));
    }
}

// (d) Texts that look like formulas, numbers or dates are still text cells after Calc saved them.
TEST(CalcRoundTrip, LookalikeTextsStayTextCells) {
    REQUIRE_CALC();
    for (const auto& format : CalcRuns::kFormats) {
        SCOPED_TRACE(format);
        auto book = roster::loadWorkbook(CalcRuns::file(format + "/export-gbk." + format));
        ASSERT_TRUE(book);
        roster::Sheet sheet;
        std::string error;
        ASSERT_TRUE(roster::readSheet(*book, "", sheet, error)) << error;
        ASSERT_EQ(sheet.rows.size(), kRows.size() + 1);
        for (std::size_t r = 0; r < kRows.size(); ++r) {
            const roster::Cell& remark = sheet.rows[r + 1].at(4);
            SCOPED_TRACE(roster::cellName(4, sheet.rows[r + 1].number));
            EXPECT_EQ(remark.type, kRows[r][3].empty() ? roster::CellType::Empty : roster::CellType::Text);
            EXPECT_EQ(remark.text, kRows[r][3]);
            EXPECT_EQ(remark.formula, "");
            EXPECT_EQ(sheet.rows[r + 1].at(1).type, roster::CellType::Text);
        }
    }
}

// Formulas count by the value Calc computed: the number put together as text and the computed
// score go in; the #N/A is named at its cell with its error. A .xls file's formula cells read
// as empty (FreeXL reads no formula records), which the checks then name.
TEST(CalcRoundTrip, FormulasCountByTheirComputedValue) {
    REQUIRE_CALC();
    struct Case {
        const char* format;
        std::vector<std::string> expected; // in the report, in this order
    } cases[] = {
        {"xlsx", {":名单!E4: error: 其他事项 in row 4 is the formula =NA(), whose value is the error #N/A"}},
        {"ods", {":名单!E4: error: 其他事项 in row 4 is the formula =NA(), whose value is the error #N/A"}},
        {"xls",
         {":名单!B2: error: 身份证号码 in row 2 is a formula, whose value a .xls file does not give this "
          "tool: "
          "save the workbook as .xlsx",
          ":名单!C3: error: 笔试成绩 in row 3 is a formula,",
          ":名单!E4: error: 其他事项 in row 4 is a formula,"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        std::string saved = CalcRuns::file(std::string(c.format) + "/formulas." + c.format);
        Outcome r = runImport(saved, saved + ".edb");
        EXPECT_EQ(r.code, 1);
        std::size_t at = 0;
        for (const auto& e : c.expected) {
            at = r.err.find(e, at);
            EXPECT_NE(at, std::string::npos) << e << " in\n" << r.err;
        }
        EXPECT_NE(r.err.find(", " + std::to_string(c.expected.size()) + " errors,"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find(": the values of formula cells cannot be read from a .xls file") !=
                      std::string::npos,
                  std::string(c.format) == "xls")
            << r.err;
    }
}

// Two equal rows stay two rows (an .ods file may store them once with a repeat count), so
// the duplicate is found.
TEST(CalcRoundTrip, EqualRowsInARowAreAllRead) {
    REQUIRE_CALC();
    for (const char* format : {"xlsx", "ods", "xls"}) {
        SCOPED_TRACE(format);
        std::string saved = CalcRuns::file(std::string(format) + "/twice." + format);
        Outcome r = runImport(saved, saved + ".edb");
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(
            r.err.find(":名单 row 2: error: 身份证号码 110105199001011232 stands on several rows (2, 3)"),
            std::string::npos)
            << r.err;
    }
}

// The cells of an XML Spreadsheet 2003 document as Calc reads them: every text the same, every
// number the same number (Calc's CSV writes an exponent with three digits).
TEST(CalcRoundTrip, XmlSpreadsheetIsReadAsCalcReadsIt) {
    REQUIRE_CALC();
    auto book = roster::asWorkbook(xmlSpreadsheet2003());
    ASSERT_TRUE(book);
    for (const char* name : {"名单", "补录"}) {
        SCOPED_TRACE(name);
        roster::Sheet sheet;
        std::string error;
        ASSERT_TRUE(roster::readSheet(*book, name, sheet, error)) << error;
        auto calc = readCsv(CalcRuns::file(std::string("lookalike/lookalike-") + name + ".csv"));
        ASSERT_EQ(calc.size(), sheet.rows.size()) << CalcRuns::log();
        for (std::size_t r = 0; r < calc.size(); ++r)
            for (std::size_t c = 0; c < calc[r].size(); ++c) {
                const roster::Cell& ours = sheet.rows[r].at(c);
                SCOPED_TRACE(roster::cellName(c, sheet.rows[r].number));
                if (ours.type == roster::CellType::Number)
                    EXPECT_EQ(std::stod(ours.text), std::stod(calc[r][c]));
                else
                    EXPECT_EQ(ours.text, calc[r][c]);
            }
    }
}

// A CSV's ="…" fields as Calc reads them when it evaluates them. Calc keeps a leading apostrophe
// in CSV text, which the import removes (a note), so it is left out of the comparison.
TEST(CalcRoundTrip, FormulaTextInCsvIsReadAsCalcReadsIt) {
    REQUIRE_CALC();
    std::string table = CalcRuns::file("tricks.edb");
    Outcome r = runImport(CalcRuns::file("tricks.csv"), table);
    ASSERT_EQ(r.code, 0) << r.err;
    auto imported = readApplicants(table);
    auto calc = readCsv(CalcRuns::file("lookalike/tricks.csv"));
    ASSERT_EQ(calc.size(), imported.size() + 1) << CalcRuns::log();
    for (std::size_t i = 0; i < imported.size(); ++i) {
        const auto& row = calc[i + 1];
        SCOPED_TRACE(row[0]);
        std::string id = row[1].starts_with("'") ? row[1].substr(1) : row[1];
        EXPECT_EQ(text::gbkToUtf8Lenient(imported[i].name), row[0]);
        EXPECT_EQ(imported[i].idNumber, id);
        EXPECT_EQ(imported[i].score, std::stod(row[2]));
        EXPECT_EQ(text::gbkToUtf8Lenient(imported[i].interview), row[3]);
        EXPECT_EQ(text::gbkToUtf8Lenient(imported[i].remark), row[4]);
    }
}

// (g) A workbook of several sheets saved by Calc: the visible ones are read into one table, the
// hidden one and the one without a roster are named.
TEST(CalcRoundTrip, EveryVisibleSheetIsReadTheHiddenOneNamed) {
    REQUIRE_CALC();
    auto ids = identityNumbers();
    for (const char* format : {"xlsx", "ods", "xls"}) {
        SCOPED_TRACE(format);
        std::string saved = CalcRuns::file(std::string(format) + "/office." + format);
        Outcome r = runImport(saved, saved + ".edb");
        ASSERT_EQ(r.code, 0) << r.err;
        std::vector<std::string> got;
        for (const auto& record : readTableFile(saved + ".edb"))
            got.push_back(std::get<std::string>(record[1]));
        EXPECT_EQ(got, (std::vector<std::string>{ids[0], ids[1], ids[2], ids[6], ids[7], ids[8]}));
        for (const std::string& line :
             {std::string(", sheet 一岗: 3 rows"), std::string(", sheet 二岗: 3 rows"),
              std::string(": sheet 旧成绩 is hidden and was not read"),
              std::string(": sheet 说明 holds no roster")})
            EXPECT_NE(r.err.find(line), std::string::npos) << line << " in\n" << r.err;
    }
}

// (h) A score whose format rounds it, saved by Calc: named with what the cell shows and holds.
TEST(CalcRoundTrip, ScoreShownRoundedIsAnError) {
    REQUIRE_CALC();
    for (const char* format : {"xlsx", "ods"}) {
        SCOPED_TRACE(format);
        std::string saved = CalcRuns::file(std::string(format) + "/rounded." + format);
        Outcome r = runImport(saved, saved + ".edb");
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(":名单!C2: error: 笔试成绩 in row 2: the cell shows 78.8 but holds 78.77"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("2 rows, 1 errors"), std::string::npos) << r.err;
    }
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!findProgram("soffice")) {
        bool ci = std::getenv("CI") != nullptr;
        std::fprintf(stderr,
                     "%s: LibreOffice Calc (soffice) is not installed, so the round trips through a "
                     "spreadsheet program were not tried; tools/setup-debian --test installs it "
                     "(libreoffice-calc-nogui)\n",
                     ci ? "FAILED" : "SKIPPED");
        return ci ? 1 : 77;
    }
    testing::AddGlobalTestEnvironment(new CalcRuns);
    return RUN_ALL_TESTS();
}
