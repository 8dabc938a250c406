// A sheet's XML read in chunks on several threads against the same XML read on one: any bytes
// as the sheet part of an .xlsx give the same cells, or the same refusal with the same reason
// and line, in chunks of any size (the rows handed on before a refusal may differ: a refused
// workbook is refused whole). The first two bytes choose the chunk size and the workers.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sheets/xlsx_results.h"
#include "tests/support/stored_zip.h"

namespace {

class Kept : public roster::SheetStream {
public:
    void sheet(roster::Sheet header) override { out += "sheet " + header.name + "\n"; }
    void row(roster::SheetRow row) override {
        out += "row " + std::to_string(row.number) + ":";
        for (const auto& c : row.cells)
            out += " " + std::to_string(c.column) + "=" + std::to_string(static_cast<int>(c.type)) + "[" +
                   c.text + "|" + c.formula + "|" + c.shown + "]";
        out += "\n";
    }
    std::string out;
};

std::string read(const std::string& zip, const roster::ChunkOptions& chunks) {
    Kept kept;
    std::string error;
    bool read = roster::readXlsxStreamed(zip, {}, kept, error, {}, chunks);
    return read ? kept.out + "read" : "refused: " + error;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    std::size_t chunk = 1 + data[0] % 64;
    unsigned workers = 1 + data[1] % 3;
    std::string rows(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::string zip =
        testing_support::storedZip(testing_support::xlsxParts(rows, "<si><t>张三</t></si><si><t>x</t></si>"));
    std::string apart = read(zip, {"row", chunk, workers}), whole = read(zip, {"row", chunk, 0});
    if (apart != whole) {
        std::fprintf(stderr, "in chunks of %zu on %u workers:\n%s\non one thread:\n%s\n", chunk, workers,
                     apart.c_str(), whole.c_str());
        std::abort();
    }
    return 0;
}
