#pragma once
// One piece of the intake's work (a check, a publish, a restore) on a thread of its own. The
// intake's problems, notices and progress come back to the window's thread as queued signals;
// a cancel is a flag the intake asks between two rows.

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "intake/sink.h"

class QThread;

class Job : public QObject, intake::ProblemSink, intake::ProgressSink, intake::Cancel {
    Q_OBJECT
public:
    using Work = std::function<void(const intake::FrontEnd&)>;
    explicit Job(QObject* parent = nullptr);
    ~Job() override;

    /// Runs `work` on a new thread; finished() follows on this object's thread. False while
    /// another piece of work runs.
    bool start(Work work);
    bool running() const { return thread_ != nullptr; }
    /// Asks the work to stop: between two rows, and within a step of SQLite the intake armed.
    void cancel();
    /// Blocks until the work has ended (the window's destructor).
    void wait();
    /// The problems found since the last call, in order.
    std::vector<intake::Problem> takeProblems();

signals:
    /// Problems wait in takeProblems(); sent once until they are taken, so that a roster with
    /// a million problems sends as many signals as the window has time to take them.
    void problemsFound();
    void noticed(const QString& line);
    void progressed(double fraction, long rows);
    void finished();

private:
    void problem(const intake::Problem& p) override;
    void notice(const std::string& line) override;
    void progress(double fraction, long rows) override;
    bool requested() const override { return stop_; }
    void onStop(std::function<void()> interrupt) const override;
    void ended();

    QThread* thread_ = nullptr;
    std::atomic<bool> stop_{false};
    int shownPermille_ = -1; // the worker's own: the last share of the roster signalled
    std::mutex mutex_;
    std::vector<intake::Problem> pending_;
    mutable std::mutex stopping_; // held while interrupt_ is set or called
    mutable std::function<void()> interrupt_;
};
