/*
 * Runs the clerk's way from a roster file to the published table: a roster is checked, its
 * problems, rows and changes are shown, and it is published, or a backup is put back instead.
 * openRoster fills options_, startCheck hands job_ a work that leaves its outcome in preview_ and
 * changes_, and jobFinished carries that outcome into the models and labels; publishing and
 * restoring take the same road and leave theirs in published_. phase_, checked_, refusal_ and the
 * warnings tick decide what may be done next, so updateActions has to follow a change to any of
 * them. The works write into members of the window, which therefore waits for job_ before it goes
 * away.
 */
#include "office/office_window.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTableView>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <unistd.h>

#include "app/window_font.h"
#include "applicants/applicant.h"
#include "i18n/i18n.h"
#include "intake/problem_report.h"
#include "roster/export_file.h"
#include "roster/outcome_words.h"
#include "store/platform.h"

using roster::_;
using roster::fill;

namespace {

// How many checked rows the preview keeps: every row of an office's roster, and a bound for a
// file that is not one.
constexpr std::size_t kPreviewRows = 2'000'000;

// Decodes as UTF-8, as the overload for literals below does, so names and paths in Chinese survive
// the step into Qt.
QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

std::string num(long n) {
    return std::to_string(n);
}

QString qs(const char* s) {
    return QString::fromUtf8(s);
}

// Every message of the window that is not the tool's.
namespace say {
const char* title() {
    return _("Applicant table office");
}
const char* stopped() {
    return _("stopped; nothing was written");
}
// The placeholders are named, so a translation may put them in another order. publish() passes 0
// as `now` when the present table cannot be read.
std::string confirm(const std::string& table, long now, long then) {
    return fill(
        _("Publish this roster as {table}? The lookup computers show {now} applicants now, then {then}; "
          "the table now there is kept as a backup."),
        {{"table", table}, {"now", num(now)}, {"then", num(then)}});
}
std::string confirmRestore(const office::Backup& b, const std::string& table, long now) {
    return fill(_("Put the backup of {date} ({count} applicants) back as {table}? The table now there ({now} "
                  "applicants) is kept as a backup."),
                {{"date", b.made}, {"count", num(b.count)}, {"table", table}, {"now", num(now)}});
}
std::string published(const std::string& table, const office::TableInfo& info) {
    // An unreadable table has no count or date to show: its path and the reason stand in their
    // place.
    if (!info.readable)
        return table + ": " + info.why;
    // Seconds since the epoch, shown in the computer's local time.
    QString date = QDateTime::fromSecsSinceEpoch(info.modified).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    return fill(_("{table}: {count} applicants, published {date}"),
                {{"table", table}, {"count", num(info.count)}, {"date", date.toStdString()}});
}
// The form of the noun follows the row count: 1 gives "imported 1 applicant into …", 2 gives
// "applicants". The backup is mentioned only when one was made, and the note on open windows
// stands on a line of its own.
std::string imported(const intake::Result& r, const std::string& table) {
    std::string line =
        fill(roster::n_("imported {count} applicant into {table}", "imported {count} applicants into {table}",
                        static_cast<unsigned long>(r.rows)),
             {{"count", num(r.rows)}, {"table", table}});
    if (!r.backup.empty())
        line += fill(_("; the previous table is kept as {backup}"), {{"backup", r.backup}});
    return line + roster::repaired(r.repairs) + "\n" +
           _("windows of applicant-lookup that are open keep showing the old table until they are closed and "
             "started again");
}
std::string exported(const std::string& path) {
    return fill(_("the table was exported to {file}"), {{"file", path}});
}
// Errors are looked at before warnings: 2 errors with 3 warnings read as a refusal, since ticking
// the warnings would not help. publishAllowed() keeps to the same order of conditions.
std::string verdict(const intake::Result& r) {
    return r.errors > 0     ? _("import would refuse it: change what the errors say")
           : r.warnings > 0 ? _("it can be published once the warnings are ticked as looked at")
                            : _("it can be published");
}
std::string summary(const std::string& roster, const intake::Result& r) {
    return roster + ": " +
           fill(_("{rows} rows, {errors} errors, {warnings} warnings{repaired}; {verdict}; nothing was "
                  "written"),
                {{"rows", num(r.rows)},
                 {"errors", num(r.errors)},
                 {"warnings", num(r.warnings)},
                 {"repaired", roster::repaired(r.repairs)},
                 {"verdict", verdict(r)}});
}
std::string sheet(const intake::SheetSeen& s) {
    return fill(
        roster::n_("{sheet} ({rows} row)", "{sheet} ({rows} rows)", static_cast<unsigned long>(s.rows)),
        {{"sheet", s.name}, {"rows", num(s.rows)}});
}
std::string sheetItem(const intake::SheetSeen& s) {
    // A hidden sheet is read only once ticked: its rows are not known before.
    std::string text = s.hidden && !s.read ? s.name : sheet(s);
    // Hidden wins over holding no roster. A hidden sheet "Old" not yet read shows as "Old,
    // hidden"; once read with 12 rows, as "Old (12 rows), hidden". A visible sheet of 3 rows
    // without a roster shows as "Notes (3 rows), holds no roster".
    if (s.hidden)
        text += _(", hidden");
    else if (!s.roster)
        text += _(", holds no roster");
    return text;
}
std::string changes(const office::Changes& c) {
    // Without a comparison the counts would mislead, so the sentence says outright that everyone
    // is new.
    if (!c.compared)
        return _("there is no published table to compare with: every applicant is new");
    return fill(_("compared with the published table: {added} added, {removed} removed, {changed} changed"),
                {{"added", num(c.added)}, {"removed", num(c.removed)}, {"changed", num(c.changed)}});
}
const char* changeKind(office::Change::Kind k) {
    switch (k) {
    case office::Change::Kind::Added:
        return _("Added");
    case office::Change::Kind::Removed:
        return _("Removed");
    case office::Change::Kind::Changed:
        break;
    }
    // Changed leaves the switch to end here, so a value outside the cases still gets a word, and
    // without a default a compiler can warn of a kind added later.
    return _("Changed");
}
std::string backup(const office::Backup& b) {
    // A count below zero marks a backup that cannot be read; 0 is a readable one and shows as "0
    // applicants".
    return b.count < 0 ? fill(_("{date}: cannot be read"), {{"date", b.made}})
                       : fill(_("{date}: {count} applicants"), {{"date", b.made}, {"count", num(b.count)}});
}
} // namespace say

// Why the intake stopped short of a verdict, or could not publish, in the tool's words.
std::string failure(const intake::ImportOptions& o, const intake::Result& r) {
    // Serves checks, publishing and restoring alike. For a restore the roster in the options is
    // the backup's path, so the words name the backup.
    switch (r.outcome) {
    case intake::Outcome::Refused: // changed since it was checked, and no longer passes
        return say::summary(o.roster, r);
    case intake::Outcome::Stopped:
        return o.roster + ": " + say::stopped();
    case intake::Outcome::Changed:
        return o.roster + ": " +
               _("changed while it was read (saved again?); nothing was written: once it is saved, open it "
                 "again and publish");
    // hadTable picks the ending: either the old table still stands, or there was none and none was
    // made.
    case intake::Outcome::WriteFailed:
        return r.where + ": " + r.reason +
               (r.hadTable ? _("; the previous table is unchanged: make room there (or put right what the "
                               "reason says) and publish again")
                           : _("; nothing was written: make room there (or put right what the reason says) "
                               "and publish again"));
    default:
        break;
    }
    // The outcomes left over are worded by roster::sayFailure, which writes to a stream. Its
    // trailing newlines are cut because the text goes into a label and a message box.
    std::ostringstream words;
    roster::sayFailure(o, r, words);
    std::string text = words.str();
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

std::string scratchPrefix() {
    // A TMPDIR set to nothing counts as unset. TMPDIR=/var/tmp gives "/var/tmp/applicant-office-";
    // without it the prefix is "/tmp/applicant-office-".
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/applicant-office-";
}

// The line or sheet row a problem's place names: "r.csv:3", "r.xlsx:名单 row 7", "r.xlsx:名单!B4".
long rowOfPlace(const std::string& place) {
    // Walks back from the end over ASCII digits only, so the bytes of a Chinese sheet name stop
    // it. In "r.xlsx:名单!B4" it passes 4 and stops at B, giving 4; a place that does not end in a
    // digit gives -1.
    std::size_t end = place.size();
    std::size_t begin = end;
    while (begin > 0 && place[begin - 1] >= '0' && place[begin - 1] <= '9')
        --begin;
    return begin == end ? -1 : std::atol(place.c_str() + begin);
}

// The caption may hold the "&" of its shortcut and an ellipsis, which a screen reader should not
// read out, hence the second text. The button has no parent until a layout takes it in.
QPushButton* button(const char* caption, const char* accessible) {
    auto* b = new QPushButton(qs(caption));
    b->setAccessibleName(qs(accessible));
    return b;
}

} // namespace

OfficeWindow::OfficeWindow(std::string table, QWidget* parent)
    : QMainWindow(parent), table_(std::move(table)) {
    setWindowTitle(qs(say::title()));
    setAcceptDrops(true);
    // Both proxies filter by severity, one over the flat list and one over the groups, and both
    // are in place before build() gives them to views.
    filter_.setSourceModel(&problems_);
    groupFilter_.setSourceModel(&grouped_);
    // The questions and messages go through function members, so publish() and the others do not
    // depend on how the clerk is asked. Any answer but Yes, closing the box included, counts as
    // no.
    confirm = [this](const QString& question) {
        return QMessageBox::question(this, windowTitle(), question) == QMessageBox::Yes;
    };
    exported = [this](const QString& path) {
        QMessageBox box(QMessageBox::Information, windowTitle(), qs(say::exported(path.toStdString())),
                        QMessageBox::Ok, this);
        QPushButton* open = box.addButton(qs(_("&Open the file")), QMessageBox::ActionRole);
        box.exec();
        // An added button has no standard code to compare with, so the button clicked is compared
        // by pointer, while the box that owns it still lives.
        if (box.clickedButton() == open)
            QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
    tell = [this](const QString& text, bool failed) {
        if (failed)
            QMessageBox::warning(this, windowTitle(), text);
        else
            QMessageBox::information(this, windowTitle(), text);
    };
    // Has to come before refreshPublished(), which writes into the labels and the backup list made
    // here.
    build();
    connect(&job_, &Job::problemsFound, this, &OfficeWindow::takeProblems);
    connect(&job_, &Job::progressed, this, &OfficeWindow::showProgress);
    connect(&job_, &Job::finished, this, &OfficeWindow::jobFinished);
    setFont(chooseWindowFont(*this));
    refreshPublished();
}

OfficeWindow::~OfficeWindow() {
    // The work of a job writes into members of this window, so it must have ended before they are
    // destroyed; asking it to stop first shortens the wait.
    job_.cancel();
    job_.wait();
}

// The parts come before the menus because buildMenus() ends in updateActions(), which touches
// widgets of every part. Widgets are made without a parent and get one when a layout, splitter or
// the window takes them in.
void OfficeWindow::build() {
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(rosterPart());
    auto* splitter = new QSplitter(Qt::Vertical);
    splitter->addWidget(problemPart());
    rowView_ = new QTableView;
    rowView_->setModel(&rows_);
    rowView_->setAccessibleName(qs(_("Rows as they will be published")));
    rowView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    rowView_->verticalHeader()->hide();
    rowView_->horizontalHeader()->setStretchLastSection(true);
    splitter->addWidget(rowView_);
    splitter->addWidget(changesPart());
    // The stretch gives the height left over to the splitter with the three tables; the parts
    // around it keep their own.
    layout->addWidget(splitter, 1);
    layout->addWidget(publishPart());
    layout->addWidget(publishedPart());
    setCentralWidget(central);
    buildMenus();
    resize(960, 720);
}

QWidget* OfficeWindow::rosterPart() {
    auto* part = new QWidget;
    auto* grid = new QVBoxLayout(part);
    grid->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout;
    openButton_ = button(_("&Open roster…"), _("Open roster"));
    connect(openButton_, &QPushButton::clicked, this, &OfficeWindow::chooseRoster);
    rosterLabel_ = new QLabel(qs(_("No roster is open: open one, or drop it onto this window.")));
    rosterLabel_->setAccessibleName(qs(_("Roster")));
    sheetList_ = new QListWidget;
    sheetList_->setAccessibleName(qs(_("Sheets")));
    sheetList_->setAccessibleDescription(
        qs(_("Tick the sheets that hold the roster; space ticks or unticks")));
    sheetList_->setMaximumHeight(96);
    // Stays hidden until showSheets finds more than one sheet to choose from.
    sheetList_->hide();
    // itemChanged also fires when code changes an item, not just the clerk, which is why
    // showSheets blocks the list's signals.
    connect(sheetList_, &QListWidget::itemChanged, this, &OfficeWindow::sheetTicked);
    top->addWidget(openButton_);
    top->addWidget(rosterLabel_, 1);
    auto* progress = new QHBoxLayout;
    bar_ = new QProgressBar;
    bar_->setAccessibleName(qs(_("Progress")));
    // Thousandths, to match showProgress, which multiplies its fraction by 1000: the bar moves in
    // finer steps than whole percents.
    bar_->setRange(0, 1000);
    bar_->setValue(0);
    cancelButton_ = button(_("&Cancel"), _("Cancel"));
    cancelButton_->setEnabled(false);
    connect(cancelButton_, &QPushButton::clicked, this, &OfficeWindow::cancel);
    progress->addWidget(bar_, 1);
    progress->addWidget(cancelButton_);
    summary_ = new QLabel;
    summary_->setWordWrap(true);
    // Selectable by mouse and keyboard, so the clerk can copy the words of a failure or reach them
    // without a mouse.
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    summary_->setAccessibleName(qs(_("Summary")));
    grid->addLayout(top);
    grid->addWidget(sheetList_);
    grid->addLayout(progress);
    grid->addWidget(summary_);
    choices_ = new ChoicesPanel;
    connect(choices_, &ChoicesPanel::changed, this, [this] {
        if (busy())
            return;
        // Lays the choices over the present options, so the roster and the sheets ticked stay as
        // they are; the check then runs again without refilling the sheet list.
        choices_->applyTo(options_);
        startCheck(false);
    });
    grid->addWidget(choices_);
    return part;
}

QWidget* OfficeWindow::problemPart() {
    auto* part = new QWidget;
    auto* layout = new QVBoxLayout(part);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* kinds = new QHBoxLayout;
    kinds->addWidget(new QLabel(qs(_("Show:"))));
    const intake::Severity all[] = {intake::Severity::Error, intake::Severity::Warning,
                                    intake::Severity::Repaired};
    for (auto s : all) {
        auto* box = new QCheckBox(kindWord(s));
        box->setChecked(true);
        box->setAccessibleName(qs(fill(_("Show {kind}"), {{"kind", kindWord(s).toStdString()}})));
        // Both filters are told, so that switching between the flat list and the groups keeps the
        // same kinds in sight.
        connect(box, &QCheckBox::toggled, this, [this, s](bool on) {
            filter_.show(s, on);
            groupFilter_.show(s, on);
        });
        // Indexed by the severity's own value, as KindFilter does with its flags.
        kinds_[static_cast<int>(s)] = box;
        kinds->addWidget(box);
    }
    groupedBox_ = new QCheckBox(qs(_("&Group by kind")));
    groupedBox_->setAccessibleName(qs(_("Group the problems by kind")));
    groupedBox_->setChecked(true);
    kinds->addWidget(groupedBox_);
    kinds->addStretch(1);
    saveProblemsButton_ = button(_("&Save problems…"), _("Save the problems as a workbook"));
    connect(saveProblemsButton_, &QPushButton::clicked, this, &OfficeWindow::chooseProblemFile);
    kinds->addWidget(saveProblemsButton_);
    problemView_ = new QTableView;
    problemView_->setModel(&filter_);
    problemView_->setAccessibleName(qs(_("Problems")));
    problemView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    problemView_->setSelectionMode(QAbstractItemView::SingleSelection);
    problemView_->verticalHeader()->hide();
    problemView_->horizontalHeader()->setStretchLastSection(true);
    // Connected after setModel, since that call gives the view a new selection model and a
    // connection to the earlier one would stay silent. The same holds for the tree below.
    connect(problemView_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &OfficeWindow::showProblemRow);
    auto* groups = new QTreeView;
    groups->setModel(&groupFilter_);
    groups->setAccessibleName(qs(_("Problems by kind")));
    groups->setSelectionBehavior(QAbstractItemView::SelectRows);
    groups->setSelectionMode(QAbstractItemView::SingleSelection);
    groups->header()->setStretchLastSection(true);
    connect(groups->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &OfficeWindow::showProblemRow);
    problemViews_ = new QStackedWidget;
    // The order matters: the flat list is page 0 and the tree page 1, because the box's
    // toggled(bool) is used directly as the page index. The start page 1 agrees with the box being
    // ticked.
    problemViews_->addWidget(problemView_);
    problemViews_->addWidget(groups);
    problemViews_->setCurrentIndex(1);
    connect(groupedBox_, &QCheckBox::toggled, problemViews_, &QStackedWidget::setCurrentIndex);
    layout->addLayout(kinds);
    layout->addWidget(problemViews_, 1);
    return part;
}

QWidget* OfficeWindow::changesPart() {
    auto* part = new QWidget;
    auto* layout = new QVBoxLayout(part);
    layout->setContentsMargins(0, 0, 0, 0);
    changesLabel_ = new QLabel;
    changesLabel_->setWordWrap(true);
    changesLabel_->setAccessibleName(qs(_("What publishing changes")));
    changeModel_ = new QStandardItemModel(this);
    auto* view = new QTableView;
    view->setModel(changeModel_);
    view->setAccessibleName(qs(_("Changes")));
    // Items of a QStandardItemModel can be edited by default; this keeps the list of changes
    // read-only.
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(changesLabel_);
    layout->addWidget(view, 1);
    return part;
}

void OfficeWindow::showChanges() {
    // clear() drops the header labels along with the rows, so they are set anew each time.
    changeModel_->clear();
    // The second field's name comes before the first's, matching the row built below, which puts
    // id before name. Change one order and the other must follow.
    changeModel_->setHorizontalHeaderLabels({qs(_("Kind")), qs(std::string(applicants::kFields[1].name)),
                                             qs(std::string(applicants::kFields[0].name)), qs(_("Field")),
                                             qs(_("Before")), qs(_("After"))});
    // Without a verdict there is nothing to compare: the headers stay over an empty table and the
    // sentence goes.
    if (!checked_) {
        changesLabel_->clear();
        return;
    }
    changesLabel_->setText(qs(say::changes(changes_)));
    for (const auto& c : changes_.listed) {
        QList<QStandardItem*> row;
        for (const std::string& text :
             {std::string(say::changeKind(c.kind)), c.id, c.name, c.field, c.before, c.after})
            row.append(new QStandardItem(qs(text)));
        // The model takes ownership of the items of the row.
        changeModel_->appendRow(row);
    }
}

QString OfficeWindow::changesText() const {
    return changesLabel_->text();
}

QWidget* OfficeWindow::publishPart() {
    auto* part = new QWidget;
    auto* layout = new QHBoxLayout(part);
    layout->setContentsMargins(0, 0, 0, 0);
    acceptWarnings_ = new QCheckBox(qs(_("I have looked at the &warnings; publish with them")));
    acceptWarnings_->setAccessibleName(qs(_("Warnings looked at")));
    // The tick is one of the conditions of publishAllowed(), so the button has to be judged again
    // with each change.
    connect(acceptWarnings_, &QCheckBox::toggled, this, &OfficeWindow::updateActions);
    publishButton_ = button(_("&Publish"), _("Publish"));
    connect(publishButton_, &QPushButton::clicked, this, &OfficeWindow::publish);
    // Holds the text of refusal_, and so stays empty for someone who may publish.
    publishNote_ = new QLabel;
    publishNote_->setWordWrap(true);
    publishNote_->setAccessibleName(qs(_("Who may publish")));
    layout->addWidget(acceptWarnings_);
    layout->addWidget(publishButton_);
    layout->addWidget(publishNote_, 1);
    return part;
}

QWidget* OfficeWindow::publishedPart() {
    auto* box = new QGroupBox(qs(_("Published table")));
    auto* layout = new QVBoxLayout(box);
    publishedLabel_ = new QLabel;
    publishedLabel_->setWordWrap(true);
    publishedLabel_->setAccessibleName(qs(_("Published table")));
    auto* row = new QHBoxLayout;
    exportButton_ = button(_("&Export…"), _("Export"));
    connect(exportButton_, &QPushButton::clicked, this, &OfficeWindow::chooseExport);
    backupView_ = new QListWidget;
    backupView_->setAccessibleName(qs(_("Backups")));
    backupView_->setMaximumHeight(96);
    restoreButton_ = button(_("&Restore"), _("Restore the chosen backup"));
    connect(restoreButton_, &QPushButton::clicked, this, &OfficeWindow::restoreChosen);
    // Restoring needs a chosen row; when the list is emptied the row becomes -1 and the button
    // goes grey.
    connect(backupView_, &QListWidget::currentRowChanged, this, &OfficeWindow::updateActions);
    row->addWidget(exportButton_);
    row->addWidget(backupView_, 1);
    row->addWidget(restoreButton_);
    layout->addWidget(publishedLabel_);
    layout->addLayout(row);
    return box;
}

void OfficeWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu(qs(_("&File")));
    file->addAction(qs(_("&Open roster…")), QKeySequence::Open, this, &OfficeWindow::chooseRoster);
    saveProblemsAction_ =
        file->addAction(qs(_("&Save problems…")), QKeySequence::Save, this, &OfficeWindow::chooseProblemFile);
    file->addAction(qs(_("&Export…")), QKeySequence(Qt::CTRL | Qt::Key_E), this, &OfficeWindow::chooseExport);
    file->addSeparator();
    file->addAction(qs(_("&Quit")), QKeySequence::Quit, this, &QWidget::close);
    QMenu* table = menuBar()->addMenu(qs(_("&Table")));
    publishAction_ =
        table->addAction(qs(_("&Publish")), QKeySequence(Qt::CTRL | Qt::Key_P), this, &OfficeWindow::publish);
    restoreAction_ = table->addAction(qs(_("&Restore")), QKeySequence(Qt::CTRL | Qt::Key_R), this,
                                      &OfficeWindow::restoreChosen);
    cancelAction_ = table->addAction(qs(_("&Cancel")), QKeySequence::Cancel, this, &OfficeWindow::cancel);
    // Last, because it enables and disables the actions made above. A disabled action ignores its
    // shortcut too, so the keys obey the same conditions as the buttons.
    updateActions();
}

void OfficeWindow::chooseRoster() {
    QSettings settings;
    // The folder of the roster opened last, or the home folder the first time. openRoster stores
    // it, so a dropped file sets it as well.
    QString folder = settings.value(QStringLiteral("lastFolder"), QDir::homePath()).toString();
    QString path = QFileDialog::getOpenFileName(
        this, qs(_("Open roster")), folder,
        qs(_("Rosters")) + QStringLiteral(" (*.xlsx *.xlsm *.ods *.xls *.csv *.txt);;") + qs(_("All files")) +
            QStringLiteral(" (*)"));
    if (!path.isEmpty())
        openRoster(path);
}

void OfficeWindow::openRoster(const QString& path, const QString& sheet) {
    // The button is disabled during a job, but the menu entry and other callers also lead here, so
    // the check stands at the door itself.
    if (busy())
        return;
    QSettings().setValue(QStringLiteral("lastFolder"), QFileInfo(path).absolutePath());
    // Starts from blank options, or sheets ticked and choices made for the roster before would
    // carry over to this one.
    options_ = {};
    options_.roster = path.toStdString();
    options_.table = table_;
    if (!sheet.isEmpty())
        options_.sheets = {sheet.toStdString()};
    choices_->forget();
    rosterLabel_->setText(path);
    startCheck(sheet.isEmpty());
}

// The sheets as the roster's first check found them, those it read ticked; a later check of the
// sheets ticked tells what it learnt of them (the rows of a hidden sheet once ticked).
void OfficeWindow::showSheets(const std::vector<intake::SheetSeen>& seen) {
    // Setting the ticks and texts below would emit itemChanged, and sheetTicked would take that
    // for the clerk's doing and start another check.
    QSignalBlocker quiet(sheetList_);
    // An empty list marks the first check of a roster, since startCheck(true) cleared it.
    if (sheetList_->count() == 0) {
        sheets_ = seen;
        for (const auto& s : sheets_) {
            auto* item = new QListWidgetItem(sheetList_);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            item->setCheckState(s.read ? Qt::Checked : Qt::Unchecked);
        }
        sheetList_->setCurrentRow(0);
    } else if (seen.size() == sheets_.size()) {
        // Sheets are matched by position, and what a check did not read leaves the older entry
        // alone: a hidden sheet found to have 40 rows and then unticked still shows its 40.
        for (std::size_t s = 0; s < seen.size(); ++s)
            if (seen[s].read)
                sheets_[s] = seen[s];
    }
    // The list's rows and sheets_ run in step; sheetTicked relies on it to get from an item to its
    // sheet.
    for (std::size_t s = 0; s < sheets_.size(); ++s)
        sheetList_->item(static_cast<int>(s))->setText(qs(say::sheetItem(sheets_[s])));
    // With a single sheet there is nothing to choose.
    sheetList_->setVisible(sheets_.size() > 1);
}

// The check reads the sheets ticked, by name: hidden ones too once the clerk ticks them.
void OfficeWindow::sheetTicked() {
    if (busy())
        return;
    // Rebuilt from the ticks each time. The names come from sheets_, as an item's text also
    // carries the row count and remarks.
    options_.sheets.clear();
    for (int i = 0; i < sheetList_->count(); ++i)
        if (sheetList_->item(i)->checkState() == Qt::Checked)
            options_.sheets.push_back(sheets_[static_cast<std::size_t>(i)].name);
    if (!options_.sheets.empty()) {
        startCheck(false);
        return;
    }
    // With no sheet ticked no check is started; what the last one found is cleared and checked_
    // dropped, so that its verdict cannot be published.
    problems_.clear();
    rows_.set({});
    checked_ = false;
    summary_->setText(qs(_("no sheet is ticked: tick the sheets that hold the roster")));
    updateActions();
}

void OfficeWindow::startCheck(bool listSheets) {
    // Clearing the list makes showSheets fill it afresh. A check after a tick or a choice passes
    // false, so the clerk's ticks survive.
    if (listSheets) {
        sheetList_->clear();
        sheets_.clear();
    }
    problems_.clear();
    rows_.set({});
    // Dropped before the work starts: updateActions and publishAllowed read preview_ only while
    // checked_ holds, and the work is about to write there.
    checked_ = false;
    // The tick vouched for the warnings of the last check; left on, it would accept new ones
    // nobody has looked at.
    acceptWarnings_->setChecked(false);
    summary_->setText(qs(_("checking")));
    // The work gets its own copy, so later changes to options_ do not reach a check under way.
    auto o = options_;
    start(Phase::Checking, [this, o](const intake::FrontEnd& front) {
        store::platform::PrivateFolder scratch(scratchPrefix());
        if (!scratch.valid()) {
            // Emptied first, so that nothing of an earlier check is mixed with the reason why the
            // folder could not be made.
            preview_ = {};
            preview_.result.where = o.roster;
            preview_.result.reason = std::strerror(scratch.error());
            return;
        }
        preview_ = intake::previewRoster(o, kPreviewRows, scratch.path(), front);
        // The folder can go before the comparison, which is given the published table and the rows
        // kept, not the scratch path.
        scratch.remove();
        // A refused roster is compared too: the clerk sees what it would change while mending its
        // errors. Any other outcome gets empty changes, so those of an earlier check do not
        // linger.
        bool verdict = preview_.result.outcome == intake::Outcome::Taken ||
                       preview_.result.outcome == intake::Outcome::Refused;
        changes_ = verdict ? office::compare(o.table, preview_.rows) : office::Changes{};
    });
}

bool OfficeWindow::start(Phase phase, Job::Work work) {
    // phase_ and the bar change only once job_ has taken the work; a start it turns down leaves
    // them as they were.
    if (!job_.start(std::move(work)))
        return false;
    phase_ = phase;
    bar_->setValue(0);
    bar_->setFormat(QStringLiteral("%p%"));
    updateActions();
    return true;
}

void OfficeWindow::cancel() {
    // Only asks for the stop. The window learns of the end through jobFinished like any other, and
    // the outcome Stopped then gives the words.
    job_.cancel();
}

void OfficeWindow::showProgress(double fraction, long rows) {
    // A fraction of 0.5 with 1200 rows sets the bar to 500 of 1000 and its text to "1200 rows ·
    // 50%"; the bar itself fills in %p.
    bar_->setValue(static_cast<int>(fraction * 1000));
    bar_->setFormat(qs(fill(roster::n_("{rows} row", "{rows} rows", static_cast<unsigned long>(rows)),
                            {{"rows", num(rows)}})) +
                    QStringLiteral(" · %p%"));
}

void OfficeWindow::takeProblems() {
    // Taken from the job in every phase but shown only for a check: problems met while publishing
    // would otherwise be added to those the check had already listed.
    std::vector<intake::Problem> found = job_.takeProblems();
    if (phase_ == Phase::Checking)
        problems_.add(std::move(found));
}

void OfficeWindow::jobFinished() {
    takeProblems(); // the last ones, whose signal may still wait behind this one
    // Read after takeProblems(), which still needs the phase, and kept because the handlers below
    // depend on which work ended. phase_ is idle before any of them opens a message box.
    Phase ended = phase_;
    phase_ = Phase::Idle;
    // A roster whose header had choices made before is checked again with them at once.
    if (ended == Phase::Checking && choices_->recall(preview_.result)) {
        choices_->applyTo(options_);
        // Returns without jobEnded, so the signal comes once, after the second check. For a roster
        // just opened the sheet list is still empty here, and that second check fills it.
        startCheck(false);
        return;
    }
    bar_->setValue(bar_->maximum());
    if (ended == Phase::Checking)
        checkEnded();
    else
        publishEnded();
    // After the handlers, since they set checked_ and refresh refusal_; jobEnded then finds the
    // window up to date.
    updateActions();
    emit jobEnded();
}

void OfficeWindow::checkEnded() {
    const intake::Result& r = preview_.result;
    showSheets(r.sheets);
    choices_->showFor(r);
    // The rows are moved out, not copied, as there may be very many; the comparison was already
    // made in the work. preview_.result stays behind for publishAllowed() and publish(), but
    // preview_.rows must not be used after this.
    rows_.set(std::move(preview_.rows));
    showProgress(1, r.rows);
    // A refused roster counts as checked as well; its errors hold publishing back in
    // publishAllowed().
    checked_ = r.outcome == intake::Outcome::Taken || r.outcome == intake::Outcome::Refused;
    // Needs checked_ as just set, since it decides there whether to show the changes.
    showChanges();
    if (checked_) {
        summary_->setText(qs(say::summary(options_.roster, r) + choices_->said(r)));
        return;
    }
    summary_->setText(qs(failure(options_, r)));
    // A stop was the clerk's own wish: the summary says so, and no message box is needed.
    if (r.outcome != intake::Outcome::Stopped)
        tell(summary_->text(), true);
}

void OfficeWindow::publishEnded() {
    // Before the message, so the count and the backups behind the box are already the new ones.
    // This serves a restore as well as a publish.
    refreshPublished();
    if (published_.outcome == intake::Outcome::Taken)
        checked_ = false; // published: a second click would only make another backup
    // After a failure checked_ is left alone, so a publish that found no room can be tried again
    // without another check.
    if (published_.outcome == intake::Outcome::Taken)
        tell(qs(say::imported(published_, table_)), false);
    else
        tell(qs(failure(options_, published_)), true);
}

void OfficeWindow::publish() {
    if (!publishAllowed())
        return;
    long then = preview_.result.rows;
    if (!confirm(qs(say::confirm(table_, info_.readable ? info_.count : 0, then))))
        return;
    // The two settings below go into a copy, so later checks made from options_ do not inherit
    // them. The work is given the roster's path and not the rows of the preview, so a file changed
    // in between can still be refused.
    auto o = options_;
    o.replace = true;
    o.acceptWarnings = acceptWarnings_->isChecked();
    start(Phase::Publishing,
          [this, o](const intake::FrontEnd& front) { published_ = intake::importRoster(o, front); });
}

void OfficeWindow::restoreBackup(int index) {
    // Index -1 is what the list gives when no row is chosen; the upper bound guards against a row
    // without an entry in backups_.
    if (busy() || !refusal_.empty() || index < 0 || static_cast<std::size_t>(index) >= backups_.size())
        return;
    // A copy, because refreshPublished replaces backups_ and the work and its messages must keep
    // to the backup confirmed.
    office::Backup b = backups_[static_cast<std::size_t>(index)];
    if (!confirm(qs(say::confirmRestore(b, table_, info_.count))))
        return;
    // The backup takes the roster's place in the options, so that publishEnded names it if the
    // restore fails.
    options_ = {};
    options_.roster = b.path;
    checked_ = false; // the roster checked before is not what is published next
    std::string table = table_;
    start(Phase::Restoring, [this, b, table](const intake::FrontEnd& front) {
        published_ = office::restore(b.path, table, front);
    });
}

void OfficeWindow::restoreChosen() {
    restoreBackup(backupView_->currentRow());
}

void OfficeWindow::chooseExport() {
    QString path = QFileDialog::getSaveFileName(this, qs(_("Export")), QDir::homePath(),
                                                QStringLiteral("Excel (*.xlsx);;CSV (*.csv)"));
    if (!path.isEmpty())
        exportTo(path);
}

void OfficeWindow::chooseProblemFile() {
    QString path = QFileDialog::getSaveFileName(this, qs(_("Save problems…")), QDir::homePath(),
                                                QStringLiteral("Excel (*.xlsx)"));
    // An empty path means the dialog was cancelled. The report is a workbook, so "list" becomes
    // "list.xlsx", while "LIST.XLSX" is kept as it is.
    if (!path.isEmpty())
        saveProblems(path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive)
                         ? path
                         : path + QStringLiteral(".xlsx"));
}

