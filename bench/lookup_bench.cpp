// Timings of a first start's seeding, of opening the table, and of a lookup, the last as a
// function of the table's size. Run: build/<dir>/bench/lookup_bench

#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <string>

#include <stdlib.h>

#include "applicants/applicant_table.h"
#include "query/query_handlers.h"
#include "store/new_table.h"

namespace {

class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "applicant-bench-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    std::string file() const { return path_ + "/" + applicants::kTableFile; }

private:
    std::string path_;
};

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

void BM_FirstStartSeeding(benchmark::State& state) {
    ScratchDir dir;
    for (auto _ : state) {
        store::RecordStore table;
        benchmark::DoNotOptimize(applicants::createAndSeedTable(table, dir.file()));
        table.closeTable();
        state.PauseTiming(); // removing the table again is not part of a start
        std::filesystem::remove(dir.file());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstStartSeeding)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenExistingTable(benchmark::State& state) {
    ScratchDir dir;
    store::RecordStore seeded;
    applicants::createAndSeedTable(seeded, dir.file());
    seeded.closeTable();
    for (auto _ : state) {
        store::RecordStore table;
        benchmark::DoNotOptimize(applicants::openApplicantTable(table, dir.file()));
    }
}
BENCHMARK(BM_OpenExistingTable)->Unit(benchmark::kMicrosecond);

std::string idFor(std::int64_t i) {
    std::string digits = std::to_string(100000000000000000LL + i);
    return digits.substr(0, 18);
}

// A lookup of the last record, which scans the whole table.
void BM_LookupLastRecord(benchmark::State& state) {
    ScratchDir dir;
    std::vector<store::Record> rows;
    for (std::int64_t i = 0; i < state.range(0); ++i)
        rows.push_back(store::Record{std::string("\xD5\xC5\xC8\xFD"), idFor(i), 60.0, std::string("\xCA\xC7"),
                                     std::string("\xCE\xDE")});
    store::publishNewTable(dir.file(), applicants::applicantFields(), rows);
    store::RecordStore table;
    applicants::openApplicantTable(table, dir.file());
    FixedControls controls(idFor(state.range(0) - 1));
    query::QueryHandlers handlers(table, controls);
    for (auto _ : state) {
        handlers.lookUpApplicant();
        benchmark::DoNotOptimize(controls.readBox(query::Box::Name));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LookupLastRecord)->Arg(41)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond)->Complexity();

} // namespace

BENCHMARK_MAIN();
