// The lookup with arbitrary query bytes on the seeded table: it shows a seed row exactly when
// the trimmed query is that row's number, otherwise five empty boxes; saving stays disabled.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>

#include "applicants/applicant_table.h"
#include "query/query_handlers.h"
#include "tests/support/fake_controls.h"
#include "text/text_services.h"

namespace {

store::RecordStore* g_table = nullptr;

void require(bool ok) {
    if (!ok)
        std::abort();
}

std::vector<std::string> expectedFor(const std::string& query) {
    for (const auto& seed : applicants::seedApplicants()) {
        if (seed.idNumber == text::trimBlanks(query)) {
            auto texts = applicants::fieldTexts(seed);
            return {texts.begin(), texts.end()};
        }
    }
    return std::vector<std::string>(5);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string dir = (std::filesystem::temp_directory_path() / "fuzz-lookup-XXXXXX").string();
    require(mkdtemp(dir.data()) != nullptr);
    static std::string s_dir = dir;
    std::atexit([] { std::filesystem::remove_all(s_dir); });
    g_table = new store::RecordStore;
    require(applicants::createAndSeedTable(*g_table, dir + "/" + applicants::kTableFile));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string query(reinterpret_cast<const char*>(data), size);
    testing_support::FakeControls controls(query);
    controls.saveEnabled = true;
    query::QueryHandlers handlers(*g_table, controls);
    handlers.lookUpApplicant();
    require(controls.results() == expectedFor(query));
    require(!controls.saveEnabled);
    require(controls.readBox(query::Box::Query) == query); // the query box is never written
    return 0;
}
