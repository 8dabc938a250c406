// The real tool's failures at the table, in Chinese and in English: a folder this user may not
// write (an ordinary one, the office's group folder, an export's), a disk that may only be read, one that is
// full or runs full, a folder that is missing, a directory or a foreign file in the table's
// place, a damaged table and a wrong command line. Each message says what failed, why and what
// to do, and the Chinese one carries no English words beyond file names and the commands it
// names. Cases that need another user, a file system of their own or a group of their own run
// only as root, each in a mount namespace of its own, so nothing of them outlives the case.

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "applicants/applicant_table.h"
#include "store/record_store.h"
#include "support/test_support.h"

namespace {

using testing_support::readBytes;
using testing_support::TempDir;
using testing_support::writeBytes;

constexpr gid_t kOfficeGid = 4242;
constexpr uid_t kNobody = 65534;
// A machine (a container, say) where even root may not mount: the case cannot be made.
constexpr int kCannotPrepare = 77;
const char* const kNoMounts = "no mount namespace here";

// Who runs the tool, and what its machine looks like to it.
enum class As {
    Root,
    Nobody,
    NobodyBesideOfficeGroup,  ///< the office's group exists, nobody is not in it
    NobodyAddedToOfficeGroup, ///< listed in the group, but not in this login's groups
    RootOnReadOnlyDisk,       ///< DIR/disk may only be read
    RootOnFullDisk,           ///< DIR/disk is full
    RootOnSmallDisk,          ///< DIR/disk holds a few hundred KiB
};

struct Said {
    const char* what;
    const char* why;
    const char* todo;
};

struct FailureCase {
    const char* name;
    As as;
    /// Prepares DIR and gives the tool's arguments, DIR standing for the case's folder.
    std::function<std::vector<std::string>(const TempDir&)> make;
    Said english, chinese;
};

std::string idNumber(int n) {
    std::string base = "110105199001" + std::string(5 - std::to_string(n).size(), '0') + std::to_string(n);
    const int weights[] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    int sum = 0;
    for (int i = 0; i < 17; ++i)
        sum += (base[static_cast<std::size_t>(i)] - '0') * weights[i];
    return base + "10X98765432"[sum % 11];
}

std::string roster(const TempDir& d, int rows) {
    std::string text = "姓名,身份证号码,笔试成绩,是否进面试,其他事项\n";
    for (int i = 0; i < rows; ++i)
        text += "张三," + idNumber(i) + ",79,是,无\n";
    writeBytes(d.file("r.csv"), text);
    chmod(d.file("r.csv").c_str(), 0644);
    return d.file("r.csv");
}

std::vector<std::string> importInto(const TempDir& d, const std::string& table, int rows = 1,
                                    bool replace = false) {
    std::vector<std::string> args{"import", roster(d, rows), "--table", d.file(table)};
    if (replace)
        args.emplace_back("--replace");
    return args;
}

// The sample table as DIR/例子.edb, readable by everyone.
void sampleTable(const TempDir& d) {
    store::RecordStore table;
    EXPECT_TRUE(applicants::createAndSeedTable(table, d.file("例子.edb")));
    table.closeTable();
    chmod(d.file("例子.edb").c_str(), 0644);
}

// The group file the tool sees, in the child's own mount namespace.
bool fakeGroupFile(const std::string& dir, const std::string& members) {
    std::string file = dir + "/group";
    writeBytes(file, "root:x:0:\nnogroup:x:65534:\napplicant-office:x:" + std::to_string(kOfficeGid) + ":" +
                         members + "\n");
    return mount(file.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
}

void fillUp(const std::string& dir) {
    std::ofstream out(dir + "/fill", std::ios::binary);
    std::string block(1024, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())))
        out.flush();
}

// Makes the machine the case wants, in the child only; false when it cannot.
bool prepare(As as, const std::string& dir) {
    if (as == As::Root || as == As::Nobody)
        return true;
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    std::string disk = dir + "/disk";
    switch (as) {
    case As::NobodyBesideOfficeGroup:
        return fakeGroupFile(dir, "");
    case As::NobodyAddedToOfficeGroup:
        return fakeGroupFile(dir, "nobody");
    case As::RootOnReadOnlyDisk:
        return mount("tmpfs", disk.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
    case As::RootOnFullDisk:
        if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
            return false;
        fillUp(disk);
        return true;
    case As::RootOnSmallDisk:
        return mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=200k") == 0;
    case As::Root:
    case As::Nobody:
        break;
    }
    return true;
}

bool asNobody(As as) {
    return as == As::Nobody || as == As::NobodyBesideOfficeGroup || as == As::NobodyAddedToOfficeGroup;
}

// Runs the tool under `locale` as the case says; gives what it wrote on standard error.
std::string runTool(const FailureCase& c, const TempDir& d, const std::vector<std::string>& args,
                    const std::string& locale) {
    std::string errFile = d.file("err-" + locale);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0)
            _exit(127);
        if (!prepare(c.as, d.path()))
            _exit(kCannotPrepare);
        if (asNobody(c.as) && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(127);
        std::vector<std::string> argText{APPLICANT_TABLE};
        argText.insert(argText.end(), args.begin(), args.end());
        std::vector<std::string> envText{"LANG=" + locale, "PATH=/usr/bin:/bin", "TMPDIR=" + d.path()};
        std::vector<char*> argv, envp;
        for (auto& a : argText)
            argv.push_back(a.data());
        for (auto& e : envText)
            envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        execve(APPLICANT_TABLE, argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotPrepare)
        return kNoMounts;
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127)
        return "the tool could not be started as the case needs";
    return readBytes(errFile);
}

