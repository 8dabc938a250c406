// The office's window on real widgets: a roster opened and checked on the window's own thread
// of work, its problems listed and filtered, publishing refused until the roster is sound (and
// its warnings looked at), then published as import --replace publishes, and the previous
// table put back from its backup. Cancelling a check or a publish leaves nothing behind.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "applicants/applicant_table.h"
#include "i18n/i18n.h"
#include "intake/intake.h"
#include "intake/report.h"
#include "office/office_window.h"
#include "office/published.h"
#include "sheets/workbook_reader.h"
#include "sheets/zip_check.h"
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
        // The window's settings (choices remembered, the last folder) in this test's own folder.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(dir.file("config")));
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

// The first sheet's XML of the .xlsx `path`, as the file holds it.
std::string sheetXml(const std::string& path) {
    std::string bytes = readBytes(path), xml;
    auto parts = roster::zipDirectory(bytes);
    const roster::ZipPart* part = parts ? roster::findPart(*parts, "xl/worksheets/sheet1.xml") : nullptr;
    if (part != nullptr)
        roster::unpackPart(bytes, *part, [&](std::string_view piece) { return xml.append(piece), true; });
    return xml;
}

// How many width="..." attributes of `xml` hold a comma.
int commaWidths(const std::string& xml) {
    int found = 0;
    for (auto at = xml.find("width=\""); at != std::string::npos; at = xml.find("width=\"", at + 1)) {
        auto value = xml.substr(at + 7, xml.find('"', at + 7) - at - 7);
        found += value.find(',') != std::string::npos;
    }
    return found;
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
    std::string xml = sheetXml(office.dir.file("problems.xlsx"));
    EXPECT_NE(xml.find("<col "), std::string::npos) << "no column widths";
    EXPECT_EQ(commaWidths(xml), 0) << "column widths written with the locale's decimal comma";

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

// A valid identity number, a different applicant for each `n`.
std::string id(std::size_t n) {
    return std::get<std::string>(applicants::seedRecords().at(n)[1]);
}

std::vector<std::string> applicant(const char* name, std::size_t n, const char* flag = "是") {
    return {name, id(n), "79", flag, ""};
}

const std::vector<std::string> kFields = {"姓名", "身份证号码", "笔试成绩", "是否进面试", "其他事项"};

QString say(const char* message, std::initializer_list<roster::Fill> values = {}) {
    return QString::fromStdString(roster::fill(message, values));
}

// The identity numbers of the rows the preview shows, in order.
std::vector<std::string> previewIds(OfficeWindow& w) {
    std::vector<std::string> ids;
    for (int r = 0; r < w.rows().rowCount(); ++r)
        ids.push_back(w.rows().data(w.rows().index(r, 2), Qt::DisplayRole).toString().toStdString());
    return ids;
}

// Every sheet is listed with its rows. Those that hold a roster are ticked and read together; a
// hidden one and one without a roster are named so and left unticked. Ticking or unticking a
// sheet from the keyboard (space) checks the sheets ticked again; with none ticked nothing is.
TEST(OfficeWindow, TicksEverySheetThatHoldsARosterAndChecksTheSheetsTicked) {
    Office office;
    OfficeWindow w(office.table);
    office.attach(w);
    w.show();
    FixtureSheet old = textSheet("旧成绩", {kFields, applicant("旧甲", 10)});
    old.hidden = true;
    writeXlsx(office.dir.file("r.xlsx"),
              {textSheet("一岗", {kFields, applicant("张三", 0), applicant("李四", 1)}),
               textSheet("二岗", {kFields, applicant("王五", 2)}), old,
               textSheet("说明", {{"说明"}, {"一岗、二岗各一页"}})});
    check(w, office.dir.file("r.xlsx"));
    auto* list = byName<QListWidget>(w, say(roster::_("Sheets")));
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisibleTo(&w));
    struct Listed {
        const char* name;
        long rows; // -1: not known, as a hidden sheet is not read until it is ticked
        bool ticked;
        const char* why; // what the list says of a sheet left out
    };
    const Listed listed[] = {{"一岗", 2, true, nullptr},
                             {"二岗", 1, true, nullptr},
                             {"旧成绩", -1, false, roster::_(", hidden")},
                             {"说明", 1, false, roster::_(", holds no roster")}};
    auto rowsSaid = [](const char* sheet, long rows) {
        return say(
            roster::n_("{sheet} ({rows} row)", "{sheet} ({rows} rows)", static_cast<unsigned long>(rows)),
            {{"sheet", sheet}, {"rows", std::to_string(rows)}});
    };
    ASSERT_EQ(list->count(), 4);
    for (int i = 0; i < 4; ++i) {
        const Listed& l = listed[i];
        SCOPED_TRACE(l.name);
        QListWidgetItem* item = list->item(i);
        QString rows = l.rows < 0 ? QString::fromUtf8(l.name) : rowsSaid(l.name, l.rows);
        EXPECT_EQ(item->text(), rows + QString::fromUtf8(l.why != nullptr ? l.why : ""));
        EXPECT_EQ(item->checkState() == Qt::Checked, l.ticked);
        EXPECT_TRUE(item->flags() & Qt::ItemIsUserCheckable);
    }
    EXPECT_EQ(previewIds(w), (std::vector<std::string>{id(0), id(1), id(2)})) << w.summary().toStdString();
    EXPECT_TRUE(w.publishAllowed()) << w.summary().toStdString();

    // The keyboard's space on a sheet ticks or unticks it, and the sheets ticked are checked.
    auto toggle = [&](int row) {
        list->setFocus();
        list->setCurrentRow(row);
        waitFor(w, [&] { QTest::keyClick(list, Qt::Key_Space); });
    };
    toggle(1);
    EXPECT_EQ(list->item(1)->checkState(), Qt::Unchecked);
    EXPECT_EQ(previewIds(w), (std::vector<std::string>{id(0), id(1)})) << w.summary().toStdString();
    toggle(2);
    EXPECT_EQ(previewIds(w), (std::vector<std::string>{id(0), id(1), id(10)}))
        << "a hidden sheet ticked is read";
    EXPECT_EQ(list->count(), 4) << "checking the sheets ticked lists them again";
    EXPECT_EQ(list->item(2)->text(), rowsSaid("旧成绩", 1) + QString::fromUtf8(roster::_(", hidden")))
        << "the rows of a hidden sheet read are not told";
    waitFor(w, [&] { list->item(0)->setCheckState(Qt::Unchecked); });
    EXPECT_EQ(previewIds(w), std::vector<std::string>{id(10)});
    list->item(2)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(w.busy()) << "an empty choice was checked";
    EXPECT_EQ(w.summary(), say(roster::_("no sheet is ticked: tick the sheets that hold the roster")));
    EXPECT_FALSE(w.publishAllowed());
    EXPECT_EQ(w.rows().rowCount(), 0);
}