void OfficeWindow::saveProblems(const QString& path) {
    // The mode is octal 0600, read and write for the owner alone, with the ids of the running
    // process: the report repeats values from applicants' rows.
    intake::ProblemReport report(path.toStdString(), {options_.roster, table_},
                                 {0600, ::geteuid(), ::getegid()});
    // Goes through problems_ and not a filter, so kinds unticked in the window are saved too.
    for (int r = 0; r < problems_.rowCount(); ++r)
        report.add(problems_.at(r));
    if (!report.commit()) {
        tell(qs(path.toStdString() + ": " + report.error()), true);
        return;
    }
    tell(qs(fill(_("the problems were saved in {file}"), {{"file", path.toStdString()}})), false);
}

void OfficeWindow::exportTo(const QString& path) {
    roster::ExportOptions e;
    // The table published is exported, not the roster being checked.
    e.table = table_;
    e.output = path.toStdString();
    // The suffix decides, whatever filter was chosen in the dialog: "a.XLSX" gives a workbook,
    // "a.csv", "a.txt" and a bare "a" give CSV.
    e.format = path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive) ? "xlsx" : "csv";
    std::ostringstream err;
    if (roster::exportAs(e, nullptr, err) != 0) {
        tell(qs(err.str()).trimmed(), true);
        return;
    }
    exported(path);
}

