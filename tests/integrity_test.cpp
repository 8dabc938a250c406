// The import, check and export attacked as a hostile local user and a careless office would:
// a shared folder (mode 1777, or 0777 where private folders are swapped for links) with another
// user (nobody) at work in it, a roster that changes while it is read, full temporary storage,
// odd targets of import and export, exports' permissions, formula-like fields, a forged index,
// fields in another order, two imports at once, hostile values, and a planted journal. Also the
// message each failure prints.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "applicants/applicant_table.h"
#include "roster/commands.h"
#include "roster/export_file.h"
#include "store/new_table.h"
#include "store/platform.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace {

constexpr uid_t kNobody = 65534;
const std::string kHeader = "姓名,身份证号码,笔试成绩,是否进面试,其他事项\n";
const std::string kGoodRow = "张三,110105199001011232,79,是,无\n";

struct Outcome {
    int code;
    std::string out, err;
};

Outcome import(const std::string& csv, const std::string& table, bool replace = false) {
    roster::ImportOptions o;
    o.roster = csv;
    o.table = table;
    o.replace = replace;
    std::ostringstream out, err;
    int code = roster::importRoster(o, out, err);
    return {code, out.str(), err.str()};
}

Outcome exportFile(const std::string& table, const std::string& output, const std::string& format) {
    roster::ExportOptions o;
    o.table = table;
    o.output = output;
    o.format = format;
    std::ostringstream err;
    int code = roster::exportAs(o, stdout, err);
    return {code, "", err.str()};
}

Outcome check(const std::string& table) {
    std::ostringstream out, err;
    int code = roster::checkTable(table, out, err);
    return {code, out.str(), err.str()};
}

void seed(const std::string& table) {
    store::RecordStore s;
    ASSERT_TRUE(applicants::createAndSeedTable(s, table));
}