// The first ASCII word of a Chinese message that is neither part of a path or a file name nor
// one of the commands, options and placeholders a message may name; empty when there is none.
std::string englishLeft(std::string message, const std::string& dir) {
    for (auto at = message.find(dir); at != std::string::npos; at = message.find(dir))
        message.erase(at, dir.size());
    static const std::set<std::string> named{"applicant-table",
                                             "applicant-office",
                                             "applicant-lookup",
                                             "sudo",
                                             "adduser",
                                             "nobody",
                                             "TMPDIR",
                                             "COMMAND",
                                             "FILE",
                                             "ROSTER",
                                             "utf-8"};
    auto wordChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_./-", c);
    };
    for (std::size_t i = 0; i < message.size();) {
        if (!wordChar(message[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < message.size() && wordChar(message[end]))
            ++end;
        std::string word = message.substr(i, end - i);
        i = end;
        int letters = static_cast<int>(std::count_if(
            word.begin(), word.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }));
        bool path = word.find_first_of("/.") != std::string::npos, option = word.starts_with("--");
        if (letters >= 2 && !path && !option && !named.contains(word))
            return word;
    }
    return "";
}

const FailureCase kCases[] = {
    {"folder_not_writable",
     As::Nobody,
     [](const TempDir& d) {
         mkdir(d.file("d").c_str(), 0755);
         return importInto(d, "d/例子.edb");
     },
     {"cannot create it", "Permission denied", "ask the administrator for the right to write"},
     {"无法创建", "权限不够", "请向管理员申请"}},
    {"office_folder_not_member",
     As::NobodyBesideOfficeGroup,
     [](const TempDir& d) {
         mkdir(d.file("d").c_str(), 0755);
         chown(d.file("d").c_str(), 0, kOfficeGid);
         chmod(d.file("d").c_str(), 02775);
         return importInto(d, "d/例子.edb");
     },
     {"cannot create it", "Permission denied",
      "\"sudo adduser nobody applicant-office\", then log out and in"},
     {"无法创建", "权限不够", "\"sudo adduser nobody applicant-office\"，然后注销并重新登录"}},
    {"office_member_not_logged_in_again",
     As::NobodyAddedToOfficeGroup,
     [](const TempDir& d) {
         mkdir(d.file("d").c_str(), 0755);
         chown(d.file("d").c_str(), 0, kOfficeGid);
         chmod(d.file("d").c_str(), 02775);
         return importInto(d, "d/例子.edb");
     },
     {"cannot create it", "after you logged in", "log out and in again"},
     {"无法创建", "登录之后才加入", "请注销并重新登录"}},
    {"table_not_readable",
     As::Nobody,
     [](const TempDir& d) {
         sampleTable(d);
         chmod(d.file("例子.edb").c_str(), 0600);
         return std::vector<std::string>{"check", d.file("例子.edb")};
     },
     {"cannot open it", "Permission denied", "ask the administrator for the right to read"},
     {"打不开", "权限不够", "请向管理员申请读取"}},
    {"export_into_a_folder_not_writable",
     As::Nobody,
     [](const TempDir& d) {
         sampleTable(d);
         mkdir(d.file("out").c_str(), 0755);
         return std::vector<std::string>{"export", "--table", d.file("例子.edb"), "-o",
                                         d.file("out/list.csv")};
     },
     {"cannot make a file in", "Permission denied", "ask the administrator for the right to write"},
     {"无法在文件夹", "权限不够", "请向管理员申请"}},
    {"read_only_disk",
     As::RootOnReadOnlyDisk,
     [](const TempDir& d) {
         mkdir(d.file("disk").c_str(), 0755);
         return importInto(d, "disk/例子.edb");
     },
     {"cannot create it", "Read-only file system", "choose a folder on another disk"},
     {"无法创建", "只读文件系统", "请换一个在其他磁盘上的文件夹"}},
    {"full_disk",
     As::RootOnFullDisk,
     [](const TempDir& d) {
         mkdir(d.file("disk").c_str(), 0755);
         return importInto(d, "disk/例子.edb");
     },
     {"cannot create it", "No space left on device", "make room on that disk"},
     {"无法创建", "设备上没有空间", "腾出空间"}},
    {"disk_runs_full",
     As::RootOnSmallDisk,
     [](const TempDir& d) {
         mkdir(d.file("disk").c_str(), 0755);
         return importInto(d, "disk/例子.edb", 5000);
     },
     {"cannot write it", "No space left on device", "make room on that disk"},
     {"无法写入", "设备上没有空间", "腾出空间"}},
    {"missing_folder",
     As::Root,
     [](const TempDir& d) { return importInto(d, "none/例子.edb"); },
     {"cannot create it", "No such file or directory", "check the path, or make the folder first"},
     {"无法创建", "没有那个文件或目录", "请检查路径"}},
    {"directory_in_place_of_the_table",
     As::Root,
     [](const TempDir& d) {
         mkdir(d.file("例子.edb").c_str(), 0755);
         return importInto(d, "例子.edb", 1, true);
     },
     {"is a directory", "not a table", "move this file away first"},
     {"是文件夹", "不是成绩表", "请先把这个文件移走"}},
    {"foreign_file",
     As::Root,
     [](const TempDir& d) {
         writeBytes(d.file("例子.edb"), "precious notes, no table");
         return importInto(d, "例子.edb", 1, true);
     },
     {"not an applicant table", "not a SQLite database", "move this file away first"},
     {"不是成绩表", "不是成绩表的格式", "请先把这个文件移走"}},
    {"damaged_table",
     As::Root,
     [](const TempDir& d) {
         sampleTable(d);
         truncate(d.file("例子.edb").c_str(), 4096);
         return std::vector<std::string>{"check", d.file("例子.edb")};
     },
     {"damaged", "its size does not match its header", "restore it from a backup"},
     {"已损坏", "文件大小与文件头记录的不符", "请从备份"}},
    {"option_not_known",
     As::Root,
     [](const TempDir& d) {
         return std::vector<std::string>{"import", "--frobnicate", roster(d, 1)};
     },
     {"not understood", "--frobnicate", "run applicant-table --help"},
     {"看不懂这些参数", "--frobnicate", "可以查看用法"}},
    {"options_that_exclude_each_other",
     As::Root,
     [](const TempDir& d) {
         return std::vector<std::string>{"check", d.file("a.edb"), "--table", d.file("b.edb")};
     },
     {"cannot be given together", "the file (FILE), --table", "run applicant-table --help"},
     {"不能同时使用", "文件（FILE）, --table", "可以查看用法"}},
};

