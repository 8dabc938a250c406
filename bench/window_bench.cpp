// A lookup in the real query window, from the click on "查 找" to the five boxes filled,
// on the table "例子.edb" in the folder given by APPLICANT_BENCH_WINDOW_DIR; the number of
// its last record in APPLICANT_BENCH_LAST_ID. Run with QT_QPA_PLATFORM=offscreen.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <unistd.h>

#include "app/query_window.h"
#include "applicants/applicant_table.h"

namespace {

const QString kMissingId = QString::fromUtf8("999999999999999999");

void BM_WindowLookup(benchmark::State& state, QueryWindow* window, QString query) {
    window->findChild<QLineEdit*>(QString::fromUtf8("编辑框1"))->setText(query);
    auto* find = window->findChild<QPushButton*>(QString::fromUtf8("按钮1"));
    auto* name = window->findChild<QLineEdit*>(QString::fromUtf8("编辑框_身份证号码"));
    for (auto _ : state) {
        find->click();
        benchmark::DoNotOptimize(name->text());
    }
    if ((name->text() == query) != (query != kMissingId))
        state.SkipWithError("the lookup gave the wrong answer");
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const char* dir = std::getenv("APPLICANT_BENCH_WINDOW_DIR");
    const char* last = std::getenv("APPLICANT_BENCH_LAST_ID");
    if (dir == nullptr || last == nullptr || chdir(dir) != 0) {
        std::fprintf(stderr, "window_bench: set APPLICANT_BENCH_WINDOW_DIR and APPLICANT_BENCH_LAST_ID\n");
        return 2;
    }
    store::RecordStore table;
    QueryWindow window(table,
                       [](store::RecordStore& t) { applicants::openOrSeed(t, applicants::kTableFile); });
    window.show();
    benchmark::RegisterBenchmark("WindowLookupLast", BM_WindowLookup, &window, QString::fromUtf8(last))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("WindowLookupMiss", BM_WindowLookup, &window, kMissingId)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