// A roster of `rows` applicants with valid, distinct numbers, none of which draws a warning.
std::string roster(int rows) {
    std::string csv = kHeader;
    const int w[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    for (long long n = 11010519900000001LL; rows > 0; ++n) {
        std::string id = std::to_string(n);
        int sum = 0;
        for (int k = 0; k < 17; ++k)
            sum += (id[static_cast<std::size_t>(k)] - '0') * w[k];
        id += "10X98765432"[sum % 11];
        if (id.ends_with("000"))
            continue;
        csv += "张三," + id + ",60,是,无\n";
        --rows;
    }
    return csv;
}

bool root() {
    return geteuid() == 0;
}

// A folder every user may write to, as an office's shared folder.
void share(const TempDir& dir) {
    chmod(dir.path().c_str(), 01777);
}

// Runs `body` as nobody in a child that the test stops; reports what it managed via its exit.
// A test that ends early (a failed ASSERT) still stops it; and it dies with the test's process,
// which the change of user would otherwise forget (it clears the parent-death signal).
class Intruder {
public:
    explicit Intruder(const std::function<int(const std::atomic<bool>&)>& body) {
        pid_ = fork();
        if (pid_ == 0) {
            static std::atomic<bool> stop{false};
            signal(SIGTERM, [](int) { stop = true; });
            bool dropped = setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            _exit(dropped ? body(stop) : 127);
        }
    }
    ~Intruder() {
        if (pid_ > 0)
            stop();
    }
    Intruder(const Intruder&) = delete;
    Intruder& operator=(const Intruder&) = delete;
    int stop() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
};

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            names.emplace_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Nobody's attack on whatever is being built: opens it, takes a shared lock on it for a
// while, and plants the journal SQLite would play into it. Exits with what succeeded
// (1: opened a file being built, 2: planted a journal for it).
int attackBuilds(const std::string& dir, const std::atomic<bool>& stop) {
    int got = 0;
    while (!stop) {
        for (const auto& name : namesIn(dir)) {
            if (name.find(".new-") == std::string::npos || name.ends_with("-journal"))
                continue;
            std::string path = dir + "/" + name;
            struct stat st {};
            if (lstat(path.c_str(), &st) != 0)
                continue;
            std::string file = S_ISDIR(st.st_mode) ? path + "/table" : path;
            int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK);
            if (fd >= 0) {
                got |= 1;
                flock(fd, LOCK_SH | LOCK_NB);
                usleep(20000);
                close(fd);
            }
            int j = open((file + "-journal").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (j >= 0) {
                got |= 2;
                close(j);
                unlink((file + "-journal").c_str());
            }
        }
    }
    return got;
}

// Rows 1, 4, 5: a build in a shared folder can be neither read, locked, nor fed a journal by
// another user, and the first start and the import finish.
TEST(HostileUser, CannotReadLockOrFeedATableBeingBuilt) {
    if (!root())
        GTEST_SKIP() << "a second user needs root";
    TempDir dir;
    share(dir);
    std::string table = dir.file("例子.edb");
    writeBytes(dir.file("r.csv"), roster(30000));
    Intruder intruder([&](const std::atomic<bool>& stop) { return attackBuilds(dir.path(), stop); });
    auto longest = std::chrono::steady_clock::duration::zero();
    for (int i = 0; i < 40; ++i) {
        std::filesystem::remove(table);
        auto start = std::chrono::steady_clock::now();
        seed(table);
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
    }
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(import(dir.file("r.csv"), table, true).code, 0);
    int got = intruder.stop();
    std::cout << "40 seedings and 3 imports beside an intruder; longest seeding "
              << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms\n";
    EXPECT_EQ(got & 1, 0) << "the intruder opened a table being built";
    EXPECT_EQ(got & 2, 0) << "the intruder planted a journal for a table being built";
    EXPECT_EQ(readTableFile(table).size(), 30000u);
}

std::vector<std::string> leftovers(const TempDir& dir) {
    std::vector<std::string> found;
    for (const auto& n : dir.entries())
        if (n.find(".new-") != std::string::npos)
            found.push_back(n);
    return found;
}

// Builds of killed makers are removed by the next one; a build whose maker still works, and
// another user's, stay.
TEST(HostileUser, OnlyBuildsOfGoneMakersAreRemoved) {
    TempDir dir;
    share(dir);
    std::string table = dir.file("t.edb");
    std::filesystem::create_directory(table + ".new-dead01");
    writeBytes(table + ".new-dead01/table", "half a table");
    writeBytes(table + ".new-dead01/table-journal", "journal");
    std::filesystem::create_directory(table + ".new-other1");
    bool otherUser = root() && chown((table + ".new-other1").c_str(), kNobody, kNobody) == 0;
    store::NewTable alive(table, applicants::applicantFields()); // removes what dead makers left
    ASSERT_TRUE(alive.valid()) << alive.error();
    EXPECT_FALSE(std::filesystem::exists(table + ".new-dead01"));
    store::platform::removeStaleTempFiles(table); // as another start does while `alive` works
    auto found = leftovers(dir);
    auto count = [&](const char* name) { return std::count(found.begin(), found.end(), name); };
    EXPECT_EQ(count("t.edb.new-dead01"), 0);
    EXPECT_EQ(count("t.edb.new-other1"), otherUser ? 1 : 0);
    EXPECT_EQ(found.size(), otherUser ? 2u : 1u) << "the live build stays, and another user's";
}

// Nobody's attack on a folder without the sticky bit: every private folder that appears in
// `dir` is renamed away and a link to `vault` (root's alone) put in its place, so that a writer
// that opens files by the folder's name would write into the vault. Exits with the number of
// folders swapped (at most 100).
int swapPrivateFolders(const std::string& dir, const std::string& vault, const std::atomic<bool>& stop) {
    int swapped = 0;
    while (!stop) {
        for (const auto& name : namesIn(dir)) {
            bool private_ =
                name.find(".tmp-") != std::string::npos || name.find(".new-") != std::string::npos;
            std::string path = dir + "/" + name;
            struct stat st {};
            if (!private_ || name.starts_with("moved-") || lstat(path.c_str(), &st) != 0 ||
                !S_ISDIR(st.st_mode))
                continue;
            if (rename(path.c_str(), (dir + "/moved-" + name).c_str()) == 0 &&
                symlink(vault.c_str(), path.c_str()) == 0)
                ++swapped;
        }
    }
    return std::min(swapped, 100);
}

// What happened in a folder since the watch began: the number of inotify events.
class FolderWatch {
public:
    explicit FolderWatch(const std::string& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        inotify_add_watch(fd_, dir.c_str(), IN_ALL_EVENTS & ~(IN_CLOSE_NOWRITE | IN_ACCESS));
    }
    ~FolderWatch() { close(fd_); }
    int events() const {
        int n = 0;
        alignas(inotify_event) char buf[4096];
        for (ssize_t got; (got = read(fd_, buf, sizeof buf)) > 0;)
            for (char* p = buf; p < buf + got;
                 p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
                ++n;
        return n;
    }

private:
    int fd_;
};

// In a folder any user may write to (no sticky bit), another user who swaps each
// private folder for a link to root's own folder the moment it appears never makes an export,
// an import or a seeding write there: files in a private folder are reached through its open
// descriptor, and one that was moved is refused before its file takes its name.
TEST(HostileUser, CannotRedirectWhatIsWrittenInAPrivateFolder) {
    if (!root())
        GTEST_SKIP() << "a second user needs root";
    TempDir shared, mine;
    chmod(shared.path().c_str(), 0777);
    std::string vault = shared.file("vault");
    mkdir(vault.c_str(), 0700);
    for (const char* name : {"x.xlsx", "x.csv", "table"})
        writeBytes(vault + "/" + name, "root's own\n");
    seed(mine.file("t.edb"));
    writeBytes(mine.file("r.csv"), roster(2000));
    using Write = std::function<Outcome(int)>;
    std::vector<std::pair<const char*, Write>> writers{
        {"export xlsx", [&](int) { return exportFile(mine.file("t.edb"), shared.file("x.xlsx"), "xlsx"); }},
        {"export csv", [&](int) { return exportFile(mine.file("t.edb"), shared.file("x.csv"), "csv"); }},
        {"import",
         [&](int n) { return import(mine.file("r.csv"), shared.file("i" + std::to_string(n) + ".edb")); }},
        {"seeding", [&](int n) {
             store::NewTable t(shared.file("s" + std::to_string(n) + ".edb"), applicants::applicantFields());
             for (const auto& r : applicants::seedRecords())
                 t.append(r);
             return Outcome{t.publish() == store::NewTableResult::Published ? 0 : 1, "", t.error()};
         }}};
    FolderWatch watch(vault);
    Intruder intruder(
        [&](const std::atomic<bool>& stop) { return swapPrivateFolders(shared.path(), vault, stop); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int refused = 0, rounds = 0;
    for (; rounds < 15 && std::chrono::steady_clock::now() < deadline; ++rounds)
        for (const auto& [name, write] : writers) {
            Outcome r = write(rounds);
            bool saidMoved = r.err.find("moved away meanwhile") != std::string::npos ||
                             r.err.find("File exists") != std::string::npos;
            EXPECT_TRUE(r.code == 0 || saidMoved) << name << ": " << r.err;
            refused += r.code != 0;
        }
    int swapped = intruder.stop();
    EXPECT_EQ(watch.events(), 0) << "something was written in root's own folder";
    for (const char* name : {"x.xlsx", "x.csv", "table"})
        EXPECT_EQ(readBytes(vault + "/" + name), "root's own\n") << name;
    EXPECT_EQ(namesIn(vault).size(), 5u);
    EXPECT_GT(swapped, 0) << "the attack never ran";
    std::cout << rounds << " rounds of 4 writers: " << swapped << " private folders swapped, " << refused
              << " writes refused, nothing written in root's folder\n";
}

// Row 5: the new table takes the old one's mode and group; an interrupted import leaves
// nothing behind.
TEST(HostileUser, ReplacedTableKeepsItsModeAndGroup) {
    if (!root())
        GTEST_SKIP() << "changing a file's group needs root";
    TempDir dir;
    std::string table = dir.file("例子.edb");
    seed(table);
    ASSERT_EQ(chmod(table.c_str(), 0640), 0);
    ASSERT_EQ(chown(table.c_str(), 0, kNobody), 0);
    writeBytes(dir.file("r.csv"), kHeader + kGoodRow);
    mode_t old = umask(0);
    Outcome r = import(dir.file("r.csv"), table, true);
    umask(old);
    ASSERT_EQ(r.code, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat(table.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_gid, kNobody);
}

TEST(HostileUser, TerminatedImportLeavesNoBuildBehind) {
    TempDir dir;
    writeBytes(dir.file("r.csv"), roster(200000));
    int removed = 0;
    for (int delayMs : {0, 100, 300}) {
        pid_t pid = fork();
        if (pid == 0) {
            roster::stopImportsOnSignals();
            _exit(import(dir.file("r.csv"), dir.file("例子.edb")).code);
        }
        for (int waited = 0; leftovers(dir).empty() && waited < 10000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // until the build has begun
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        bool building = !leftovers(dir).empty();
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(leftovers(dir).empty()) << "after SIGTERM at " << delayMs << " ms";
        removed += building && WIFEXITED(status) && WEXITSTATUS(status) == 1;
        std::filesystem::remove(dir.file("例子.edb"));
    }
    std::cout << "SIGTERM during 3 imports: " << removed << " stopped mid-build and cleaned up\n";
}

// Row 2: a roster that is rewritten while it is imported (row 2 made bad, same length, after
// the import has read past it) goes in as it was checked, or not at all.
TEST(RosterChanges, OnlyTheBytesThatWereCheckedGoIn) {
    TempDir dir;
    std::string csv = dir.file("r.csv");
    const std::string good = "李四,31010419951018567X,79,是,无\n",
                      bad = "李四,31010419951018567x,79,Y  ,无\n";
    ASSERT_EQ(good.size(), bad.size());
    std::string body = roster(200000);
    body.insert(kHeader.size(), good);
    int imported = 0, refused = 0;
    for (int delayMs : {100, 300, 600}) {
        writeBytes(csv, body);
        std::filesystem::remove(dir.file("t.edb"));
        pid_t pid = fork();
        if (pid == 0)
            _exit(import(csv, dir.file("t.edb")).code);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        int fd = open(csv.c_str(), O_WRONLY);
        EXPECT_EQ(pwrite(fd, bad.data(), bad.size(), static_cast<off_t>(kHeader.size())),
                  static_cast<ssize_t>(bad.size()));
        close(fd);
        int status = 0;
        waitpid(pid, &status, 0);
        auto rows = readTableFile(dir.file("t.edb"));
        if (WEXITSTATUS(status) == 0) {
            ++imported;
            ASSERT_FALSE(rows.empty());
            EXPECT_EQ(std::get<std::string>(rows[0][1]), "31010419951018567X")
                << "after " << delayMs << " ms";
            EXPECT_EQ(std::get<std::string>(rows[0][3]), gbk("是")) << "after " << delayMs << " ms";
        } else {
            ++refused;
            EXPECT_TRUE(rows.empty());
        }
    }
    std::cout << "roster rewritten during 3 imports: " << imported << " imported (exit 0), " << refused
              << " refused\n";
}

TEST(RosterChanges, StandardInputWorksAsRoster) {
    TempDir dir;
    writeBytes(dir.file("r.csv"), kHeader + kGoodRow);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(dir.file("r.csv").c_str(), O_RDONLY);
        int pipefd[2];
        if (fd < 0 || pipe(pipefd) != 0)
            _exit(9);
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (write(pipefd[1], buf, static_cast<std::size_t>(n)) != n)
            _exit(9);
        close(pipefd[1]);
        dup2(pipefd[0], STDIN_FILENO);
        _exit(import("/dev/stdin", dir.file("t.edb")).code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readTableFile(dir.file("t.edb")).size(), 1u);
}

// The peak resident memory of a running process since its exec (VmHWM), or 0.
long highWaterKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    return 0;
}

// Runs applicant-table with `args` and `env` added; `peakKib` receives its peak memory as seen
// while it ran (a fork's or spawn's own count would include this test's memory).
// A signal sent to the tool once it has run `afterMs` and sleeps; how long it then took to exit goes to
// `tookMs`. One that has not exited 5 s after the signal is killed.
// True while `pid` sleeps in the kernel, as a tool waiting on a pipe does. A loaded machine can
// take longer than any fixed delay to bring the tool that far; a signal sent before it has set
// its handlers would end it the default way and prove nothing.
bool asleep(pid_t pid) {
    std::string stat = readBytes("/proc/" + std::to_string(pid) + "/stat");
    std::size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
}

struct StopSignal {
    int signal = 0;
    int afterMs = 0;
    long* tookMs = nullptr;
};

Outcome runTool(const std::vector<std::string>& args, const std::vector<std::string>& env,
                long* peakKib = nullptr, const StopSignal& stop = {}) {
    TempDir io;
    std::vector<std::string> envText(env);
    for (char** e = environ; *e != nullptr; ++e)
        envText.emplace_back(*e);
    auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> p;
        for (auto& t : texts)
            p.push_back(t.data());
        p.push_back(nullptr);
        return p;
    };
    std::vector<std::string> argText{APPLICANT_TABLE};
    argText.insert(argText.end(), args.begin(), args.end());
    auto argv = pointers(argText), envp = pointers(envText);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, io.file("out").c_str(), O_WRONLY | O_CREAT,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, io.file("err").c_str(), O_WRONLY | O_CREAT,
                                     0600);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, APPLICANT_TABLE, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return {127, "", ""};
    int status = 0;
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    auto started = Clock::now();
    std::optional<Clock::time_point> signalled;
    for (long peak = 0; waitpid(pid, &status, WNOHANG) == 0;
         std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
        peak = std::max(peak, highWaterKib(pid));
        if (peakKib != nullptr)
            *peakKib = peak;
        if (stop.signal != 0 && !signalled && ms(Clock::now() - started) >= stop.afterMs && asleep(pid)) {
            kill(pid, stop.signal);
            signalled = Clock::now();
        }
        if (signalled && ms(Clock::now() - *signalled) > 5000)
            kill(pid, SIGKILL);
    }
    if (stop.tookMs != nullptr && signalled)
        *stop.tookMs = static_cast<long>(ms(Clock::now() - *signalled));
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), readBytes(io.file("out")),
            readBytes(io.file("err"))};
}

// What a pipe may bring is bounded: /dev/zero is refused after 1 GiB, and nothing of it stays
// in the table's folder or in TMPDIR.
TEST(Pipes, EndlessInputIsRefusedAndLeavesNothing) {
    TempDir dir, tmp;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"import", "/dev/zero", "--table", dir.file("t.edb")},
          std::vector<std::string>{"check", "/dev/zero"}}) {
        Outcome r = runTool(args, {"TMPDIR=" + tmp.path(), "LANG=C.UTF-8"});
        EXPECT_EQ(r.code, 1) << args[0];
        EXPECT_NE(r.err.find("/dev/zero: error: brings more than 1 GiB through a pipe, more than any roster"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(dir.entries().empty()) << args[0];
        EXPECT_TRUE(tmp.entries().empty()) << args[0];
    }
}

// Unicode text is turned into UTF-8 block by block: a file that declares gigabytes (sparse, so
// it costs no disk) is refused by its size at once with a small peak (before: read whole, 5 GB),
// and a character whose two halves fall into two blocks comes through whole.
TEST(UnicodeText, IsBoundedAndTurnedBlockByBlock) {
    TempDir dir, tmp;
    std::string sparse = dir.file("sparse.txt");
    writeBytes(sparse, "\xFF\xFE");
    ASSERT_EQ(truncate(sparse.c_str(), 5LL << 30), 0);
    long peakKib = 0;
    Outcome big = runTool({"check", sparse}, {"TMPDIR=" + tmp.path(), "LANG=C.UTF-8"}, &peakKib);
    EXPECT_EQ(big.code, 1);
    EXPECT_NE(big.err.find("is Unicode text (UTF-16) of more than 1024 MiB"), std::string::npos) << big.err;
    EXPECT_LT(peakKib, 64 * 1024);
    EXPECT_TRUE(tmp.entries().empty());

    // The first block read ends after 32,767 units (the byte order mark is not read): the name's
    // first character is the last unit of it and its second half opens the next.
    const std::string header = "姓名,身份证号码,笔试成绩,是否进面试,其他事项\r\n";
    const std::size_t headerUnits = utf16(header, false).size() / 2 - 1;
    std::string row = std::string(32767 - headerUnits, ' ') + "𠈌明,110105199001011232,78,是,无\r\n";
    std::string roster = dir.file("rare.txt");
    writeBytes(roster, utf16(header + row, false));
    Outcome imported = runTool({"import", roster, "--table", dir.file("t.edb")}, {"TMPDIR=" + tmp.path()});
    ASSERT_EQ(imported.code, 0) << imported.err;
    Outcome exported = runTool({"export", "--table", dir.file("t.edb")}, {"TMPDIR=" + tmp.path()});
    EXPECT_NE(exported.out.find("\"𠈌明\",\"110105199001011232\""), std::string::npos) << exported.out;
}

// SIGTERM, SIGINT and SIGHUP stop an import or a check waiting on a FIFO (with no writer yet,
// or held open by a writer that sends nothing) within a moment, and nothing is left.
TEST(Pipes, EverySignalStopsAWaitAtOnce) {
    TempDir dir, tmp;
    std::string fifo = dir.file("f");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Wait {
        const char* name;
        std::vector<std::string> args;
        bool writerHoldsIt;
    };
    const Wait waits[] = {{"import, no writer", {"import", fifo, "--table", dir.file("t.edb")}, false},
                          {"import, a silent writer", {"import", fifo, "--table", dir.file("t.edb")}, true},
                          {"check, a silent writer", {"check", fifo}, true}};
    for (const Wait& w : waits)
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
            int writer = w.writerHoldsIt ? open(fifo.c_str(), O_RDWR | O_CLOEXEC) : -1;
            long tookMs = -1;
            Outcome r =
                runTool(w.args, {"TMPDIR=" + tmp.path(), "LANG=C.UTF-8"}, nullptr, {signal, 200, &tookMs});
            if (writer >= 0)
                close(writer);
            EXPECT_EQ(r.code, 1) << w.name << ", signal " << signal;
            EXPECT_NE(r.err.find(fifo + ": error: stopped by a signal; nothing was written"),
                      std::string::npos)
                << w.name << ", signal " << signal << ": " << r.err;
            EXPECT_LT(tookMs, 2000) << w.name << ", signal " << signal;
            EXPECT_EQ(dir.entries(), std::set<std::string>{"f"}) << w.name;
            EXPECT_TRUE(tmp.entries().empty()) << w.name;
        }
}

