// The shared table's folder as the package makes it (root's, the group applicant-office's,
// setgid, 2775), with real users of the system: one outside the group, and two clerks in it.
// Who may publish is told before anything starts and is the truth; an outsider can neither
// write, plant nor read anything there; one clerk cannot make another's publish write
// elsewhere. Users are made with useradd, so the tests need root (as CI runs them).

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "applicants/applicant_table.h"
#include "intake/intake.h"
#include "office/published.h"
#include "store/new_table.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace {

const std::string kHeader = "姓名,身份证号码,笔试成绩,是否进面试,其他事项\n";

int run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// The office's group, made for the test when the package has not made it, and removed again.
class OfficeGroup {
public:
    OfficeGroup() {
        made_ = getgrnam(office::kOfficeGroup) == nullptr &&
                run(std::string("groupadd --system ") + office::kOfficeGroup) == 0;
        const group* g = getgrnam(office::kOfficeGroup);
        gid_ = g != nullptr ? g->gr_gid : static_cast<gid_t>(-1);
    }
    ~OfficeGroup() {
        if (made_)
            run(std::string("groupdel ") + office::kOfficeGroup);
    }
    bool valid() const { return gid_ != static_cast<gid_t>(-1); }
    gid_t gid() const { return gid_; }

private:
    bool made_ = false;
    gid_t gid_;
};

// A user of the system without a home, removed with the test.
class User {
public:
    explicit User(const std::string& tag) : name_("aotest" + std::to_string(getpid()) + tag) {
        run("userdel " + name_);
        valid_ =
            run("useradd --system --no-create-home --no-user-group --shell /usr/sbin/nologin " + name_) == 0;
    }
    ~User() { run("userdel " + name_); }
    bool valid() const { return valid_; }
    const std::string& name() const { return name_; }
    /// `adduser NAME applicant-office`, as the administrator adds a clerk.
    bool joinOffice() const {
        return run("usermod -a -G " + std::string(office::kOfficeGroup) + " " + name_) == 0;
    }