// The combo box the window shows for a choice, by its accessible name.
QComboBox* choice(OfficeWindow& w, const QString& name) {
    auto* box = byName<QComboBox>(w, name);
    return box != nullptr && box->isVisibleTo(&w) ? box : nullptr;
}

void choose(OfficeWindow& w, QComboBox* box, const QString& item) {
    int at = box->findText(item);
    ASSERT_GE(at, 0) << item.toStdString() << " is not offered";
    waitFor(w, [&] { box->setCurrentIndex(at); });
}

// A roster written as text or as a workbook, with the header given.
using RosterWriter =
    std::function<std::string(Office&, const std::string& name, const std::vector<std::string>& header,
                              const std::vector<std::vector<std::string>>& rows)>;

std::string csvRoster(Office& office, const std::string& name, const std::vector<std::string>& header,
                      const std::vector<std::vector<std::string>>& rows) {
    std::string csv;
    for (const auto* row : {&header})
        for (std::size_t c = 0; c < row->size(); ++c)
            csv += (c > 0 ? "," : "") + (*row)[c];
    csv += "\n";
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c)
            csv += (c > 0 ? "," : "") + row[c];
        csv += "\n";
    }
    writeBytes(office.dir.file(name + ".csv"), csv);
    return office.dir.file(name + ".csv");
}

std::string xlsxRoster(Office& office, const std::string& name, const std::vector<std::string>& header,
                       const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::vector<std::string>> all = {header};
    all.insert(all.end(), rows.begin(), rows.end());
    writeXlsx(office.dir.file(name + ".xlsx"), {textSheet("名单", all)});
    return office.dir.file(name + ".xlsx");
}

