/*
 * Runs one work function at a time on a QThread and passes its reports on as signals. start()
 * resets the state and launches the thread; ended(), queued to this object's thread, lets go of it
 * and emits finished(). Separate mutexes guard the pending problems and the interrupt.
 */
#include "office/job.h"

#include <QThread>
#include <cmath>
#include <utility>

Job::Job(QObject* parent) : QObject(parent) {}

// The work holds references to this object, so it must end first.
Job::~Job() {
    cancel();
    wait();
    delete thread_;
}

bool Job::start(Work work) {
    if (running())
        return false;
    stop_ = false;
    shownPermille_ = -1;
    takeProblems();
    thread_ = QThread::create([this, work = std::move(work)] { work({*this, *this, *this}); });
    connect(thread_, &QThread::finished, this, &Job::ended, Qt::QueuedConnection);
    thread_->start();
    return true;
}

void Job::cancel() {
    stop_ = true;
    std::lock_guard lock(stopping_);
    if (interrupt_)
        interrupt_();
}

void Job::onStop(std::function<void()> interrupt) const {
    std::lock_guard lock(stopping_);
    interrupt_ = std::move(interrupt);
    // A cancel may precede the interrupt's arrival; it is then called at once.
    if (stop_ && interrupt_)
        interrupt_();
}

void Job::wait() {
    if (thread_ != nullptr)
        thread_->wait();
}

void Job::ended() {
    thread_->deleteLater();
    thread_ = nullptr;
    emit finished();
}

void Job::problem(const intake::Problem& p) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        first = pending_.empty();
        pending_.push_back(p);
    }
    // Emitted after unlocking, so a directly connected slot can call takeProblems() without
    // deadlock.
    if (first)
        emit problemsFound();
}

std::vector<intake::Problem> Job::takeProblems() {
    std::lock_guard lock(mutex_);
    return std::exchange(pending_, {});
}

void Job::notice(const std::string& line) {
    emit noticed(QString::fromStdString(line));
}

// The intake reports every row; the bar moves in steps of a thousandth, so that a million rows
// send a thousand signals, not a million.
void Job::progress(double fraction, long rows) {
    // 0.1234 and 0.1239 both give 123; the second sends nothing.
    int permille = static_cast<int>(std::floor(fraction * 1000));
    if (permille == shownPermille_)
        return;
    shownPermille_ = permille;
    emit progressed(fraction, rows);
}