    /// Runs `body` as this user in a child: with the groups a fresh login gives (`login`), or
    /// with the groups of a session begun before the user joined any (none). Its result, or
    /// 128 + signal.
    int as(const std::function<int()>& body, bool login = true) const {
        const passwd* pw = getpwnam(name_.c_str());
        if (pw == nullptr)
            return -1;
        uid_t uid = pw->pw_uid;
        gid_t gid = pw->pw_gid;
        pid_t pid = fork();
        if (pid == 0) {
            bool dropped = (login ? initgroups(name_.c_str(), gid) : setgroups(0, nullptr)) == 0 &&
                           setgid(gid) == 0 && setuid(uid) == 0;
            _exit(dropped ? body() : 127);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    std::string name_;
    bool valid_ = false;
};

// The package's folder with a table in it, in a temporary place every user may pass through.
struct SharedFolder {
    TempDir dir;
    std::string folder = dir.file("applicant-lookup"), table = folder + "/例子.edb";
    explicit SharedFolder(gid_t office) {
        chmod(dir.path().c_str(), 0755);
        std::filesystem::create_directory(folder);
        EXPECT_EQ(chown(folder.c_str(), 0, office), 0);
        chmod(folder.c_str(), 02775);
        store::RecordStore s;
        EXPECT_TRUE(applicants::createAndSeedTable(s, table));
        chmod(table.c_str(), 0644);
    }
    // A roster every user may read.
    std::string roster(const std::string& name, const std::string& rows) const {
        std::string path = dir.file(name);
        writeBytes(path, kHeader + rows);
        chmod(path.c_str(), 0644);
        return path;
    }
};

// A publish of `roster` at `table` as this process is; 0 when it was published.
int publishAs(const std::string& roster, const std::string& table) {
    struct None : intake::ProblemSink, intake::ProgressSink, intake::Cancel {
        void problem(const intake::Problem&) override {}
        void notice(const std::string&) override {}
        void progress(double, long) override {}
        bool requested() const override { return false; }
    } none;
    intake::ImportOptions o;
    o.roster = roster;
    o.table = table;
    o.replace = true;
    setenv("TMPDIR", "/tmp", 1);
    intake::Result r = intake::importRoster(o, {none, none, none});
    if (r.outcome != intake::Outcome::Taken)
        std::cerr << "refused: " << static_cast<int>(r.outcome) << " " << r.where << ": " << r.reason << "\n";
    return r.outcome == intake::Outcome::Taken ? 0 : 1;
}

#define NEED_USERS(group, ...)                                                                               \
    if (geteuid() != 0)                                                                                      \
        GTEST_SKIP() << "making users needs root";                                                           \
    ASSERT_TRUE(group.valid()) << "no group " << office::kOfficeGroup;                                       \
    for (const User* u : {__VA_ARGS__})                                                                      \
        ASSERT_TRUE(u->valid()) << "useradd " << u->name() << " failed";

// The check the window makes before the clerk starts, against what each user can really do:
// an outsider is told to be added (by name) and cannot publish; added, a fresh login may and
// does; a session begun before the adding is told to log in again. Root may, and does.
TEST(OfficeGroup, WhoMayPublishIsToldBeforehandAndIsTheTruth) {
    OfficeGroup group;
    User clerk("a");
    NEED_USERS(group, &clerk);
    SharedFolder shared(group.gid());
    const std::string roster = shared.roster("r.csv", "张三,110105199001011232,79,是,无\n");
    const std::string table = shared.table;
    const std::size_t seeded = readApplicants(table).size();
    auto told = [&](const std::string& words) {
        return [&, words] {
            std::string why = office::publishRefusal(table);
            return why.find(words) != std::string::npos && why.find(shared.folder) != std::string::npos ? 0
                                                                                                        : 1;
        };
    };
    EXPECT_EQ(clerk.as(told("sudo adduser " + clerk.name() + " applicant-office")), 0)
        << "an outsider was not told to be added";
    EXPECT_EQ(clerk.as([&] { return publishAs(roster, table); }), 1) << "an outsider published";

    ASSERT_TRUE(clerk.joinOffice());
    EXPECT_EQ(clerk.as([&] { return office::publishRefusal(table).empty() ? 0 : 1; }), 0)
        << "a clerk added to the group was refused";
    EXPECT_EQ(clerk.as([&] { return publishAs(roster, table); }), 0) << "the clerk could not publish";
    struct stat st {};
    ASSERT_EQ(stat(table.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644U) << "the lookup windows of other users cannot read it";
    EXPECT_EQ(st.st_gid, group.gid());
    // The table root published, which the clerk may not give a second name, is kept all the same.
    auto kept = office::backups(table);
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(kept[0].count, static_cast<long>(seeded));
    ASSERT_EQ(stat(kept[0].path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644U);
    EXPECT_EQ(clerk.as(told("after you logged in"), false), 0)
        << "a session from before the adding was not told to log in again";

    EXPECT_TRUE(office::publishRefusal(table).empty()) << "root may write the folder";
    EXPECT_EQ(publishAs(roster, table), 0);
}

// What an outsider finds of a clerk's publish under way: the folder, the private build folder
// and the table being built can be neither written, planted in, nor read (bit 1: made a file
// in the folder, 2: listed or entered the build folder, 4: opened the table being built, 8:
// planted a journal for it, 16: moved the build folder away).
int outsiderAttack(const std::string& folder) {
    int got = 0;
    int planted = open((folder + "/例子.edb.new-planted").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    got |= planted >= 0 ? 1 : 0;
    DIR* d = opendir(folder.c_str());
    while (const dirent* e = d != nullptr ? readdir(d) : nullptr) {
        std::string name = e->d_name;
        if (name.find(".new-") == std::string::npos)
            continue;
        std::string build = folder + "/" + name;
        if (DIR* inside = opendir(build.c_str())) {
            got |= 2;
            closedir(inside);
        }
        if (open((build + "/table").c_str(), O_RDONLY) >= 0)
            got |= 4;
        if (open((build + "/table-journal").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666) >= 0)
            got |= 8;
        if (rename(build.c_str(), (folder + "/away").c_str()) == 0)
            got |= 16;
    }
    if (d != nullptr)
        closedir(d);
    return got;
}

// Another clerk's attack: the build folder, which no sticky bit protects in a group's folder,
// renamed away and a link to a folder of the attacker's put in its place. Exits 0 when it did.
int swapBuild(const std::string& folder, const std::string& vault) {
    DIR* d = opendir(folder.c_str());
    int swapped = 1;
    while (const dirent* e = d != nullptr ? readdir(d) : nullptr) {
        std::string name = e->d_name;
        std::string build = folder + "/" + name;
        if (name.find(".new-") != std::string::npos &&
            rename(build.c_str(), (folder + "/moved-" + name).c_str()) == 0 &&
            symlink(vault.c_str(), build.c_str()) == 0)
            swapped = 0;
    }
    if (d != nullptr)
        closedir(d);
    return swapped;
}

// A clerk's build waits, open, between the two halves of a test: started by the clerk in a
// child, which publishes once told to and exits with how it went (0: published, 1: refused,
// 2: the build could not be made).
class WaitingBuild {
public:
    WaitingBuild(const User& clerk, const std::string& table) {
        // A new table beside the published one, so that publishing it needs no lock.
        if (pipe(ready_) != 0 || pipe(go_) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0)
            _exit(clerk.as([&] { return build(table); }));
        close(ready_[1]);
        close(go_[0]);
        char c = 0;
        started_ = read(ready_[0], &c, 1) == 1 && c == 'r';
    }
    ~WaitingBuild() {
        if (pid_ > 0)
            finish();
    }
    bool started() const { return started_; }
    /// Lets the build publish; its exit status.
    int finish() {
        if (write(go_[1], "g", 1) != 1)
            return -1;
        close(go_[1]);
        close(ready_[0]);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    int build(const std::string& table) {
        close(ready_[0]);
        close(go_[1]);
        store::NewTable building(table, applicants::applicantFields());
        bool ok = building.valid() &&
                  building.append(applicants::toRecord({"钱七", "110105199001011259", 80, "否", ""}));
        if (write(ready_[1], ok ? "r" : "x", 1) != 1 || !ok)
            return 2;
        char c = 0;
        if (read(go_[0], &c, 1) != 1)
            return 2;
        return building.publish() == store::NewTableResult::Published ? 0 : 1;
    }

    int ready_[2] = {-1, -1}, go_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool started_ = false;
};

TEST(OfficeGroup, AnOutsiderCanNeitherWritePlantNorReadAnything) {
    OfficeGroup group;
    User clerk("b"), outsider("c");
    NEED_USERS(group, &clerk, &outsider);
    ASSERT_TRUE(clerk.joinOffice());
    SharedFolder shared(group.gid());
    const std::string before = readBytes(shared.table);
    const std::string roster = shared.roster("o.csv", "李四,31010419951018567X,81,是,\n");
    const std::string built = shared.folder + "/新表.edb";
    WaitingBuild build(clerk, built);
    ASSERT_TRUE(build.started()) << "the clerk could not build in the group's folder";
    const std::string folder = shared.folder;
    EXPECT_EQ(outsider.as([&] { return outsiderAttack(folder); }), 0)
        << "bits of what the outsider managed (see outsiderAttack)";
    EXPECT_EQ(outsider.as([&] { return publishAs(roster, shared.table); }), 1);
    EXPECT_EQ(readBytes(shared.table), before) << "an outsider changed the table";
    EXPECT_EQ(build.finish(), 0) << "the clerk's publish did not go through";
    EXPECT_EQ(readApplicants(built).size(), 1U);
}

TEST(OfficeGroup, OneClerkCannotMakeAnothersPublishWriteElsewhere) {
    OfficeGroup group;
    User clerk("d"), other("e");
    NEED_USERS(group, &clerk, &other);
    ASSERT_TRUE(clerk.joinOffice() && other.joinOffice());
    SharedFolder shared(group.gid());
    // The other clerk's own folder, where the swapped build would write.
    const std::string vault = shared.dir.file("vault");
    std::filesystem::create_directory(vault);
    const passwd* pw = getpwnam(other.name().c_str());
    ASSERT_NE(pw, nullptr);
    ASSERT_EQ(chown(vault.c_str(), pw->pw_uid, pw->pw_gid), 0);
    chmod(vault.c_str(), 0777); // so that a build led there could write in it
    const std::string built = shared.folder + "/新表.edb";
    WaitingBuild build(clerk, built);
    ASSERT_TRUE(build.started());
    const std::string folder = shared.folder;
    ASSERT_EQ(other.as([&] { return swapBuild(folder, vault); }), 0) << "the swap itself failed";
    EXPECT_EQ(build.finish(), 1) << "the swapped build was published";
    EXPECT_TRUE(std::filesystem::is_empty(vault)) << "the clerk's build wrote into the other's folder";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(built)))
        << "a build that left its place was published";
}

} // namespace
