#include "tests/support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <grp.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "applicants/applicant_table.h"
#include "text/gbk.h"

namespace fs = std::filesystem;

namespace testing_support {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/applicant-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
    // Readable by the unprivileged user the permission tests run as.
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restore write permission first: a test may have made parts read-only.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::set<std::string> TempDir::entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(path_))
        names.insert(e.path().filename().string());
    return names;
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

SmallFilesystem::SmallFilesystem(const std::string& dir, int kib) : dir_(dir) {
    std::string opts = "size=" + std::to_string(kib) + "k,mode=1777";
    mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) == 0;
}

SmallFilesystem::~SmallFilesystem() {
    if (mounted_)
        umount(dir_.c_str());
}

void SmallFilesystem::fill() const {
    std::ofstream out(dir_ + "/fill", std::ios::binary);
    std::string block(4096, 'x');
    while (mounted_ && out.write(block.data(), static_cast<std::streamsize>(block.size())))
        out.flush();
}

int runUnprivileged(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        constexpr uid_t kNobody = 65534;
        bool dropped =
            geteuid() != 0 || (setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0);
        _exit(dropped ? body() : 127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<store::Record> readAllRecords(store::RecordStore& table) {
    std::vector<store::Record> rows;
    if (table.goToRecord(1))
        table.findRecord([&] {
            store::Record& r = rows.emplace_back();
            for (const auto& f : applicants::kFields)
                r.push_back(table.readField(applicants::fieldName(f.field)));
            return false;
        });
    return rows;
}

std::vector<store::Record> readTableFile(const std::string& path) {
    store::RecordStore table;
    return applicants::openApplicantTable(table, path) ? readAllRecords(table) : std::vector<store::Record>();
}

std::vector<applicants::Applicant> readApplicants(const std::string& path) {
    store::RecordStore table;
    std::vector<applicants::Applicant> found;
    if (applicants::openApplicantTable(table, path))
        for (const auto& r : readAllRecords(table))
            found.push_back(applicants::fromRecord(table.fields(), r).value_or(applicants::Applicant{}));
    return found;
}

std::string gbk(const char* utf8) {
    auto bytes = text::utf8ToGbk(utf8);
    if (!bytes)
        throw std::runtime_error(std::string("no GBK form: ") + utf8);
    return *bytes;
}

std::string utf16(const std::string& utf8, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    auto unit = [&](unsigned u) {
        char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    };
    for (std::size_t i = 0; i < utf8.size();) {
        auto b = static_cast<unsigned char>(utf8[i]);
        std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        unsigned cp = n == 1 ? b : b & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
        i += n;
    }
    return out;
}

OnOneCore::OnOneCore() {
    sched_getaffinity(0, sizeof all_, &all_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all_)) {
            CPU_SET(c, &one);
            break;
        }
    sched_setaffinity(0, sizeof one, &one);
}

OnOneCore::~OnOneCore() {
    sched_setaffinity(0, sizeof all_, &all_);
}

WorkingDirectory::WorkingDirectory(const std::string& dir) : previous_(fs::current_path().string()) {
    fs::current_path(dir);
}

WorkingDirectory::~WorkingDirectory() {
    std::error_code ec;
    fs::current_path(previous_, ec);
}

std::string soundRows(int rows) {
    std::string csv;
    const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    for (long long n = 11010519900000001LL; rows > 0; ++n) {
        std::string id = std::to_string(n);
        int sum = 0;
        for (int k = 0; k < 17; ++k)
            sum += (id[static_cast<std::size_t>(k)] - '0') * weights[k];
        id += "10X98765432"[sum % 11];
        if (id.ends_with("000")) // too many of them would be refused as cut to 15 digits
            continue;
        csv += "考生," + id + ",60,是,无\n";
        --rows;
    }
    return csv;
}

} // namespace testing_support
