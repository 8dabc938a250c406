// The office's window on real widgets: a roster opened and checked on the window's own thread
// of work, its problems listed and filtered, publishing refused until the roster is sound (and
// its warnings looked at), then published as import --replace publishes, and the previous
// table put back from its backup. Cancelling a check or a publish leaves nothing behind.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTableView>
#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "i18n/i18n.h"
#include "intake/intake.h"
#include "intake/report.h"
#include "office/office_window.h"
#include "office/published.h"
#include "sheets/workbook_reader.h"
#include "tests/support/realistic_roster.h"
#include "tests/support/test_support.h"
#include "tests/support/workbook_fixtures.h"

using namespace testing_support;

namespace {

const std::string kHeader = "姓名,身份证号码,笔试成绩,是否进面试,其他事项\n";
const std::string kZhao = "赵六,110105199001011232,79,是,无\n";

bool chinese() {
    const char* lang = std::getenv("LANG");
    return lang != nullptr && std::string(lang).starts_with("zh_CN");
}

// A shared folder with a table of one applicant in it, the roster files beside it, and the
// window's scratch folder (TMPDIR) of its own, so that leftovers can be seen.
struct Office {
    TempDir dir;
    std::string folder = dir.file("shared"), table = folder + "/例子.edb", scratch = dir.file("tmp");
    std::vector<QString> told, asked;
    bool answer = true;

    Office() {
        // As the package makes it: setgid, so that what is made in it is the office group's.
        std::filesystem::create_directory(folder);
        std::filesystem::permissions(folder, std::filesystem::perms(02775));
        std::filesystem::create_directory(scratch);
        setenv("TMPDIR", scratch.c_str(), 1);
        writeBytes(dir.file("first.csv"), kHeader + kZhao);
        intake::ImportOptions o;
        o.roster = dir.file("first.csv");
        o.table = table;
        NoFrontEnd none;
        EXPECT_EQ(intake::importRoster(o, none.frontEnd()).outcome, intake::Outcome::Taken);
    }
    ~Office() { unsetenv("TMPDIR"); }
    void attach(OfficeWindow& w) {
        w.tell = [this](const QString& text, bool) { told.push_back(text); };
        w.confirm = [this](const QString& q) {
            asked.push_back(q);
            return answer;
        };
        w.exported = [this](const QString& path) { told.push_back(path); };
    }
    std::string roster(const std::string& name, const std::string& rows) {
        writeBytes(dir.file(name), kHeader + rows);
        return dir.file(name);
    }
    std::set<std::string> inFolder() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            names.insert(e.path().filename().string());
        return names;
    }

    struct NoFrontEnd : intake::ProblemSink, intake::ProgressSink, intake::Cancel {
        void problem(const intake::Problem&) override {}
        void notice(const std::string&) override {}
        void progress(double, long) override {}
        bool requested() const override { return false; }
        intake::FrontEnd frontEnd() { return {*this, *this, *this}; }
    };
};

// Starts `step` and waits for the window to show its outcome.
template <class Step> void waitFor(OfficeWindow& w, Step step) {
    QSignalSpy ended(&w, &OfficeWindow::jobEnded);
    step();
    ASSERT_TRUE(ended.wait(60000)) << "the window's work did not end";
}

void check(OfficeWindow& w, const std::string& roster) {
    waitFor(w, [&] { w.openRoster(QString::fromStdString(roster)); });
}

QString cell(ProblemModel& m, int row, int column) {
    return m.data(m.index(row, column), Qt::DisplayRole).toString();
}

int findProblem(ProblemModel& m, const QString& place, const QString& field) {
    for (int r = 0; r < m.rowCount(); ++r)
        if (cell(m, r, ProblemModel::Place) == place && cell(m, r, ProblemModel::Field) == field)
            return r;
    return -1;
}

template <class T> T* byName(QWidget& w, const QString& accessible) {
    for (T* child : w.findChildren<T*>())
        if (child->accessibleName() == accessible)
            return child;
    return nullptr;
}

