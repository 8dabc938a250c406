// Writes the fuzzers' starting corpora into DIR/<target>/: known GBK texts, seed numbers with
// and without blanks, and good and cut table files.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "applicants/applicant_table.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& dir, const std::vector<std::string>& inputs) {
    fs::create_directories(dir);
    for (std::size_t i = 0; i < inputs.size(); ++i)
        write(dir / ("seed-" + std::to_string(i)), inputs[i]);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    fs::path root = argv[1];
    writeAll(root / "fuzz_gbk", {"\xD5\xC5\xC8\xFD",
                                 "\xA1\xA1"
                                 "123\xA1\xA1",
                                 "\xB0\xA1\xA1", "\x81\x5C\x83\x7C", "\xFF\x80\xAA\xA1", " \t", "z\0h\0"});
    std::vector<std::string> queries;
    for (const auto& seed : applicants::seedApplicants()) {
        const auto& id = seed.idNumber;
        queries.push_back(id);
        queries.push_back(" \xA1\xA1" + id + "\t");
    }
    queries.push_back("31010419951018567x");
    writeAll(root / "fuzz_lookup", queries);

    fs::path scratch = root / "scratch";
    fs::create_directories(scratch);
    store::RecordStore table;
    if (!applicants::createAndSeedTable(table, (scratch / applicants::kTableFile).string()))
        return 1;
    table.closeTable();
    std::string good = readAll(scratch / applicants::kTableFile);
    fs::remove_all(scratch);
    writeAll(root / "fuzz_table_file", {good, good.substr(0, 4096), good.substr(0, 100), "SQLite format 3"});
    return 0;
}
