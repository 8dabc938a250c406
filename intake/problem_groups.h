#pragma once
// Problems of one kind told together: a clean roster of 200,000 rows makes thousands of notes
// of the same repair, and a warning must not drown among them. Two problems are of one kind
// when they share severity, rule and field, and their messages differ only in the values they
// quote and the numbers they hold. Memory grows with the kinds, not with the problems.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "intake/sink.h"

namespace intake {

struct ProblemGroup {
    Severity severity = Severity::Error;
    Rule rule = Rule::Value;
    std::string field;
    /// The first problem's message, with each quoted value or number that differs within the
    /// group shown as "…".
    std::string message;
    long count = 0;
    std::vector<std::string> places;   ///< the first kShownPlaces, in the order found
    std::vector<std::string> messages; ///< their messages as they are
};

class ProblemGroups {
public:
    static constexpr std::size_t kShownPlaces = 5;
    /// A kind of this many problems or fewer is told one by one: a line for it would be no
    /// shorter, and would hide their values.
    static constexpr long kToldEach = 3;
    /// A problem placed at `roster` itself (a column kept to 15 digits, one flag word) sums up
    /// many rows already and is a kind of its own.
    explicit ProblemGroups(std::string roster) : roster_(std::move(roster)) {}
    void add(const Problem& p);
    /// Errors first, then warnings, then notes; each severity's kinds in the order first found.
    std::vector<ProblemGroup> groups() const;

private:
    struct Kind {
        ProblemGroup group;
        std::vector<std::string> parts; ///< the first message, fixed and variable parts in turn
        std::vector<bool> varies;       ///< for each variable part: differs within the group
    };
    std::string roster_;
    std::vector<Kind> kinds_;
    std::map<std::string, std::size_t> index_;
};

/// A message cut into parts, fixed and variable in turn (it starts with a fixed part, possibly
/// empty): the text inside quotes (“…”, "…") and runs of digits vary.
std::vector<std::string> messageParts(const std::string& message);

} // namespace intake
