// What the workbook reader's child spends on an .xlsx sheet, in-process and on one thread:
// reading every part (the XML scanned, the cells made, each row handed to a stream that only
// looks at it; the shared strings past those held in memory in a scratch file, as the child
// keeps them), against a floor measured in the same run: unpacking the same parts (inflate
// and checksum), the least any reading of them costs. The workbook is made at the start as
// bench/make_workbook makes one: ROWS rows (BENCH_XLSX_ROWS, default 100,000) of the five
// fields, texts in the shared strings.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "intake/xlsx_writer.h"
#include "sheets/xlsx_results.h"
#include "sheets/xml_chunks.h"
#include "sheets/xml_stream.h"
#include "sheets/zip_check.h"

namespace {

std::string makeWorkbook(long rows) {
    auto path =
        std::filesystem::temp_directory_path() / ("xlsx_read_bench_" + std::to_string(::getpid()) + ".xlsx");
    {
        std::vector<roster::XlsxColumn> columns;
        for (const char* h : {"姓名", "身份证号码", "笔试成绩", "是否进面试", "其他事项"})
            columns.push_back({h, 12, std::string(h) == "笔试成绩"});
        roster::XlsxWriter book(path.string(), "名单", columns);
        for (long i = 0; i < rows; ++i) {
            char id[40];
            std::snprintf(id, sizeof id, "110105%08ld%04ld", 19900101 + i / 1000, i % 1000);
            book.addRow({std::string("张三"), std::string(id, 18), static_cast<double>(i % 101),
                         std::string(i % 3 != 0 ? "否" : "是"), std::string("无")});
        }
        if (!book.commit()) {
            std::fprintf(stderr, "xlsx_read_bench: %s\n", book.error().c_str());
            std::exit(1);
        }
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return bytes;
}

const std::string& workbook() {
    static const std::string bytes = [] {
        const char* rows = std::getenv("BENCH_XLSX_ROWS");
        return makeWorkbook(rows != nullptr ? std::atol(rows) : 100'000);
    }();
    return bytes;
}

// Looks at every cell as the child's pipe writer does, and keeps nothing.
class Looked : public roster::SheetStream {
public:
    void sheet(roster::Sheet) override {}
    void row(roster::SheetRow row) override {
        for (const auto& c : row.cells)
            bytes += c.text.size() + c.formula.size() + c.shown.size() + 10;
    }
    std::size_t bytes = 0;
};

void BM_UnpackParts(benchmark::State& state) {
    auto parts = roster::zipDirectory(workbook());
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const char* name : {"xl/sharedStrings.xml", "xl/worksheets/sheet1.xml"})
            if (const auto* part = roster::findPart(*parts, name))
                roster::unpackPart(workbook(), *part, [&](std::string_view piece) {
                    bytes += piece.size();
                    return true;
                });
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_UnpackParts)->Unit(benchmark::kMillisecond)->UseRealTime();

// The scanner alone over the same parts, its events handed to a handler that does nothing.
struct Ignored {
    void attribute(const orcus::sax::parser_attribute&) {}
    void start_element(const orcus::sax::parser_element&) {}
    void end_element(const orcus::sax::parser_element&) {}
    void characters(std::string_view, bool) {}
};

void BM_ScanParts(benchmark::State& state) {
    auto parts = roster::zipDirectory(workbook());
    for (auto _ : state) {
        for (const char* name : {"xl/sharedStrings.xml", "xl/worksheets/sheet1.xml"}) {
            Ignored ignored;
            roster::XmlEventsOf<Ignored> events(ignored);
            roster::XmlStream xml(events);
            if (const auto* part = roster::findPart(*parts, name))
                roster::unpackPart(workbook(), *part, [&](std::string_view piece) {
                    xml.feed(piece);
                    return true;
                });
            xml.finish();
        }
    }
}
BENCHMARK(BM_ScanParts)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole reader: on one thread, and with the sheet in chunks on the workers this machine
// gives it (as the reader's child parses a sheet this large).
void readXlsx(benchmark::State& state, const std::optional<roster::ChunkOptions>& chunks) {
    for (auto _ : state) {
        Looked looked;
        std::string error;
        std::FILE* scratch = std::tmpfile(); // as the child has one: the strings past those held
        if (scratch == nullptr) {
            state.SkipWithError("no temporary file");
            break;
        }
        if (!roster::readXlsxStreamed(workbook(), {}, looked, error, roster::StringSpill{::fileno(scratch)},
                                      chunks))
            state.SkipWithError(error.c_str());
        std::fclose(scratch);
        benchmark::DoNotOptimize(looked.bytes);
    }
}
void BM_ReadXlsx(benchmark::State& state) {
    readXlsx(state, roster::ChunkOptions{"row", roster::ChunkOptions{}.chunkBytes, 0});
}
BENCHMARK(BM_ReadXlsx)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_ReadXlsxInChunks(benchmark::State& state) {
    readXlsx(state, std::nullopt);
}
BENCHMARK(BM_ReadXlsxInChunks)->Unit(benchmark::kMillisecond)->UseRealTime();

// A part of 64 MiB of one letter, the first of the name chunks are cut after ("rrrr..."), fed
// in the pieces a part is unpacked in: on 4 workers against the reading thread alone (Arg 0),
// where looking for a cut once cost five times the parse.
class IgnoredInChunks : public roster::ChunkedHandler {
public:
    roster::XmlEvents& events() override { return events_; }
    std::unique_ptr<roster::ChunkedHandler> forChunk() override {
        return std::make_unique<IgnoredInChunks>();
    }
    bool standsAlone() const override { return true; }
    bool atChunkStart() const override { return true; }
    void takeOver(roster::ChunkedHandler&) override {}

private:
    Ignored ignored_;
    roster::XmlEventsOf<Ignored> events_{ignored_};
};

void BM_ChunksOfOneLetter(benchmark::State& state) {
    static const std::string part = "<r>" + std::string(std::size_t{64} << 20, 'r') + "</r>";
    constexpr std::size_t kPiece = 256 << 10;
    for (auto _ : state) {
        IgnoredInChunks handler;
        roster::XmlStream xml(handler.events());
        std::size_t at = 0;
        auto next = [&] {
            std::string_view piece = std::string_view(part).substr(std::min(at, part.size()), kPiece);
            at += piece.size();
            return piece;
        };
        roster::feedInChunks(
            xml, handler, next, {},
            {"row", roster::ChunkOptions{}.chunkBytes, static_cast<unsigned>(state.range(0))});
        xml.finish();
    }
}
BENCHMARK(BM_ChunksOfOneLetter)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
