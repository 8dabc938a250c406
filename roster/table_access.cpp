#include "roster/table_access.h"

#include <cerrno>
#include <cstring>
#include <ostream>

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "applicants/applicant.h"
#include "applicants/applicant_table.h"
#include "store/platform.h"

namespace roster {
namespace {

constexpr std::size_t kHeaderSize = 100;

std::string because(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

std::string userName(uid_t uid) {
    passwd pw{};
    passwd* found = nullptr;
    char buf[1024];
    std::string name = getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found ? pw.pw_name : "?";
    return name + " (uid " + std::to_string(uid) + ")";
}

const char* kindOf(mode_t mode) {
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

std::uint32_t bigEndianAt(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

std::string headerProblem(const std::string& path) {
    auto h = store::platform::readPrefix(path, kHeaderSize);
    if (!h || h->compare(0, 16, std::string("SQLite format 3\0", 16)) != 0)
        return "not an applicant table (not a SQLite database)";
    if (bigEndianAt(*h, 68) != static_cast<std::uint32_t>(store::kApplicationId))
        return "not an applicant table (a SQLite database of another program)";
    if (bigEndianAt(*h, 60) != static_cast<std::uint32_t>(store::kFormatVersion) || (*h)[18] != 1)
        return "not an applicant table (a format or journal mode this version does not read)";
    return "";
}

std::string journalProblem(const std::string& path) {
    std::string journal = path + "-journal";
    struct stat st {};
    if (lstat(journal.c_str(), &st) != 0)
        return "";
    return "cannot be read: " + journal + ", owned by " + userName(st.st_uid) +
           ", stands beside it and SQLite would play it into the table; if no program was writing the "
           "table, remove that file";
}

std::string sqliteProblem(const std::string& path) {
    sqlite3* db = nullptr;
    std::string why = "damaged";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &s, nullptr) != SQLITE_OK ||
            sqlite3_step(s) != SQLITE_ROW)
            why += std::string(" (SQLite: ") + sqlite3_errmsg(db) + ")";
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return why + "; restore it from a backup (例子.edb.bak-DATE) or import the roster again";
}

} // namespace

std::string whyNotATable(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return because("cannot open it", errno);
    if (S_ISDIR(st.st_mode))
        return "is a directory, not a table";
    if (!S_ISREG(st.st_mode))
        return std::string("is ") + kindOf(st.st_mode) + ", not a table";
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return because("cannot open it", errno);
    close(fd);
    if (std::string why = headerProblem(path); !why.empty())
        return why;
    if (std::string why = journalProblem(path); !why.empty())
        return why;
    store::RecordStore fieldsOnly;
    if (fieldsOnly.openTable(path, store::OpenMode::ReadOnly))
        return "not an applicant table (its fields are not 姓名, 身份证号码, 笔试成绩, 是否进面试, 其他事项)";
    return sqliteProblem(path);
}

bool openApplicantTable(store::RecordStore& store, const std::string& path, std::string& why) {
    // Neither this tool nor the window ever writes a table in place, so a journal beside one is
    // never ours; SQLite, run by a user who may write the table, would play it in.
    why = journalProblem(path);
    if (why.empty() && applicants::openApplicantTable(store, path))
        return true;
    why = whyNotATable(path);
    return false;
}

bool openForReading(store::RecordStore& store, const std::string& path, std::ostream& err) {
    std::string why;
    if (openApplicantTable(store, path, why))
        return true;
    err << path << ": error: " << why << "\n";
    return false;
}

} // namespace roster