TEST(OfficeWindow, SpeaksTheLanguageOfTheDesktop) {
    Office office;
    OfficeWindow w(office.table);
    EXPECT_EQ(w.windowTitle(),
              chinese() ? QStringLiteral("成绩表管理") : QStringLiteral("Applicant table office"));
    EXPECT_EQ(kindWord(intake::Severity::Error),
              chinese() ? QStringLiteral("错误") : QStringLiteral("Error"));
    EXPECT_EQ(kindWord(intake::Severity::Warning),
              chinese() ? QStringLiteral("提醒") : QStringLiteral("Warning"));
    EXPECT_EQ(kindWord(intake::Severity::Repaired),
              chinese() ? QStringLiteral("已修正") : QStringLiteral("Repaired"));
    // Every control a person reaches has a name a screen reader says.
    for (QWidget* child : w.findChildren<QWidget*>()) {
        if (child->focusPolicy() != Qt::NoFocus && child->isVisibleTo(&w) &&
            child->inherits("QAbstractButton")) {
            EXPECT_FALSE(child->accessibleName().isEmpty()) << child->metaObject()->className();
        }
    }
    EXPECT_NE(w.publishedText().indexOf(QStringLiteral("1")), -1) << w.publishedText().toStdString();
}

TEST(OfficeWindow, RefusesABrokenRosterThenPublishesTheCorrectedOneAndRestoresTheBackup) {
    Office office;
    OfficeWindow w(office.table);
    office.attach(w);
    const std::string before = readBytes(office.table);

    // An empty name and a number on two rows: errors, and nothing may be published.
    std::string bad = office.roster("bad.csv", "张三,110105199001011232,79,是,无\n"
                                               ",110105199001011232,80,否,\n"
                                               "李四,31010419951018567x,81,是,\n");
    check(w, bad);
    ProblemModel& problems = w.problems();
    int noName = findProblem(problems, QString::fromStdString(bad + ":3"), QStringLiteral("姓名"));
    ASSERT_GE(noName, 0) << w.summary().toStdString();
    EXPECT_EQ(cell(problems, noName, ProblemModel::Kind), kindWord(intake::Severity::Error));
    int repaired = findProblem(problems, QString::fromStdString(bad + ":4"), QString());
    ASSERT_GE(repaired, 0);
    EXPECT_EQ(cell(problems, repaired, ProblemModel::Kind), kindWord(intake::Severity::Repaired));
    EXPECT_EQ(w.rows().rowCount(), 3) << "the preview shows every row, as it would be published";
    EXPECT_NE(w.summary().indexOf(QStringLiteral("3")), -1) << w.summary().toStdString();
    EXPECT_FALSE(w.publishAllowed());
    w.publish();
    EXPECT_TRUE(office.asked.empty()) << "publishing was offered with errors";
    EXPECT_EQ(readBytes(office.table), before);

    // The kind filter hides the errors; choosing a problem shows its row in the preview.
    auto* view = byName<QTableView>(w, QString::fromUtf8(roster::_("Problems")));
    ASSERT_NE(view, nullptr);
    const int all = view->model()->rowCount();
    auto* errors = byName<QCheckBox>(
        w, QString::fromStdString(roster::fill(roster::_("Show {kind}"),
                                               {{"kind", kindWord(intake::Severity::Error).toStdString()}})));
    ASSERT_NE(errors, nullptr);
    errors->setChecked(false);
    EXPECT_EQ(view->model()->rowCount(), 1) << "only the repair is left";
    errors->setChecked(true);
    EXPECT_EQ(view->model()->rowCount(), all);
    view->selectRow(noName);
    auto* rowsView = byName<QTableView>(w, QString::fromUtf8(roster::_("Rows as they will be published")));
    ASSERT_NE(rowsView, nullptr);
    ASSERT_TRUE(rowsView->currentIndex().isValid());
    EXPECT_EQ(rowsView->currentIndex().row(), 1) << "line 3 is the second row";

    // The problem list saved as a workbook is the report the command line writes: every
    // problem, as place, field, value, kind and message.
    w.saveProblems(QString::fromStdString(office.dir.file("problems.xlsx")));
    auto saved = roster::loadWorkbook(office.dir.file("problems.xlsx"));
    ASSERT_TRUE(saved.has_value()) << "not a workbook";
    roster::Sheet sheet;
    std::string why;
    ASSERT_TRUE(roster::readSheet(*saved, "", sheet, why)) << why;
    ASSERT_EQ(sheet.rows.size(), static_cast<std::size_t>(problems.rowCount()) + 1)
        << "a heading and every problem";
    EXPECT_EQ(sheet.rows[static_cast<std::size_t>(noName) + 1].at(0).text, bad + ":3");
    EXPECT_EQ(sheet.rows[static_cast<std::size_t>(noName) + 1].at(3).text,
              roster::label(intake::Severity::Error));
    EXPECT_TRUE(std::filesystem::is_empty(office.scratch));

    // A warning only: publishing waits for the tick that says it was looked at.
    check(w, office.roster("warned.csv", "王五,110105199001011233,82,是,\n"));
    EXPECT_FALSE(w.publishAllowed());
    auto* looked = byName<QCheckBox>(w, QString::fromUtf8(roster::_("Warnings looked at")));
    ASSERT_NE(looked, nullptr);
    ASSERT_TRUE(looked->isEnabled());
    looked->setChecked(true);
    EXPECT_TRUE(w.publishAllowed());

    // The corrected roster: confirmed with the target and both counts, published with a backup.
    check(w, office.roster("good.csv", "张三,110105199001011232,79.0,是,无\n"
                                       "钱七,110105199001011259,80,否,\n"
                                       "李四,31010419951018567X,81,是,\n"));
    ASSERT_TRUE(w.publishAllowed()) << w.summary().toStdString();
    // What publishing changes: the number now published gets another name, two are new.
    const office::Changes& changes = w.changes();
    ASSERT_TRUE(changes.compared);
    EXPECT_EQ(changes.added, 2);
    EXPECT_EQ(changes.removed, 0);
    EXPECT_EQ(changes.changed, 1) << "the same score as 79.0 and as 79 is no change";
    auto renamed = std::find_if(changes.listed.begin(), changes.listed.end(), [](const office::Change& c) {
        return c.kind == office::Change::Kind::Changed;
    });
    ASSERT_NE(renamed, changes.listed.end());
    EXPECT_EQ(renamed->field, "姓名");
    EXPECT_EQ(renamed->before, "赵六");
    EXPECT_EQ(renamed->after, "张三");
    EXPECT_NE(w.changesText().indexOf(QStringLiteral("2")), -1) << w.changesText().toStdString();
    office.answer = false;
    w.publish();
    ASSERT_EQ(office.asked.size(), 1U);
    EXPECT_NE(office.asked[0].indexOf(QString::fromStdString(office.table)), -1);
    EXPECT_NE(office.asked[0].indexOf(QStringLiteral("1")), -1);
    EXPECT_NE(office.asked[0].indexOf(QStringLiteral("3")), -1);
    EXPECT_FALSE(w.busy()) << "said no, and still published";
    EXPECT_EQ(readBytes(office.table), before);
    office.answer = true;
    waitFor(w, [&] { w.publish(); });
    EXPECT_EQ(readApplicants(office.table).size(), 3U);
    ASSERT_FALSE(office.told.empty());
    const char* restart =
        roster::_("windows of applicant-lookup that are open keep showing the old table until "
                  "they are closed and started again");
    EXPECT_NE(office.told.back().indexOf(QString::fromUtf8(restart)), -1) << "no reminder to restart";
    ASSERT_EQ(w.backupList().size(), 1U);
    EXPECT_EQ(w.backupList()[0].count, 1);
    EXPECT_FALSE(w.publishAllowed()) << "the same roster offered twice";

    // The exported table has the three, through the tool's own export.
    w.exportTo(QString::fromStdString(office.dir.file("out.csv")));
    EXPECT_NE(readBytes(office.dir.file("out.csv")).find("钱七"), std::string::npos);

    // The backup put back, and the table it replaced kept as a backup in turn.
    waitFor(w, [&] { w.restoreBackup(0); });
    EXPECT_EQ(readBytes(office.table).size(), before.size());
    auto back = readApplicants(office.table);
    ASSERT_EQ(back.size(), 1U);
    EXPECT_EQ(back[0].idNumber, "110105199001011232");
    ASSERT_EQ(w.backupList().size(), 2U);
    EXPECT_EQ(w.backupList()[0].count + w.backupList()[1].count, 4);
    EXPECT_TRUE(std::filesystem::is_empty(office.scratch)) << "scratch files left behind";
}