// Row 3: with TMPDIR on a full filesystem, a duplicate in a long roster is still found.
TEST(FullTemporaryStorage, DuplicateInALongRosterIsStillFound) {
    if (!root())
        GTEST_SKIP() << "mounting a small filesystem needs root";
    TempDir dir, tmp;
    SmallFilesystem full(tmp.path(), 64);
    full.fill();
    if (!full.mounted())
        GTEST_SKIP() << "cannot mount tmpfs here";
    std::string csv = roster(80000) + "李四,110105199000000013,1,否,无\n";
    writeBytes(dir.file("r.csv"), csv);
    Outcome r =
        runTool({"import", dir.file("r.csv"), "--table", dir.file("t.edb")}, {"TMPDIR=" + tmp.path()});
    EXPECT_EQ(r.code, 1) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find("身份证号码 110105199000000013 stands on several rows (2, 80002)"),
              std::string::npos)
        << r.err.substr(0, 2000);
    EXPECT_FALSE(store::platform::fileExists(dir.file("t.edb")));
}

// The check keeps its numbers in TMPDIR: when that is full, it says so instead of finding nothing.
TEST(FullTemporaryStorage, CheckSaysItCannotLookForDuplicates) {
    if (!root())
        GTEST_SKIP() << "mounting a small filesystem needs root";
    TempDir dir, tmp;
    writeBytes(dir.file("r.csv"), roster(80000));
    ASSERT_EQ(import(dir.file("r.csv"), dir.file("t.edb")).code, 0);
    SmallFilesystem full(tmp.path(), 64);
    full.fill();
    if (!full.mounted())
        GTEST_SKIP() << "cannot mount tmpfs here";
    Outcome r = runTool({"check", "--table", dir.file("t.edb")}, {"TMPDIR=" + tmp.path()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(dir.file("t.edb") + ": error: cannot look for duplicate numbers (SQLite: "),
              std::string::npos)
        << r.err;
}

// Row 6: --replace replaces only an intact applicant table.
struct OddTarget {
    const char* name;
    std::function<void(const TempDir&, const std::string&)> make;
};

class OddTargets : public testing::TestWithParam<OddTarget> {};

TEST_P(OddTargets, AreRefusedAndLeftAsTheyWere) {
    TempDir dir;
    std::string target = dir.file("t.edb");
    writeBytes(dir.file("r.csv"), kHeader + kGoodRow);
    GetParam().make(dir, target);
    struct stat before {};
    ASSERT_EQ(lstat(target.c_str(), &before), 0);
    std::string bytes = S_ISREG(before.st_mode) ? readBytes(target) : "";
    auto entries = dir.entries();
    Outcome r = import(dir.file("r.csv"), target, true);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("--replace only replaces an applicant table"), std::string::npos) << r.err;
    struct stat after {};
    ASSERT_EQ(lstat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (S_ISREG(before.st_mode)) {
        EXPECT_TRUE(readBytes(target) == bytes);
    }
    EXPECT_EQ(dir.entries(), entries) << "no backup, nothing left";
}

INSTANTIATE_TEST_SUITE_P(
    Table, OddTargets,
    testing::Values(
        OddTarget{"text_file", [](const TempDir&, const std::string& t) { writeBytes(t, "notes\n"); }},
        OddTarget{"fifo", [](const TempDir&, const std::string& t) { mkfifo(t.c_str(), 0600); }},
        OddTarget{"directory", [](const TempDir&, const std::string& t) { mkdir(t.c_str(), 0700); }},
        OddTarget{"null_device",
                  [](const TempDir&, const std::string& t) {
                      if (mknod(t.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                          mkfifo(t.c_str(), 0600); // without root: some other special file
                  }},
        OddTarget{"the_roster_itself",
                  [](const TempDir& d, const std::string& t) {
                      std::filesystem::rename(d.file("r.csv"), t);
                      std::filesystem::create_symlink(t, d.file("r.csv"));
                  }},
        OddTarget{"foreign_sqlite_database",
                  [](const TempDir&, const std::string& t) {
                      std::vector<store::FieldSpec> other{{"x", store::kTextType, 5}};
                      store::publishNewTable(t, other, {});
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OddTargets, LinkedTableIsReplacedAtItsTargetWithARealBackup) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("real"));
    std::string real = dir.file("real/例子.edb");
    seed(real);
    std::string before = readBytes(real);
    std::filesystem::create_symlink(real, dir.file("例子.edb"));
    writeBytes(dir.file("r.csv"), kHeader + kGoodRow);
    Outcome r = import(dir.file("r.csv"), dir.file("例子.edb"), true);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("例子.edb")));
    EXPECT_EQ(readTableFile(dir.file("例子.edb")).size(), 1u);
    std::string backup;
    for (const auto& n : namesIn(dir.file("real")))
        if (n.find(".bak-") != std::string::npos)
            backup = dir.file("real/" + n);
    ASSERT_FALSE(backup.empty()) << "the backup stands beside the real table";
    EXPECT_FALSE(std::filesystem::is_symlink(backup));
    EXPECT_TRUE(readBytes(backup) == before);
}

// Row 7: a table whose fields stand in another order is checked and exported by name.
TEST(FieldOrder, CheckAndExportReadFieldsByName) {
    TempDir dir;
    auto fields = applicants::applicantFields();
    std::vector<store::FieldSpec> reversed(fields.rbegin(), fields.rend());
    std::vector<store::Record> rows{
        {gbk("无"), gbk("是"), 79.0, std::string("110105199001011232"), gbk("张三")},
        {gbk("缺考"), gbk("否"), 0.0, std::string("31010419951018567X"), gbk("李四")}};
    ASSERT_EQ(store::publishNewTable(dir.file("t.edb"), reversed, rows), store::NewTableResult::Published);
    std::ostringstream out, err;
    EXPECT_EQ(roster::checkTable(dir.file("t.edb"), out, err), 0) << err.str();
    EXPECT_NE(out.str().find("2 records, 0 errors, 0 warnings"), std::string::npos) << out.str();
    std::FILE* csv = std::fopen(dir.file("e.csv").c_str(), "wb");
    ASSERT_EQ(roster::exportTable(dir.file("t.edb"), "utf-8", csv, err), 0) << err.str();
    std::fclose(csv);
    EXPECT_EQ(readBytes(dir.file("e.csv")),
              "\"姓名\",\"身份证号码\",\"笔试成绩\",\"是否进面试\",\"其他事项\"\r\n"
              "\"张三\",\"110105199001011232\",\"79\",\"是\",\"无\"\r\n"
              "\"李四\",\"31010419951018567X\",\"0\",\"否\",\"缺考\"\r\n");
}

// A CSV written with -o, for people, marks each field a spreadsheet would compute as a
// formula with a leading apostrophe; the CSV on standard output, for programs, stays exact.
TEST(FormulaFields, AreMarkedAsTextOnlyInAFileForSpreadsheets) {
    TempDir dir;
    std::vector<store::Record> rows{
        {gbk("=1+1"), std::string("110105199001011232"), 79.0, gbk("是"), gbk("=CONCAT(A1;B1)")},
        {gbk("+86张三"), std::string("31010419951018567X"), 0.0, gbk("否"), gbk("-5分")},
        {gbk("@SUM(A1)"), std::string("110105199001011259"), 60.0, gbk("是"), gbk("a=b, 1+1, x@y")}};
    store::NewTable table(dir.file("t.edb"), applicants::applicantFields(), store::Widths::FitData);
    for (const auto& row : rows)
        table.append(row);
    ASSERT_EQ(table.publish(), store::NewTableResult::Published) << table.error();
    const std::string header = "\"姓名\",\"身份证号码\",\"笔试成绩\",\"是否进面试\",\"其他事项\"\r\n";
    std::FILE* csv = std::fopen(dir.file("stdout.csv").c_str(), "wb");
    std::ostringstream err;
    ASSERT_EQ(roster::exportTable(dir.file("t.edb"), "utf-8", csv, err), 0) << err.str();
    std::fclose(csv);
    EXPECT_EQ(readBytes(dir.file("stdout.csv")),
              header + "\"=1+1\",\"110105199001011232\",\"79\",\"是\",\"=CONCAT(A1;B1)\"\r\n"
                       "\"+86张三\",\"31010419951018567X\",\"0\",\"否\",\"-5分\"\r\n"
                       "\"@SUM(A1)\",\"110105199001011259\",\"60\",\"是\",\"a=b, 1+1, x@y\"\r\n");
    Outcome r = exportFile(dir.file("t.edb"), dir.file("people.csv"), "csv");
    ASSERT_EQ(r.code, 0) << r.err;
    // A file for people: a byte order mark so that a spreadsheet program reads UTF-8.
    EXPECT_EQ(readBytes(dir.file("people.csv")),
              "\xEF\xBB\xBF" + header +
                  "\"'=1+1\",\"110105199001011232\",\"79\",\"是\",\"'=CONCAT(A1;B1)\"\r\n"
                  "\"'+86张三\",\"31010419951018567X\",\"0\",\"否\",\"'-5分\"\r\n"
                  "\"'@SUM(A1)\",\"110105199001011259\",\"60\",\"是\",\"a=b, 1+1, x@y\"\r\n");
    // The import takes the mark away again, with a note: the same table.
    r = import(dir.file("people.csv"), dir.file("again.edb"));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(
        r.err.find("people.csv:2: note: the apostrophe before 姓名 \"=1+1\", a spreadsheet's mark for text, "
                   "was removed"),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("5 text marks (apostrophes) removed"), std::string::npos) << r.out;
    EXPECT_EQ(readApplicants(dir.file("again.edb")), readApplicants(dir.file("t.edb")));
}

// Where the import takes a leading apostrophe for a spreadsheet's text mark, and where it is
// part of the value.
TEST(FormulaFields, ImportRemovesOnlyATextMark) {
    struct Case {
        const char* remark;
        const char* stored;
    };
    for (const Case& c : {Case{"'=1+1", "=1+1"}, Case{"'+1", "+1"}, Case{"'-", "-"}, Case{"'@x", "@x"},
                          Case{"'110105199001011232", "110105199001011232"},
                          Case{"'31010419951018567x", "31010419951018567x"}, Case{"'1234", "'1234"},
                          Case{"'的", "'的"}, Case{"'", "'"}, Case{"''=1", "''=1"}, Case{"x'=1", "x'=1"}}) {
        TempDir dir;
        writeBytes(dir.file("r.csv"), kHeader + "张三,110105199001011232,79,是," + c.remark + "\n");
        Outcome r = import(dir.file("r.csv"), dir.file("t.edb"));
        ASSERT_EQ(r.code, 0) << c.remark << ": " << r.err;
        auto stored = readApplicants(dir.file("t.edb"));
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].remark, gbk(c.stored)) << c.remark;
        EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
    }
}