void OfficeWindow::showProblemRow(const QModelIndex& index) {
    // The current row becomes invalid when the problems are cleared, as at the start of each
    // check.
    if (!index.isValid())
        return;
    // The index belongs to a filter, whose row numbers are its own; the role hands back the row in
    // problems_. On a kind's row that is the kind's first problem.
    const intake::Problem& p = problems_.at(index.data(ProblemRowRole).toInt());
    int row = rows_.find(rowOfPlace(p.place));
    if (row >= 0) {
        rowView_->selectRow(row);
        rowView_->scrollTo(rows_.index(row, 0), QAbstractItemView::PositionAtCenter);
    }
}

void OfficeWindow::refreshPublished() {
    info_ = office::tableInfo(table_);
    // An empty text means publishing is open to this user; otherwise it is the reason, shown
    // beside the button and barring publish and restore alike.
    refusal_ = office::publishRefusal(table_);
    publishedLabel_->setText(qs(say::published(table_, info_)));
    publishNote_->setText(qs(refusal_));
    // The list must be filled in the order of backups_, because restoreBackup takes the row chosen
    // as the index.
    backups_ = office::backups(table_);
    backupView_->clear();
    for (const auto& b : backups_)
        backupView_->addItem(qs(say::backup(b)));
    if (!backups_.empty())
        backupView_->setCurrentRow(0); // the newest, the one a clerk puts back after a wrong sheet
    updateActions();
}