class StoreFailureWords : public testing::TestWithParam<FailureCase> {};

TEST_P(StoreFailureWords, SayWhatWhyAndWhatToDoInTheClerksLanguage) {
    const FailureCase& c = GetParam();
    if (c.as != As::Root && geteuid() != 0)
        GTEST_SKIP() << "needs root: another user, a file system or a group of the case's own";
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    std::vector<std::string> args = c.make(dir);
    for (const auto& [locale, said] :
         {std::pair{"C.UTF-8", c.english}, std::pair{"zh_CN.UTF-8", c.chinese}}) {
        std::string err = runTool(c, dir, args, locale);
        if (err == kNoMounts)
            GTEST_SKIP() << "cannot make a mount namespace with a file system or group of its own here";
        for (const char* part : {said.what, said.why, said.todo})
            EXPECT_NE(err.find(part), std::string::npos) << locale << ": \"" << part << "\" not in:\n" << err;
        if (std::string(locale) == "zh_CN.UTF-8") {
            EXPECT_EQ(englishLeft(err, dir.path()), "") << "an English word in:\n" << err;
        }
    }
}

// A table another program holds locked through the tool's whole wait is not damaged: the tool
// says another program is using it and to try again, in the clerk's language.
TEST(StoreFailureWordsHeld, ATableAnotherProgramHoldsIsNotCalledDamaged) {
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    sampleTable(dir);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("例子.edb").c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const FailureCase held{"held",
                           As::Root,
                           nullptr,
                           {"another program is using it", "cannot be read", "try again"},
                           {"另一个程序正在使用它", "无法读取", "再试一次"}};
    std::vector<std::string> args{"check", dir.file("例子.edb")};
    for (const auto& [locale, said] :
         {std::pair{"C.UTF-8", held.english}, std::pair{"zh_CN.UTF-8", held.chinese}}) {
        std::string err = runTool(held, dir, args, locale);
        for (const char* part : {said.what, said.why, said.todo})
            EXPECT_NE(err.find(part), std::string::npos) << locale << ": \"" << part << "\" not in:\n" << err;
        EXPECT_EQ(err.find(locale == std::string("C.UTF-8") ? "damaged" : "已损坏"), std::string::npos)
            << err;
    }
    sqlite3_close(holder);
}

INSTANTIATE_TEST_SUITE_P(Table, StoreFailureWords, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
