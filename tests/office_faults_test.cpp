// The office's window when things go wrong while it publishes: a second publish of the same table, a roster
// saved again while it is read, a full disk. Each ends with one sentence to the clerk (read through the
// window's `tell`) that says what happened, why and what to do, and the table is the old one with nothing
// left beside it.

#include <gtest/gtest.h>

#include <QProgressBar>
#include <QSignalSpy>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>

#include <unistd.h>

#include "i18n/i18n.h"
#include "intake/intake.h"
#include "office/office_window.h"
#include "store/platform.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace {

const std::string kHeader = "姓名,身份证号码,笔试成绩,是否进面试,其他事项\n";

// A shared folder with a table of one applicant, and the window's scratch folder (TMPDIR) of
// its own, so that leftovers can be seen; the shared folder a file system of `kib` KiB when
// asked for.
struct Office {
    TempDir dir;
    std::string folder = dir.file("shared"), table = folder + "/例子.edb", scratch = dir.file("tmp");
    std::unique_ptr<SmallFilesystem> small; // unmounted before the folder goes
    std::vector<QString> told;

    explicit Office(int kib = 0) {
        std::filesystem::create_directory(folder);
        if (kib > 0)
            small = std::make_unique<SmallFilesystem>(folder, kib);
        std::filesystem::create_directory(scratch);
        setenv("TMPDIR", scratch.c_str(), 1);
        writeBytes(dir.file("first.csv"), kHeader + "赵六,110105199001011232,79,是,无\n");
        intake::ImportOptions o;
        o.roster = dir.file("first.csv");
        o.table = table;
        struct None : intake::ProblemSink, intake::ProgressSink, intake::Cancel {
            void problem(const intake::Problem&) override {}
            void notice(const std::string&) override {}
            void progress(double, long) override {}
            bool requested() const override { return false; }
        } none;
        EXPECT_EQ(intake::importRoster(o, {none, none, none}).outcome, intake::Outcome::Taken);
    }
    ~Office() { unsetenv("TMPDIR"); }
    void attach(OfficeWindow& w) {
        w.tell = [this](const QString& text, bool) { told.push_back(text); };
        w.confirm = [](const QString&) { return true; };
    }
    std::string roster(const std::string& name, const std::string& rows) {
        writeBytes(dir.file(name), kHeader + rows);
        return dir.file(name);
    }
    std::set<std::string> inFolder() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.path().filename() != "lost+found" && e.path().filename() != "fill")
                names.insert(e.path().filename().string());
        return names;
    }
    // The one sentence the clerk was told, which names `where` and says `words`.
    void expectTold(const std::string& where, const char* words) const {
        ASSERT_EQ(told.size(), 1U) << "not one sentence";
        const std::string text = told[0].toStdString();
        std::cout << "told: " << text << "\n";
        EXPECT_NE(text.find(where), std::string::npos) << text;
        EXPECT_NE(text.find(roster::_(words)), std::string::npos) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
};

void checkRoster(OfficeWindow& w, const std::string& roster) {
    QSignalSpy ended(&w, &OfficeWindow::jobEnded);
    w.openRoster(QString::fromStdString(roster));
    ASSERT_TRUE(ended.wait(120000)) << "the check did not end";
}

// Publishes, with `during` called on the window's thread as the bar first reaches `permille`.
void publish(OfficeWindow& w, int permille = 0, const std::function<void()>& during = {}) {
    auto* bar = w.findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);
    bool done = false;
    QMetaObject::Connection c = QObject::connect(bar, &QProgressBar::valueChanged, &w, [&](int value) {
        if (!done && during && value >= permille && w.busy()) {
            done = true;
            during();
        }
    });
    QSignalSpy ended(&w, &OfficeWindow::jobEnded);
    w.publish();
    ASSERT_TRUE(w.busy()) << "publishing did not start";
    ASSERT_TRUE(ended.wait(120000)) << "publishing did not end";
    QObject::disconnect(c);
    EXPECT_TRUE(!during || done) << "the publish ended before the fault could be made";
}

// Another publish of the same table holds it (another window, another clerk's tool): this one
// waits its while, then is refused and says so.
TEST(OfficeFaults, ASecondPublishOfTheSameTableIsRefused) {
    Office office;
    OfficeWindow w(office.table);
    office.attach(w);
    const std::string before = readBytes(office.table);
    checkRoster(w, office.roster("r.csv", soundRows(3)));
    ASSERT_TRUE(w.publishAllowed()) << w.summary().toStdString();
    store::platform::TableLock other(office.table, 0);
    ASSERT_EQ(other.state(), store::platform::TableLock::State::Held);
    publish(w);
    office.expectTold(office.table, "another import is replacing this table; try again when it has finished");
    EXPECT_EQ(readBytes(office.table), before);
    EXPECT_EQ(office.inFolder(), std::set<std::string>{"例子.edb"});
}

// The roster saved again while the publish reads it: nothing is published from a mixture.
TEST(OfficeFaults, ARosterSavedWhileItIsReadIsNotPublished) {
    Office office;
    OfficeWindow w(office.table);
    office.attach(w);
    const std::string before = readBytes(office.table);
    const std::string roster = office.roster("r.csv", soundRows(200000));
    checkRoster(w, roster);
    ASSERT_TRUE(w.publishAllowed()) << w.summary().toStdString();
    publish(w, 1, [&] { std::ofstream(roster, std::ios::app) << "钱七,110105199001011259,80,否,\n"; });
    office.expectTold(roster,
                      "changed while it was read (saved again?); nothing was written: once it is saved, "
                      "open it again and publish");
    EXPECT_EQ(readBytes(office.table), before);
    EXPECT_EQ(office.inFolder(), std::set<std::string>{"例子.edb"});
}

// The folder's disk runs full while the new table is written.
TEST(OfficeFaults, AFullDiskKeepsThePreviousTable) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a small file system needs root";
    Office office(256);
    if (!office.small->mounted())
        GTEST_SKIP() << "cannot mount tmpfs here";
    OfficeWindow w(office.table);
    office.attach(w);
    const std::string before = readBytes(office.table);
    checkRoster(w, office.roster("r.csv", soundRows(20000)));
    ASSERT_TRUE(w.publishAllowed()) << w.summary().toStdString();
    publish(w);
    office.expectTold(office.table,
                      "; the previous table is unchanged: make room there (or put right what the "
                      "reason says) and publish again");
    EXPECT_EQ(readBytes(office.table), before);
    EXPECT_EQ(office.inFolder(), std::set<std::string>{"例子.edb"}) << "a half-written build was left";
}

} // namespace
