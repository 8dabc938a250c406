#pragma once
// The command-line tool's end of the intake: problems on standard error, one line for each kind
// with its count and first places (errors first, then warnings, then notes, so that no error
// hides under a thousand notes), or each problem on its own line as "WHERE: error: MESSAGE"
// with --details; every problem in a report file with --report; a progress line there when it
// is a terminal; and a stop on SIGTERM, SIGINT or SIGHUP between two rows.

#include <chrono>
#include <iosfwd>
#include <memory>
#include <string>

#include "intake/problem_groups.h"
#include "intake/problem_report.h"
#include "intake/sink.h"

namespace roster {

/// How the problems of a check or an import are shown.
struct Output {
    bool details = false; ///< every problem on its own line, as found
    std::string report;   ///< a file (.xlsx, .csv) to write every problem to, or empty
};

/// A progress line on a terminal, nothing otherwise.
class Progress : public intake::ProgressSink {
public:
    Progress(std::ostream& err, const char* what);
    ~Progress() override;
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void progress(double fraction, long rows) override;
    void step(intake::Step step, long long done) override;
    void clear();

private:
    std::ostream& err_;
    const char* what_;
    bool on_;
    int shown_ = -1;
    bool stepShown_ = false;
    long long stepDone_ = 0;
    std::chrono::steady_clock::time_point lastStep_{};
};

/// Takes each problem (error, warning, or note for a repair made) into its kind, or prints it
/// at once with details, and into the report; prints each notice at once.
class PrintedProblems : public intake::ProblemSink {
public:
    PrintedProblems(std::ostream& err, Progress& progress, const std::string& roster, bool details,
                    intake::ProblemReport* report)
        : err_(err), progress_(progress), roster_(roster), details_(details), report_(report),
          kinds_(roster) {}
    void problem(const intake::Problem& p) override;
    void notice(const std::string& line) override;
    /// Prints the kinds of problem found, unless each was printed already.
    void finish();

private:
    std::string groupLine(const intake::ProblemGroup& g) const;
    std::ostream& err_;
    Progress& progress_;
    std::string roster_;
    bool details_;
    intake::ProblemReport* report_;
    intake::ProblemGroups kinds_;
};

/// Requested once one of the signals that stopImportsOnSignals() catches has come.
class SignalStop : public intake::Cancel {
public:
    bool requested() const override;
};

/// All three for one command on `roster` (a roster or a table, and `table` the table it is
/// imported into), `what` naming it on the bar ("importing"). A report is never written over
/// either.
struct Terminal {
    Terminal(std::ostream& err, const char* what, const std::string& roster, const Output& output = {},
             const std::string& table = "");
    intake::FrontEnd frontEnd() { return {problems, progress, stop}; }
    /// False, with the reason printed, when the report asked for cannot be written at all.
    bool ready() const { return !report || report->ready(); }
    /// Prints the kinds of problem and puts the report in place; false, with the reason
    /// printed, when the report could not be written.
    bool finish();
    std::ostream& err;
    std::string reportPath;
    std::unique_ptr<intake::ProblemReport> report;
    Progress progress;
    PrintedProblems problems;
    SignalStop stop;
};

} // namespace roster