// A roster dropped onto the window is checked, and every one of its thousands of problems
// reaches the list, in the counts the summary gives.
TEST(OfficeWindow, ADroppedRosterShowsEveryProblemItCounts) {
    Office office;
    OfficeWindow w(office.table);
    office.attach(w);
    std::string rows;
    for (int i = 0; i < 3000; ++i)
        rows += ",110105199001011232,79,是,\n";
    const QString roster = QString::fromStdString(office.roster("empty_names.csv", rows));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(roster)});
    w.show();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &enter);
    EXPECT_TRUE(enter.isAccepted()) << "the window refuses a file dragged onto it";
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QSignalSpy ended(&w, &OfficeWindow::jobEnded);
    QApplication::sendEvent(&w, &drop);
    ASSERT_TRUE(w.busy() || ended.count() > 0) << "the dropped roster was not opened";
    ASSERT_TRUE(ended.count() > 0 || ended.wait(60000)) << "the dropped roster was not checked";
    int errors = 0;
    for (int r = 0; r < w.problems().rowCount(); ++r)
        errors += cell(w.problems(), r, ProblemModel::Kind) == kindWord(intake::Severity::Error) ? 1 : 0;
    EXPECT_EQ(errors, 3001) << "3000 empty names and one number on 3000 rows";
    EXPECT_NE(w.summary().indexOf(QStringLiteral("3001")), -1) << w.summary().toStdString();
}