void sql(sqlite3* db, const std::string& statements) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
    sqlite3_free(error);
}

// Puts an index built from other entries in the place of the table's own, behind the store's
// back: `edit` changes a copy of each record's (recno, identity number) before it is indexed.
void forgeIndex(const std::string& table, const std::string& edit) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(table.c_str(), &db), SQLITE_OK);
    sql(db, "CREATE TABLE fake(recno INTEGER PRIMARY KEY, f2 BLOB NOT NULL); "
            "INSERT INTO fake SELECT recno, f2 FROM records; " +
                edit +
                "; CREATE INDEX fake_by_f2 ON fake(f2); PRAGMA writable_schema = ON; "
                "UPDATE sqlite_schema SET rootpage = (SELECT sum(rootpage) FROM sqlite_schema WHERE name IN "
                "('records_by_f2', 'fake_by_f2')) - rootpage WHERE name IN ('records_by_f2', 'fake_by_f2')");
    sqlite3_close(db);
    ASSERT_EQ(sqlite3_open(table.c_str(), &db), SQLITE_OK);
    sql(db, "DROP TABLE fake");
    sqlite3_close(db);
}

// An index forged behind the store's back hides applicants from lookups (the records
// and their checksums are intact); check names it, and leaves the table as it was.
TEST(ForgedIndex, IsFoundByCheck) {
    struct Forgery {
        const char* name;
        std::function<void(const std::string&)> forge;
        const char* sqliteSays;
    };
    const Forgery forgeries[] = {
        {"partial index written as the plain one",
         [](const std::string& t) {
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(t.c_str(), &db), SQLITE_OK);
             sql(db,
                 "DROP INDEX records_by_f2; CREATE INDEX records_by_f2 ON records(f2) WHERE recno <> 5; "
                 "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = 'CREATE INDEX records_by_f2 "
                 "ON records(f2)' WHERE name = 'records_by_f2'");
             sqlite3_close(db);
         },
         "row 5 missing from index records_by_f2"},
        {"entries pointing numbers at other records",
         [](const std::string& t) {
             forgeIndex(t, "UPDATE fake SET f2 = (SELECT f2 FROM records WHERE recno = 7 - fake.recno) "
                           "WHERE recno IN (3, 4)");
         },
         "row 3 missing from index records_by_f2"},
        {"an extra entry",
         [](const std::string& t) {
             forgeIndex(t, "INSERT INTO fake VALUES (1000, (SELECT f2 FROM records WHERE recno = 1))");
         },
         "wrong # of entries in index records_by_f2"},
    };
    for (const Forgery& f : forgeries) {
        TempDir dir;
        std::string table = dir.file("例子.edb");
        seed(table);
        f.forge(table);
        std::string before = readBytes(table);
        Outcome r = check(table);
        EXPECT_EQ(r.code, 1) << f.name;
        EXPECT_NE(r.err.find(table +
                             ": error: its index of identity numbers, or its structure, does not match "
                             "its records (SQLite: " +
                             f.sqliteSays + ")"),
                  std::string::npos)
            << f.name << ": " << r.err;
        EXPECT_NE(r.out.find("41 records"), std::string::npos) << r.out;
        EXPECT_TRUE(readBytes(table) == before) << f.name << ": check changed the table";
    }
}