bool OfficeWindow::publishAllowed() const {
    const intake::Result& r = preview_.result;
    // checked_ is tested before the counts, which mean nothing without a verdict. With 0 errors
    // and 2 warnings this holds only once the box is ticked; with 1 error the tick changes
    // nothing.
    return !busy() && checked_ && refusal_.empty() && r.errors == 0 &&
           (r.warnings == 0 || acceptWarnings_->isChecked());
}

void OfficeWindow::updateActions() {
    // Everything here is worked out afresh from the window's state and nothing is remembered, so
    // calling it once too often does no harm, while leaving it out after a change keeps buttons in
    // their old state.
    bool idle = !busy();
    cancelButton_->setEnabled(!idle);
    openButton_->setEnabled(idle);
    sheetList_->setEnabled(idle);
    choices_->setEnabled(idle);
    // The tick is offered only where it decides something: with errors it could not help, and
    // without warnings it is not needed.
    acceptWarnings_->setEnabled(checked_ && preview_.result.errors == 0 && preview_.result.warnings > 0);
    publishButton_->setEnabled(publishAllowed());
    publishAction_->setEnabled(publishAllowed());
    bool restorable = idle && refusal_.empty() && backupView_->currentRow() >= 0;
    restoreButton_->setEnabled(restorable);
    restoreAction_->setEnabled(restorable);
    cancelAction_->setEnabled(!idle);
    // Counts all problems found, not those in sight, as saveProblems writes them all.
    bool problems = idle && problems_.rowCount() > 0;
    saveProblemsButton_->setEnabled(problems);
    saveProblemsAction_->setEnabled(problems);
}

QString OfficeWindow::summary() const {
    return summary_->text();
}

QString OfficeWindow::publishNote() const {
    return publishNote_->text();
}

QString OfficeWindow::publishedText() const {
    return publishedLabel_->text();
}

void OfficeWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Whether the address is a local file is looked at on the drop; here it is enough that there
    // is one and no job runs.
    if (event->mimeData()->hasUrls() && !busy())
        event->acceptProposedAction();
}

void OfficeWindow::dropEvent(QDropEvent* event) {
    const auto urls = event->mimeData()->urls();
    // Of several files dropped together the first is opened and the rest are ignored; an address
    // that is not a local file is left unaccepted.
    if (!urls.isEmpty() && urls.first().isLocalFile()) {
        openRoster(urls.first().toLocalFile());
        event->acceptProposedAction();
    }
}

void OfficeWindow::closeEvent(QCloseEvent* event) {
    // A publish runs to its end (the table is then the old one or the new one); a check stops.
    if (phase_ == Phase::Checking)
        job_.cancel();
    // Holds the window until the work has returned, because it still writes into the window's
    // members.
    job_.wait();
    event->accept();
}
