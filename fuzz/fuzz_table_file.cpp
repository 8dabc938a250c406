// Arbitrary bytes as 例子.edb: opening and scanning never crashes, hangs or leaks, and the
// file is never changed.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <stdlib.h>

#include "applicants/applicant_table.h"
#include "query/query_handlers.h"
#include "tests/support/fake_controls.h"

namespace {

std::string g_path;

void require(bool ok) {
    if (!ok)
        std::abort();
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string dir = (std::filesystem::temp_directory_path() / "fuzz-table-XXXXXX").string();
    require(mkdtemp(dir.data()) != nullptr);
    static std::string s_dir = dir;
    std::atexit([] { std::filesystem::remove_all(s_dir); });
    g_path = dir + "/" + applicants::kTableFile;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(g_path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    {
        store::RecordStore table;
        applicants::openApplicantTable(table, g_path);
        if (table.goToRecord(1))
            table.findRecord([&] {
                for (const auto& f : applicants::kFields)
                    store::valueToText(table.readField(applicants::fieldName(f.field)));
                return false;
            });
        testing_support::FakeControls controls(std::string("610113199411035753"));
        query::QueryHandlers(table, controls).lookUpApplicant();
    }
    require(readAll(g_path) == bytes);
    std::filesystem::remove(g_path);
    return 0;
}