// Row 8: two replacing imports at once: both tables and the old one survive.
TEST(TwoImports, AtOnceLoseNoTable) {
    TempDir dir;
    std::string table = dir.file("例子.edb");
    writeBytes(dir.file("a.csv"), roster(1));
    writeBytes(dir.file("b.csv"), roster(2));
    int both = 0;
    for (int round = 0; round < 20; ++round) {
        for (const auto& n : dir.entries())
            if (n.starts_with("例子"))
                std::filesystem::remove(dir.file(n));
        seed(table);
        pid_t a = fork();
        if (a == 0)
            _exit(import(dir.file("a.csv"), table, true).code);
        pid_t b = fork();
        if (b == 0)
            _exit(import(dir.file("b.csv"), table, true).code);
        int sa = 0, sb = 0;
        waitpid(a, &sa, 0);
        waitpid(b, &sb, 0);
        std::set<std::size_t> sizes;
        for (const auto& n : dir.entries())
            if (n.starts_with("例子"))
                sizes.insert(readTableFile(dir.file(n)).size());
        bool aOk = WIFEXITED(sa) && WEXITSTATUS(sa) == 0, bOk = WIFEXITED(sb) && WEXITSTATUS(sb) == 0;
        both += aOk && bOk;
        EXPECT_TRUE(aOk && bOk) << "the second waits for the first, round " << round;
        EXPECT_TRUE(sizes.count(41)) << "the old table, round " << round;
        EXPECT_EQ(sizes.count(1), aOk ? 1u : 0u) << "round " << round;
        EXPECT_EQ(sizes.count(2), bOk ? 1u : 0u) << "round " << round;
    }
    std::cout << "20 rounds of two replacing imports: both succeeded in " << both << "\n";
}