// A column the intake does not know by its header: the clerk picks it from the header's own
// cells, the check passes, the summary says so, and the next roster with the same header gets
// the same choice without asking; one with another header does not.
TEST(OfficeWindow, ColumnOfAFieldIsChosenFromTheHeaderAndRemembered) {
    const struct {
        const char* kind;
        RosterWriter write;
    } cases[] = {{"csv", csvRoster}, {"xlsx", xlsxRoster}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Office office;
        OfficeWindow w(office.table);
        office.attach(w);
        const std::vector<std::string> header = {"姓名", "报名证件", "笔试成绩", "是否进面试", "其他事项"};
        check(w, c.write(office, "first", header, {applicant("张三", 0), applicant("李四", 1)}));
        EXPECT_FALSE(w.publishAllowed());
        const QString name = say(roster::_("Column of {field}"), {{"field", "身份证号码"}});
        QComboBox* box = choice(w, name);
        ASSERT_NE(box, nullptr) << "no choice offered; " << w.summary().toStdString();
        EXPECT_EQ(box->count(), 6) << "nothing chosen, and each cell of the header";
        EXPECT_EQ(choice(w, say(roster::_("Column of {field}"), {{"field", "姓名"}})), nullptr)
            << "a field the header names offered for choice";
        choose(w, box, QStringLiteral("报名证件"));
        EXPECT_TRUE(w.publishAllowed()) << w.summary().toStdString();
        EXPECT_EQ(previewIds(w), (std::vector<std::string>{id(0), id(1)}));
        const QString named = say(roster::_("column \"{header}\" read as {field}"),
                                  {{"header", "报名证件"}, {"field", "身份证号码"}});
        EXPECT_NE(w.summary().indexOf(named), -1) << w.summary().toStdString();
        ASSERT_NE(choice(w, name), nullptr) << "the choice made can no longer be changed";
        EXPECT_EQ(choice(w, name)->currentText(), QStringLiteral("报名证件"));

        check(w, c.write(office, "second", header, {applicant("王五", 2)}));
        EXPECT_TRUE(w.publishAllowed()) << "not remembered: " << w.summary().toStdString();
        EXPECT_EQ(previewIds(w), std::vector<std::string>{id(2)});
        EXPECT_NE(w.summary().indexOf(named), -1) << w.summary().toStdString();

        check(w, c.write(office, "other", {"姓名", "证件", "笔试成绩", "是否进面试", "其他事项"},
                         {applicant("王五", 2)}));
        EXPECT_FALSE(w.publishAllowed()) << "a choice made for another header was used";
        EXPECT_EQ(w.summary().indexOf(named), -1) << w.summary().toStdString();
        ASSERT_NE(choice(w, name), nullptr);
        EXPECT_EQ(choice(w, name)->currentIndex(), 0);
    }
}

// Flag words other than 是 and 否 are listed with their rows; each mapped to 是 or 否 is read
// so, the summary names the mapping with its counts, and the next roster with the same header
// reads them the same way.
TEST(OfficeWindow, FlagWordsAreListedWithTheirCountsAndMappedAsChosen) {
    Office office;
    OfficeWindow w(office.table);
    office.attach(w);
    const std::vector<std::vector<std::string>> rows = {applicant("甲", 0, "√"), applicant("乙", 1, "×"),
                                                        applicant("丙", 2, "√"), applicant("丁", 3, "是")};
    check(w, xlsxRoster(office, "flags", kFields, rows));
    EXPECT_FALSE(w.publishAllowed());
    const struct {
        const char* word;
        long rows;
        const char* flag;
    } words[] = {{"√", 2, "是"}, {"×", 1, "否"}};
    for (const auto& word : words) {
        SCOPED_TRACE(word.word);
        QComboBox* box = choice(w, say(roster::_("Flag word {word}"), {{"word", word.word}}));
        ASSERT_NE(box, nullptr) << w.summary().toStdString();
        QLabel* label = nullptr;
        for (QLabel* l : w.findChildren<QLabel*>())
            label = l->buddy() == box ? l : label;
        ASSERT_NE(label, nullptr) << "the choice has no label";
        EXPECT_EQ(label->text(),
                  say(roster::n_("\"{word}\" ({count} row) means:", "\"{word}\" ({count} rows) means:",
                                 static_cast<unsigned long>(word.rows)),
                      {{"word", word.word}, {"count", std::to_string(word.rows)}}));
        choose(w, box, QString::fromUtf8(word.flag));
    }
    EXPECT_TRUE(w.publishAllowed()) << w.summary().toStdString();
    std::vector<std::string> flags;
    for (int r = 0; r < w.rows().rowCount(); ++r)
        flags.push_back(w.rows().data(w.rows().index(r, 4), Qt::DisplayRole).toString().toStdString());
    EXPECT_EQ(flags, (std::vector<std::string>{"是", "否", "是", "是"}));
    for (const auto& word : words)
        EXPECT_NE(
            w.summary().indexOf(say(
                roster::n_("\"{word}\" read as {flag} ({count} row)",
                           "\"{word}\" read as {flag} ({count} rows)", static_cast<unsigned long>(word.rows)),
                {{"word", word.word}, {"flag", word.flag}, {"count", std::to_string(word.rows)}})),
            -1)
            << w.summary().toStdString();

    check(w, xlsxRoster(office, "again", kFields, {applicant("戊", 4, "×")}));
    EXPECT_TRUE(w.publishAllowed()) << "the mapping was not remembered: " << w.summary().toStdString();

    // Mapping a word back to neither makes it an error again.
    QComboBox* cross = choice(w, say(roster::_("Flag word {word}"), {{"word", "×"}}));
    ASSERT_NE(cross, nullptr);
    waitFor(w, [&] { cross->setCurrentIndex(0); });
    EXPECT_FALSE(w.publishAllowed());
}