// The roster is read again when it is published: one saved with errors after its check is
// refused, said with its counts, and the table stays as it was.
TEST(OfficeWindow, ARosterBrokenAfterItsCheckIsRefusedWithItsCounts) {
    Office office;
    OfficeWindow w(office.table);
    office.attach(w);
    const std::string before = readBytes(office.table);
    std::string roster = office.roster("r.csv", kZhao);
    check(w, roster);
    ASSERT_TRUE(w.publishAllowed());
    office.roster("r.csv", ",110105199001011232,79,是,\n");
    waitFor(w, [&] { w.publish(); });
    ASSERT_EQ(office.told.size(), 1U);
    EXPECT_NE(office.told[0].indexOf(QString::fromStdString(roster)), -1) << office.told[0].toStdString();
    EXPECT_NE(office.told[0].indexOf(
                  QString::fromUtf8(roster::_("import would refuse it: change what the errors say"))),
              -1)
        << office.told[0].toStdString();
    EXPECT_EQ(readBytes(office.table), before);
}

// A workbook's sheets are listed with their rows; choosing one checks that sheet.
TEST(OfficeWindow, ListsTheSheetsOfAWorkbookAndChecksTheOneChosen) {
    Office office;
    OfficeWindow w(office.table);
    office.attach(w);
    const std::vector<std::string> header = {"姓名", "身份证号码", "笔试成绩", "是否进面试", "其他事项"};
    std::vector<std::vector<std::string>> notes = {{"说明"}, {"第一行"}};
    std::vector<std::vector<std::string>> names = {header,
                                                   {"张三", "110105199001011232", "79", "是", ""},
                                                   {"钱七", "110105199001011259", "80", "否", ""}};
    writeXlsx(office.dir.file("r.xlsx"), {textSheet("说明", notes), textSheet("名单", names)});
    check(w, office.dir.file("r.xlsx"));
    auto* sheets = byName<QComboBox>(w, QString::fromUtf8(roster::_("Sheet")));
    ASSERT_NE(sheets, nullptr);
    ASSERT_EQ(sheets->count(), 2);
    EXPECT_TRUE(sheets->isVisibleTo(&w));
    EXPECT_NE(sheets->itemText(1).indexOf(QStringLiteral("名单")), -1);
    EXPECT_NE(sheets->itemText(1).indexOf(QStringLiteral("2")), -1) << sheets->itemText(1).toStdString();
    // Without a choice every sheet that holds a roster is read; the notes sheet is named and skipped.
    EXPECT_EQ(w.rows().rowCount(), 2) << w.summary().toStdString();
    EXPECT_TRUE(w.publishAllowed()) << w.summary().toStdString();
    waitFor(w, [&] { emit sheets->activated(0); });
    EXPECT_FALSE(w.publishAllowed()) << "the sheet chosen holds no roster";
    waitFor(w, [&] { emit sheets->activated(1); });
    EXPECT_EQ(w.rows().rowCount(), 2) << w.summary().toStdString();
    EXPECT_TRUE(w.publishAllowed()) << w.summary().toStdString();
    EXPECT_EQ(sheets->count(), 2) << "choosing a sheet lists them again";
}

