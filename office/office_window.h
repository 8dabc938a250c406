#pragma once
// The office's window: a roster opened, checked on a thread of its own with every problem
// listed and its rows previewed, published as import --replace publishes it, and the table the
// lookup computers read exported or put back from a backup.

#include <QMainWindow>
#include <QString>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "intake/intake.h"
#include "office/changes.h"
#include "office/job.h"
#include "office/models.h"
#include "office/published.h"
#include "office/sheet_list.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStandardItemModel;
class QTableView;

class OfficeWindow : public QMainWindow {
    Q_OBJECT
public:
    /// The window for the table at `table` (the shared one, /var/lib/applicant-lookup/例子.edb,
    /// for the menu's window).
    explicit OfficeWindow(std::string table, QWidget* parent = nullptr);
    ~OfficeWindow() override;

    /// Asks the clerk a yes-or-no question; a dialog unless a test puts its own here.
    std::function<bool(const QString& question)> confirm;
    /// Tells the clerk an outcome (`failed`: something went wrong); a dialog unless replaced.
    std::function<void(const QString& text, bool failed)> tell;
    /// Says the table was exported to `path`, offering to open it; a dialog unless replaced.
    std::function<void(const QString& path)> exported;

    /// Reads and checks the roster at `path` (a workbook's first sheet, or `sheet`).
    void openRoster(const QString& path, const QString& sheet = {});
    void exportTo(const QString& path);
    /// Writes every problem found as a workbook the office fixes its sheet with.
    void saveProblems(const QString& path);
    void restoreBackup(int index);
    void publish();
    void cancel();
    bool busy() const { return job_.running(); }

    // What a test reads, as a person reads the window.
    QString summary() const;
    bool publishAllowed() const;
    QString publishNote() const;
    QString publishedText() const;
    const std::vector<office::Backup>& backupList() const { return backups_; }
    const office::Changes& changes() const { return changes_; }
    QString changesText() const;
    ProblemModel& problems() { return problems_; }
    RowModel& rows() { return rows_; }

signals:
    /// A check, publish or restore has ended and the window shows its outcome.
    void jobEnded();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    enum class Phase { Idle, Checking, Publishing, Restoring };
    void build();
    QWidget* rosterPart();
    QWidget* problemPart();
    QWidget* publishPart();
    QWidget* changesPart();
    void showChanges();
    QWidget* publishedPart();
    void buildMenus();
    void chooseRoster();
    void chooseExport();
    void chooseProblemFile();
    void restoreChosen();
    void sheetChosen(int index);
    void startCheck(bool listSheets);
    void jobFinished();
    void takeProblems();
    void checkEnded();
    void publishEnded();
    void showProgress(double fraction, long rows);
    void showProblemRow(const QModelIndex& index);
    void refreshPublished();
    void updateActions();
    bool start(Phase phase, Job::Work work);

    std::string table_;
    Job job_;
    Phase phase_ = Phase::Idle;
    intake::ImportOptions options_;
    // Written by the job's thread while it runs, read here once it has ended.
    intake::Preview preview_;
    intake::Result published_;
    std::vector<office::SheetInfo> sheets_;
    std::future<std::vector<office::SheetInfo>> listing_; // the job's thread's; ended by the destructor
    office::Changes changes_;

    bool checked_ = false;
    std::string refusal_;
    office::TableInfo info_;
    std::vector<office::Backup> backups_;
    ProblemModel problems_;
    KindFilter filter_;
    RowModel rows_;

    QLabel* rosterLabel_ = nullptr;
    QComboBox* sheetBox_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QLabel* summary_ = nullptr;
    QCheckBox* kinds_[3] = {};
    QTableView* problemView_ = nullptr;
    QTableView* rowView_ = nullptr;
    QCheckBox* acceptWarnings_ = nullptr;
    QPushButton* publishButton_ = nullptr;
    QLabel* publishNote_ = nullptr;
    QLabel* changesLabel_ = nullptr;
    QStandardItemModel* changeModel_ = nullptr;
    QLabel* publishedLabel_ = nullptr;
    QListWidget* backupView_ = nullptr;
    QPushButton* restoreButton_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QPushButton* openButton_ = nullptr;
    QPushButton* saveProblemsButton_ = nullptr;
    QAction* saveProblemsAction_ = nullptr;
    QAction* publishAction_ = nullptr;
    QAction* restoreAction_ = nullptr;
    QAction* cancelAction_ = nullptr;
};