// Problems of one kind are one row with their count, errors first, each problem beneath it;
// the kind filter and the preview work on the groups as on the list, and a screen reader reads
// a group's row and a problem's row whole.
// Problems arriving in batches, as a check hands them over, keep the groups a consistent model
// (the model tester aborts the run on any wrong signal or index): a kind that grows takes its new
// problems, a new kind goes after the others of its severity, a reset empties it.
TEST(GroupedProblems, FollowTheProblemsAsTheyArrive) {
    auto problem = [](intake::Severity s, const char* field, const std::string& value,
                      const std::string& message) {
        return intake::Problem{s, intake::Rule::Value, field, "r.csv:2", value, message};
    };
    using intake::Severity;
    ProblemModel problems;
    GroupedProblems groups(problems);
    QAbstractItemModelTester tester(&groups, QAbstractItemModelTester::FailureReportingMode::Fatal);
    problems.add({problem(Severity::Repaired, "", "", "blanks around 姓名 \"张三\" were removed"),
                  problem(Severity::Error, "笔试成绩", "abc", "笔试成绩 \"abc\" is not a score")});
    problems.add({problem(Severity::Warning, "身份证号码", "1", "a wrong check character"),
                  problem(Severity::Error, "笔试成绩", "七十", "笔试成绩 \"七十\" is not a score"),
                  problem(Severity::Repaired, "", "", "blanks around 姓名 “王小五” were removed")});
    problems.add({problem(Severity::Error, "姓名", "", "姓名 is empty"),
                  problem(Severity::Error, "", "", "has 7 fields; the header has 5"),
                  problem(Severity::Error, "", "", "has 12 fields; the header has 5")});
    const struct {
        Severity severity;
        std::vector<int> members;
    } expected[] = {{Severity::Error, {1, 3}},
                    {Severity::Error, {5}},
                    {Severity::Error, {6, 7}},
                    {Severity::Warning, {2}},
                    {Severity::Repaired, {0, 4}}};
    ASSERT_EQ(groups.rowCount(), 5);
    for (int g = 0; g < 5; ++g) {
        SCOPED_TRACE(g);
        QModelIndex kind = groups.index(g, 0);
        EXPECT_EQ(kind.data(SeverityRole).toInt(), static_cast<int>(expected[g].severity));
        std::vector<int> members;
        for (int p = 0; p < groups.rowCount(kind); ++p)
            members.push_back(groups.index(p, 0, kind).data(ProblemRowRole).toInt());
        EXPECT_EQ(members, expected[g].members);
    }
    problems.clear();
    EXPECT_EQ(groups.rowCount(), 0);
}