TEST(OfficeWindow, ATargetThatCannotBeReadIsSaidInOneSentence) {
    Office office;
    writeBytes(office.table, "not a table");
    OfficeWindow w(office.table);
    office.attach(w);
    check(w, office.roster("good.csv", kZhao));
    ASSERT_TRUE(w.publishAllowed());
    waitFor(w, [&] { w.publish(); });
    ASSERT_FALSE(office.told.empty());
    EXPECT_NE(office.told.back().indexOf(QString::fromStdString(office.table)), -1)
        << office.told.back().toStdString();
    EXPECT_EQ(readBytes(office.table), "not a table") << "a foreign file was changed";
}

// A roster long enough that cancelling lands in the middle of its reading.
std::string longRoster(Office& office, int rows) {
    std::string csv;
    for (int i = 0; i < rows; ++i)
        csv += "考生" + std::to_string(i) + ",110105199001011232,79,是,\n";
    return office.roster("long.csv", csv);
}

TEST(OfficeWindow, CancelledCheckOrPublishLeavesNothingBehind) {
    Office office;
    OfficeWindow w(office.table);
    office.attach(w);
    const std::string before = readBytes(office.table);
    const std::string roster = longRoster(office, 300000);
    QSignalSpy ended(&w, &OfficeWindow::jobEnded);
    w.openRoster(QString::fromStdString(roster));
    ASSERT_TRUE(w.busy());
    w.cancel();
    ASSERT_TRUE(ended.wait(60000));
    EXPECT_NE(w.summary().indexOf(QString::fromUtf8(roster::_("stopped; nothing was written"))), -1)
        << w.summary().toStdString();
    EXPECT_FALSE(w.publishAllowed());
    EXPECT_TRUE(std::filesystem::is_empty(office.scratch)) << "the check's scratch folder was left";
    EXPECT_EQ(office.inFolder(), std::set<std::string>{"例子.edb"});
    EXPECT_TRUE(office.told.empty()) << "a stop the clerk asked for is no failure";

    // A sound long roster, published and cancelled at once: the old table, nothing beside it.
    RealisticRoster sound = realisticRoster(20000);
    std::string csv;
    for (const auto& row : sound.rows) {
        for (std::size_t c = 0; c < row.size(); ++c)
            csv += (c > 0 ? "," : "") + row[c];
        csv += "\n";
    }
    writeBytes(office.dir.file("sound.csv"), csv);
    check(w, office.dir.file("sound.csv"));
    ASSERT_TRUE(w.publishAllowed()) << w.summary().toStdString();
    QSignalSpy published(&w, &OfficeWindow::jobEnded);
    w.publish();
    ASSERT_TRUE(w.busy());
    w.cancel();
    ASSERT_TRUE(published.wait(60000));
    EXPECT_EQ(readBytes(office.table), before) << "a cancelled publish changed the table";
    EXPECT_EQ(office.inFolder(), std::set<std::string>{"例子.edb"}) << "a build or a backup was left";
    EXPECT_TRUE(std::filesystem::is_empty(office.scratch));
}

TEST(OfficeWindow, SaysWhatToDoWhenThisUserMayNotPublish) {
    Office office;
    OfficeWindow w(office.table);
    EXPECT_TRUE(w.publishNote().isEmpty()) << "the owner of the folder may publish";
    std::filesystem::permissions(office.folder, std::filesystem::perms(0755));
    std::filesystem::permissions(office.dir.path(), std::filesystem::perms(0755));
    const std::string folder = office.folder;
    int status = runUnprivileged([&] {
        std::string why = office::publishRefusal(folder + "/例子.edb");
        return why.find(folder) != std::string::npos && why.find("applicant-office") != std::string::npos ? 0
                                                                                                          : 1;
    });
    EXPECT_EQ(status, 0) << "a user who may not write the folder was not told who may and what to do";
}

} // namespace
