// In-process timings of the store: a first start's seeding, opening a table, and a lookup as
// a function of the table's size, through the identity number's index and by the plain scan,
// each beside its floor measured in the same run (SQLite's own scan of the same file, and a
// byte search over all numbers held in memory; SQLite's own lookup through the index).
// Run: build/<dir>/bench/lookup_bench [--benchmark_format=json ...]
// Environment: APPLICANT_BENCH_MAX_ROWS (largest table, default 1,000,000),
//              APPLICANT_BENCH_TABLES (a folder that keeps the generated tables between runs),
//              APPLICANT_BENCH_TABLE (a table made elsewhere, e.g. by applicant-table import,
//              measured as "given": its last record and a miss).

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <sqlite3.h>
#include <stdlib.h>

#include "applicants/applicant_table.h"
#include "query/query_handlers.h"
#include "store/new_table.h"
#include "store/record_store.h"

namespace {

namespace fs = std::filesystem;

class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (fs::temp_directory_path() / "applicant-bench-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~ScratchDir() { fs::remove_all(path_); }
    const std::string& path() const { return path_; }
    std::string file() const { return path_ + "/" + applicants::kTableFile; }

private:
    std::string path_;
};

ScratchDir& scratch() {
    static ScratchDir dir;
    return dir;
}

// Controls without a window: the query is fixed, writes are kept.
class FixedControls : public query::Controls {
public:
    explicit FixedControls(std::string q) : query_(std::move(q)) {}
    std::optional<std::string> readBox(query::Box b) const override {
        return b == query::Box::Query ? query_ : boxes_[static_cast<std::size_t>(b)];
    }
    void writeBox(query::Box b, std::string_view gbk) override { boxes_[static_cast<std::size_t>(b)] = gbk; }
    void setSaveEnabled(bool) override {}
    void showMessage(std::string_view) override {}

private:
    std::string query_;
    std::array<std::string, 6> boxes_;
};

std::string idFor(std::int64_t i) {
    return std::to_string(100000000000000000LL + i).substr(0, 18);
}
const std::string kMissingId = "999999999999999999";

store::Record rowFor(std::int64_t i) {
    return {std::string("\xD5\xC5\xC8\xFD"), idFor(i), static_cast<double>(i % 101), std::string("\xCA\xC7"),
            std::string("\xCE\xDE")};
}

std::string tableFolder() {
    const char* kept = std::getenv("APPLICANT_BENCH_TABLES");
    std::string dir = kept != nullptr ? kept : scratch().path();
    fs::create_directories(dir);
    return dir;
}

// A table of `rows` records made through NewTable, as applicant-table makes one, with the
// identity number's index; and a copy without it. Kept in APPLICANT_BENCH_TABLES when set.
std::string tableFile(std::int64_t rows, bool indexed) {
    std::string base = tableFolder() + "/rows-" + std::to_string(rows);
    std::string withIndex = base + ".edb", without = base + "-scan.edb";
    if (!fs::exists(withIndex)) {
        store::NewTable table(withIndex, applicants::applicantFields());
        for (std::int64_t i = 0; i < rows; ++i)
            table.append(rowFor(i));
        table.publish();
    }
    if (!indexed && !fs::exists(without)) {
        fs::copy_file(withIndex, without + ".tmp", fs::copy_options::overwrite_existing);
        sqlite3* db = nullptr;
        sqlite3_open((without + ".tmp").c_str(), &db);
        sqlite3_exec(db, "DROP INDEX records_by_f2; VACUUM", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        fs::rename(without + ".tmp", without);
    }
    return indexed ? withIndex : without;
}

void BM_FirstStartSeeding(benchmark::State& state) {
    ScratchDir dir;
    for (auto _ : state) {
        store::RecordStore table;
        benchmark::DoNotOptimize(applicants::createAndSeedTable(table, dir.file()));
        table.closeTable();
        state.PauseTiming(); // removing the table again is not part of a start
        fs::remove(dir.file());
        state.ResumeTiming();
    }
}

void BM_OpenTable(benchmark::State& state, std::string path) {
    for (auto _ : state) {
        store::RecordStore table;
        benchmark::DoNotOptimize(applicants::openApplicantTable(table, path));
    }
}

// The lookup as the window runs it, minus the widgets: query read once, store search, five
// boxes written.
void BM_Lookup(benchmark::State& state, std::string path, std::string id) {
    store::RecordStore table;
    if (!applicants::openApplicantTable(table, path)) {
        state.SkipWithError("table does not open");
        return;
    }
    FixedControls controls(id);
    query::QueryHandlers handlers(table, controls);
    for (auto _ : state) {
        handlers.lookUpApplicant();
        benchmark::DoNotOptimize(controls.readBox(query::Box::Name));
    }
    if ((controls.readBox(query::Box::IdNumber) == id) != (id != kMissingId))
        state.SkipWithError("the lookup gave the wrong answer");
}

// SQLite's own search of the same file, prepared once: the plain scan (no index, the id
// column compared) or the lookup through the index, each one read transaction.
void BM_SqliteSearch(benchmark::State& state, std::string path, std::string id, bool indexed) {
    sqlite3* db = nullptr;
    sqlite3_stmt* s = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::string sql =
        std::string("SELECT rowid FROM records ") + (indexed ? "" : "NOT INDEXED ") + "WHERE f2 = ?1 LIMIT 1";
    sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    sqlite3_bind_blob(s, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sqlite3_step(s));
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
}

// The memory floor: every number already in memory, 18 bytes apart, compared in turn.
void BM_MemorySearch(benchmark::State& state, std::int64_t rows, std::string id) {
    std::string all;
    all.reserve(static_cast<std::size_t>(rows) * 18);
    for (std::int64_t i = 0; i < rows; ++i)
        all += idFor(i);
    for (auto _ : state) {
        std::size_t at = 0;
        while (at < all.size() && std::memcmp(all.data() + at, id.data(), 18) != 0)
            at += 18;
        benchmark::DoNotOptimize(at);
    }
}

std::int64_t maxRows() {
    const char* v = std::getenv("APPLICANT_BENCH_MAX_ROWS");
    return v != nullptr ? std::atoll(v) : 1000000;
}

template <typename... Args> void add(const std::string& name, Args&&... args) {
    benchmark::RegisterBenchmark(name.c_str(), std::forward<Args>(args)...)->Unit(benchmark::kMicrosecond);
}

void registerSizes() {
    for (std::int64_t rows = 1000; rows <= maxRows(); rows *= 10) {
        std::string n = "/"; // appended, not "/" + ..., which trips a false -Wrestrict of GCC 12 at -O3
        n.append(std::to_string(rows));
        std::string last = idFor(rows - 1);
        std::string indexed = tableFile(rows, true), scan = tableFile(rows, false);
        add("Open/index" + n, BM_OpenTable, indexed);
        add("LookupLast/index" + n, BM_Lookup, indexed, last);
        add("LookupMiss/index" + n, BM_Lookup, indexed, kMissingId);
        add("LookupLast/scan" + n, BM_Lookup, scan, last);
        add("LookupMiss/scan" + n, BM_Lookup, scan, kMissingId);
        add("SqlitePlainScanLast" + n, BM_SqliteSearch, scan, last, false);
        add("SqlitePlainScanMiss" + n, BM_SqliteSearch, scan, kMissingId, false);
        add("SqliteIndexLast" + n, BM_SqliteSearch, indexed, last, true);
        add("MemorySearchLast" + n, BM_MemorySearch, rows, last);
    }
}

// A table made elsewhere, with the number of its last record given as the second variable.
void registerGiven() {
    const char* path = std::getenv("APPLICANT_BENCH_TABLE");
    const char* last = std::getenv("APPLICANT_BENCH_LAST_ID");
    if (path == nullptr || last == nullptr)
        return;
    add("Given/Open", BM_OpenTable, std::string(path));
    add("Given/LookupLast", BM_Lookup, std::string(path), std::string(last));
    add("Given/LookupMiss", BM_Lookup, std::string(path), kMissingId);
    add("Given/SqlitePlainScanLast", BM_SqliteSearch, std::string(path), std::string(last), false);
    add("Given/SqlitePlainScanMiss", BM_SqliteSearch, std::string(path), kMissingId, false);
    add("Given/SqliteIndexLast", BM_SqliteSearch, std::string(path), std::string(last), true);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("FirstStartSeeding", BM_FirstStartSeeding)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    add("Open/seeded41", BM_OpenTable, [] {
        store::RecordStore seeded;
        applicants::createAndSeedTable(seeded, scratch().file());
        return scratch().file();
    }());
    registerSizes();
    registerGiven();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