// Row 9: a roster without rows, control characters, and a huge field.
TEST(HostileValues, RosterWithoutRowsIsRefused) {
    TempDir dir;
    std::string table = dir.file("例子.edb");
    seed(table);
    std::string before = readBytes(table);
    writeBytes(dir.file("r.csv"), kHeader);
    Outcome r = import(dir.file("r.csv"), table, true);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("has no applicant rows"), std::string::npos) << r.err;
    EXPECT_TRUE(readBytes(table) == before);
}

TEST(HostileValues, ControlCharactersAreRefusedAndShownEscaped) {
    TempDir dir;
    writeBytes(dir.file("r.csv"), kHeader + "张\x1B[2J三,110105199001011232,79,是,无\n"
                                            "李四,110105199001011240,1,否,\"a\tb\"\n");
    Outcome r = import(dir.file("r.csv"), dir.file("t.edb"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("r.csv:2: error: 姓名 \"张\\x1B[2J三\" holds the control character \\x1B"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("r.csv:3: error: 其他事项 \"a\\x09b\" holds the control character \\x09"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find('\x1B'), std::string::npos) << "no raw escape reaches the terminal";
    EXPECT_FALSE(store::platform::fileExists(dir.file("t.edb")));
}

TEST(HostileValues, HugeFieldIsCutShortInMemoryAndInTheMessage) {
    TempDir dir;
    {
        std::ofstream f(dir.file("r.csv"), std::ios::binary);
        f << kHeader << "张三,";
        std::string block(1 << 20, '9');
        for (int i = 0; i < 100; ++i)
            f << block;
        f << ",79,是,无\n" << kGoodRow;
    }
    long peakKib = 0;
    Outcome r = runTool({"import", dir.file("r.csv"), "--table", dir.file("t.edb")}, {}, &peakKib);
    std::cout << "a 100 MB field: peak memory " << peakKib / 1024 << " MB, " << r.err.size()
              << " bytes of messages\n";
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("r.csv:2: error: is not well-formed CSV: a field is longer than 64 KiB"),
              std::string::npos)
        << r.err.substr(0, 1000);
    EXPECT_LT(r.err.size(), 2000u) << "the field is not copied into a message";
    EXPECT_FALSE(store::platform::fileExists(dir.file("t.edb")));
}

std::function<Outcome(const std::string&)> exportTo(const std::string& file) {
    return [file](const std::string& table) {
        std::FILE* out = std::fopen(file.c_str(), "wb");
        std::ostringstream err;
        int code = roster::exportTable(table, "utf-8", out, err);
        std::fclose(out);
        return Outcome{code, "", err.str()};
    };
}

// Row 10: a journal planted beside a table is named with its owner.
TEST(PlantedJournal, IsNamedWithItsOwner) {
    if (!root())
        GTEST_SKIP() << "a second user needs root";
    TempDir dir;
    share(dir);
    std::string table = dir.file("例子.edb");
    seed(table);
    EXPECT_EQ(runUnprivileged([&] {
                  std::ofstream j(table + "-journal", std::ios::binary);
                  j << std::string(512, '\xD9') << std::string(512, '\0');
                  return j ? 0 : 1;
              }),
              0);
    struct stat journal {};
    ASSERT_EQ(lstat((table + "-journal").c_str(), &journal), 0);
    ASSERT_EQ(journal.st_uid, kNobody);
    std::string before = readBytes(table);
    using Run = std::function<Outcome(const std::string&)>;
    for (const Run& run : {Run(check), exportTo("/dev/null")}) {
        Outcome r = run(table);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(
            r.err.find(table + ": error: cannot be read: " + table + "-journal, owned by nobody (uid 65534)"),
            std::string::npos)
            << r.err;
        ASSERT_EQ(lstat((table + "-journal").c_str(), &journal), 0);
        EXPECT_EQ(journal.st_uid, kNobody) << "the journal was not touched";
        EXPECT_TRUE(readBytes(table) == before) << "the table was not touched";
    }
}

// `export -o` replaces only a regular file; what stands there otherwise is named and
// left as it was, in either format.
struct ExportTarget {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* says;
};

class ExportTargets : public testing::TestWithParam<ExportTarget> {};

TEST_P(ExportTargets, AreRefusedWithTheirReasonAndLeftAsTheyWere) {
    for (const char* format : {"csv", "xlsx"}) {
        TempDir dir;
        seed(dir.file("t.edb"));
        std::string target = dir.file("out");
        GetParam().make(target);
        struct stat before {};
        ASSERT_EQ(lstat(target.c_str(), &before), 0);
        auto entries = dir.entries();
        Outcome r = exportFile(dir.file("t.edb"), target, format);
        EXPECT_EQ(r.code, 1) << format;
        EXPECT_NE(r.err.find(target + ": error: " + GetParam().says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
        struct stat after {};
        ASSERT_EQ(lstat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << format;
        EXPECT_EQ(after.st_mode, before.st_mode) << format;
        EXPECT_EQ(dir.entries(), entries) << "nothing left beside it";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExportTargets,
    testing::Values(ExportTarget{"fifo", [](const std::string& t) { mkfifo(t.c_str(), 0600); },
                                 "is a FIFO, not a regular file; only a regular file is replaced"},
                    ExportTarget{"null_device",
                                 [](const std::string& t) {
                                     if (mknod(t.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                                         mkfifo(t.c_str(), 0600); // without root: some other special file
                                 },
                                 root() ? "is a device, not a regular file" : "is a FIFO"},
                    ExportTarget{"link_to_standard_output",
                                 [](const std::string& t) { symlink("/proc/self/fd/1", t.c_str()); },
                                 "is a link to /proc/self/fd/1; a file is never written through a link"},
                    ExportTarget{"dangling_link",
                                 [](const std::string& t) { symlink("/nowhere/x.csv", t.c_str()); },
                                 "is a link to /nowhere/x.csv"},
                    ExportTarget{"folder", [](const std::string& t) { mkdir(t.c_str(), 0700); },
                                 "names a folder, not a file"}),
    [](const auto& info) { return std::string(info.param.name); });

// An export is no more readable than its table: its permission bits and its group; a
// regular file at the target is replaced.
TEST(ExportReaders, ExportIsNoMoreReadableThanItsTable) {
    struct Case {
        mode_t mode;
        gid_t group;
    };
    std::vector<Case> cases{{0600, getegid()}, {0644, getegid()}, {0750, getegid()}};
    if (root())
        cases.push_back({0640, kNobody});
    mode_t oldMask = umask(022);
    for (const Case& c : cases)
        for (const char* format : {"csv", "xlsx"}) {
            TempDir dir;
            seed(dir.file("t.edb"));
            ASSERT_EQ(chown(dir.file("t.edb").c_str(), static_cast<uid_t>(-1), c.group), 0);
            ASSERT_EQ(chmod(dir.file("t.edb").c_str(), c.mode), 0);
            writeBytes(dir.file("out"), "an older export\n");
            chmod(dir.file("out").c_str(), 0666);
            Outcome r = exportFile(dir.file("t.edb"), dir.file("out"), format);
            ASSERT_EQ(r.code, 0) << r.err;
            struct stat st {};
            ASSERT_EQ(lstat(dir.file("out").c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, c.mode & 0644)
                << format << " of a table of mode " << std::oct << c.mode;
            EXPECT_EQ(st.st_gid, c.group) << format;
            EXPECT_GT(st.st_size, 100) << format;
        }
    umask(oldMask);
}

// What each failure says: what failed, and the reason the system gave.
struct Message {
    const char* name;
    std::function<Outcome(const TempDir&)> run;
    std::string expected; // a line of stderr, the folder written as DIR
};

// A good roster in `d`, imported into `table` by nobody, with the messages it printed.
Outcome importAsNobody(const TempDir& d, const std::string& table, bool replace) {
    writeBytes(d.file("r.csv"), kHeader + kGoodRow);
    chmod(d.path().c_str(), 0777);
    chmod(d.file("r.csv").c_str(), 0644);
    int code = runUnprivileged([&] {
        int fd = open(d.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        roster::ImportOptions o;
        o.roster = d.file("r.csv");
        o.table = table;
        o.replace = replace;
        std::ostringstream out;
        return roster::importRoster(o, out, std::cerr);
    });
    return Outcome{code, "", readBytes(d.file("err"))};
}

class Messages : public testing::TestWithParam<Message> {};

TEST_P(Messages, SayWhatFailedAndWhy) {
    TempDir dir;
    Outcome r = GetParam().run(dir);
    std::string expected = GetParam().expected;
    for (auto at = expected.find("DIR"); at != std::string::npos; at = expected.find("DIR"))
        expected.replace(at, 3, dir.path());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(expected + "\n"), std::string::npos) << "expected\n"
                                                              << expected << "\nin\n"
                                                              << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Messages,
    testing::Values(
        Message{"folder_not_writable",
                [](const TempDir& d) {
                    mkdir(d.file("d").c_str(), 0755);
                    return importAsNobody(d, d.file("d/例子.edb"), false);
                },
                "DIR/d/例子.edb: error: cannot create it: Permission denied; ask the administrator for the "
                "right to "
                "write DIR/d, or choose a folder you may write"},
        Message{"table_not_readable",
                [](const TempDir& d) {
                    seed(d.file("t.edb"));
                    chmod(d.file("t.edb").c_str(), 0600);
                    return importAsNobody(d, d.file("t.edb"), true);
                },
                "DIR/t.edb: error: cannot open and lock it for this import: Permission denied; ask the "
                "administrator "
                "for the right to write DIR, or choose a folder you may write"},
        Message{"text_file_as_table",
                [](const TempDir& d) {
                    writeBytes(d.file("bad.edb"), "姓名,身份证号码\n");
                    return check(d.file("bad.edb"));
                },
                "DIR/bad.edb: error: not an applicant table (not a SQLite database)"},
        Message{"missing_table", [](const TempDir& d) { return check(d.file("none.edb")); },
                "DIR/none.edb: error: cannot open it: No such file or directory"},
        Message{"directory_as_table",
                [](const TempDir& d) {
                    mkdir(d.file("t.edb").c_str(), 0700);
                    return check(d.file("t.edb"));
                },
                "DIR/t.edb: error: is a directory, not a table"},
        Message{"another_programs_database",
                [](const TempDir& d) {
                    sqlite3* db = nullptr;
                    EXPECT_EQ(sqlite3_open(d.file("t.edb").c_str(), &db), SQLITE_OK);
                    EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE x(y)", nullptr, nullptr, nullptr), SQLITE_OK);
                    sqlite3_close(db);
                    return check(d.file("t.edb"));
                },
                "DIR/t.edb: error: not an applicant table (a SQLite database of another program)"},
        Message{"directory_as_roster",
                [](const TempDir& d) {
                    mkdir(d.file("r").c_str(), 0700);
                    return import(d.file("r"), d.file("t.edb"));
                },
                "DIR/r: error: is a directory, not a roster"},
        Message{"missing_roster", [](const TempDir& d) { return import(d.file("r.csv"), d.file("t.edb")); },
                "DIR/r.csv: error: cannot be read: No such file or directory"},
        Message{
            "table_already_there",
            [](const TempDir& d) {
                seed(d.file("t.edb"));
                writeBytes(d.file("r.csv"), kHeader + kGoodRow);
                return import(d.file("r.csv"), d.file("t.edb"));
            },
            "DIR/t.edb: error: a table is already there; --replace puts the roster in its place and keeps "
            "the old one as a dated backup"},
        Message{"table_held_by_another_import",
                [](const TempDir& d) {
                    seed(d.file("t.edb"));
                    writeBytes(d.file("r.csv"), kHeader + kGoodRow);
                    int held = open(d.file("t.edb").c_str(), O_RDONLY);
                    flock(held, LOCK_EX); // as an import that is replacing it holds it
                    Outcome r = import(d.file("r.csv"), d.file("t.edb"), true);
                    close(held);
                    return r;
                },
                "DIR/t.edb: error: another import is replacing this table; try again when it has finished"},
        Message{"roster_without_rows",
                [](const TempDir& d) {
                    writeBytes(d.file("r.csv"), kHeader);
                    return import(d.file("r.csv"), d.file("t.edb"));
                },
                "DIR/r.csv: error: has no applicant rows; a table without applicants is not written"},
        Message{"export_to_a_full_device",
                [](const TempDir& d) {
                    seed(d.file("t.edb"));
                    return exportTo("/dev/full")(d.file("t.edb"));
                },
                "export: write error: No space left on device"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
