#pragma once
// What a front end gives the intake and gets from it while a roster is taken in: every problem
// as data, the progress made, and a way to ask it to stop. The command-line tool prints them
// and stops on a signal; a window would list them, move a bar and offer a button.

#include <functional>
#include <string>

#include "intake/validation.h"

namespace intake {

using roster::Severity;

/// Which kind of rule a problem is about, so that a front end can group and filter them.
enum class Rule {
    Roster, ///< the file as a whole: it cannot be read to the end, numbers cannot be counted
    Header, ///< the header row: a column missing or named twice, badly formed
    Row,    ///< a row as a whole: its cells, its CSV form
    Value,  ///< one value breaks a rule of its field (an empty name, a wrong identity number)
    Repeat, ///< an identity number that stands on several rows
    Repair, ///< a repair whose outcome is certain was made (severity Repaired)
};

struct Problem {
    Severity severity = Severity::Error;
    Rule rule = Rule::Value;
    std::string field;   ///< the field's name when one field is concerned and known, else empty
    std::string place;   ///< "r.csv:3", "r.xlsx:名单 row 7", "r.xlsx:名单!B4", or the file itself
    std::string value;   ///< the value concerned, UTF-8, when there is one
    std::string message; ///< in the user's language, as every front end shows it
};

class ProblemSink {
public:
    virtual ~ProblemSink() = default;
    virtual void problem(const Problem& p) = 0;
    /// What was found out about the roster on the way ("r.csv: encoding utf-8 (detected)"),
    /// one line in the user's language.
    virtual void notice(const std::string& line) = 0;
};

/// A step before the rows are taken, whose end is not known in advance.
enum class Step {
    Copying, ///< a pipe being copied (its bytes so far)
    Reading, ///< a workbook being read apart (the rows received from the reader so far)
};

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    /// `fraction` of the roster is read (0 to 1) and `rows` rows are taken so far.
    virtual void progress(double fraction, long rows) = 0;
    /// `done` of a step whose end is not known; a front end may show it or not.
    virtual void step(Step, long long done) { (void)done; }
};

class Cancel {
public:
    virtual ~Cancel() = default;
    /// Asked between two rows and before anything is published.
    virtual bool requested() const = 0;
    /// A front end whose stop is asked for on another thread (a window's button) calls
    /// `interrupt` as soon as it is, so that a long step of SQLite between two questions (an
    /// index sorted, numbers searched) ends too. The intake sets it around such steps and
    /// clears it (an empty function) before what it stops goes away: the front end calls it
    /// under the lock that setting it takes, and at once when the stop was asked for already.
    virtual void onStop(std::function<void()> interrupt) const { (void)interrupt; }
};

/// The three together, as a front end hands them over.
struct FrontEnd {
    ProblemSink& problems;
    ProgressSink& progress;
    const Cancel& cancel;
};

} // namespace intake