TEST(OfficeWindow, GroupsProblemsOfOneKindWithTheirCount) {
    Office office;
    OfficeWindow w(office.table);
    office.attach(w);
    std::string wrongCheck = id(5);
    wrongCheck.back() = wrongCheck.back() == '1' ? '2' : '1';
    std::string bad =
        office.roster("kinds.csv", " 张三 ," + id(0) + ",79,是,\n" +    // repaired
                                       "," + id(1) + ",79,是,\n" +      // error: no name
                                       "李四," + id(2) + ",abc,是,\n" + // error: score
                                       "," + id(3) + ",79,是,\n" + " 王小五 ," + id(4) + ",79,是,\n" +
                                       "赵六," + wrongCheck + ",79,是,\n" + // warning
                                       "钱七," + id(6) + ",七十,是,\n" + "," + id(7) + ",79,是,\n");
    check(w, bad);
    GroupedProblems& groups = w.groupedProblems();
    const struct {
        intake::Severity severity;
        long count;
        const char* field;
    } expected[] = {{intake::Severity::Error, 3, "姓名"},
                    {intake::Severity::Error, 2, "笔试成绩"},
                    {intake::Severity::Warning, 1, "身份证号码"},
                    {intake::Severity::Repaired, 2, ""}}; // a repair's field is in its words
    ASSERT_EQ(groups.rowCount(), 4) << w.summary().toStdString();
    long all = 0;
    for (int g = 0; g < 4; ++g) {
        SCOPED_TRACE(g);
        QModelIndex kind = groups.index(g, 0);
        EXPECT_EQ(groups.count(g), expected[g].count);
        EXPECT_EQ(groups.rowCount(kind), expected[g].count);
        EXPECT_EQ(kind.data(SeverityRole).toInt(), static_cast<int>(expected[g].severity));
        EXPECT_EQ(groups.index(g, ProblemModel::Field).data().toString(),
                  QString::fromUtf8(expected[g].field));
        if (expected[g].count > 1) {
            EXPECT_EQ(groups.index(g, ProblemModel::Place).data().toString(),
                      say(roster::n_("{count} place", "{count} places",
                                     static_cast<unsigned long>(expected[g].count)),
                          {{"count", std::to_string(expected[g].count)}}));
        }
        for (int p = 0; p < groups.rowCount(kind); ++p) {
            QModelIndex one = groups.index(p, ProblemModel::Message, kind);
            EXPECT_EQ(one.parent(), kind);
            int row = one.data(ProblemRowRole).toInt();
            EXPECT_EQ(one.data().toString(), cell(w.problems(), row, ProblemModel::Message));
        }
        all += groups.count(g);
    }
    EXPECT_EQ(all, w.problems().rowCount()) << "a problem missing from the groups or in two";
    QString said = groups.index(0, 0).data(Qt::AccessibleTextRole).toString();
    EXPECT_NE(said.indexOf(kindWord(intake::Severity::Error)), -1) << said.toStdString();
    EXPECT_NE(said.indexOf(groups.index(0, ProblemModel::Place).data().toString()), -1) << said.toStdString();
    QModelIndex first = groups.index(0, 0, groups.index(0, 0));
    said = first.data(Qt::AccessibleTextRole).toString();
    EXPECT_NE(said.indexOf(QString::fromStdString(bad + ":3")), -1) << said.toStdString();
    EXPECT_NE(said.indexOf(say(roster::_("姓名 is empty"))), -1) << said.toStdString();

    auto* tree = byName<QTreeView>(w, say(roster::_("Problems by kind")));
    ASSERT_NE(tree, nullptr);
    EXPECT_TRUE(tree->isVisibleTo(&w)) << "the problems are not grouped at first";
    auto* errors = byName<QCheckBox>(
        w, say(roster::_("Show {kind}"), {{"kind", kindWord(intake::Severity::Error).toStdString()}}));
    ASSERT_NE(errors, nullptr);
    errors->setChecked(false);
    EXPECT_EQ(tree->model()->rowCount(), 2) << "the warning and the repairs are left";
    errors->setChecked(true);
    tree->setCurrentIndex(tree->model()->index(1, 0, tree->model()->index(0, 0)));
    auto* rowsView = byName<QTableView>(w, say(roster::_("Rows as they will be published")));
    ASSERT_NE(rowsView, nullptr);
    EXPECT_EQ(rowsView->currentIndex().row(), 3) << "the second empty name is on line 5, the fourth row";

    auto* grouped = byName<QCheckBox>(w, say(roster::_("Group the problems by kind")));
    ASSERT_NE(grouped, nullptr);
    grouped->setChecked(false);
    EXPECT_FALSE(tree->isVisibleTo(&w));
    EXPECT_TRUE(byName<QTableView>(w, say(roster::_("Problems")))->isVisibleTo(&w));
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
