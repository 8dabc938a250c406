/*
 * Gathers problems whose messages differ only in numbers or quoted texts into one group. Each
 * message is split into fixed and variable parts; severity, rule, field and the fixed parts form
 * the key that finds its kind. A kind keeps the parts of its first message and notes which
 * variable parts later ones change, and groups words the result from that.
 */
#include "intake/problem_groups.h"

#include <algorithm>

namespace intake {
namespace {

constexpr std::string_view kOpenQuote = "\xE2\x80\x9C";  // “
constexpr std::string_view kCloseQuote = "\xE2\x80\x9D"; // ”

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Where the variable part starting at `at` ends, and where its text starts; npos when none
// starts there.
std::size_t variableEnd(const std::string& m, std::size_t at, std::size_t& textStart) {
    std::string_view rest(m.data() + at, m.size() - at);
    if (rest.starts_with(kOpenQuote) || rest.front() == '"') {
        std::string_view close = rest.front() == '"' ? "\"" : kCloseQuote;
        textStart = at + (rest.front() == '"' ? 1 : kOpenQuote.size());
        std::size_t end = m.find(close, textStart);
        return end == std::string::npos ? std::string::npos : end;
    }
    if (!isDigit(rest.front()))
        return std::string::npos;
    textStart = at;
    std::size_t end = at;
    // A dot counts only between digits: "2.5" is one variable part, but in "7." the dot stays
    // fixed text.
    while (end < m.size() &&
           (isDigit(m[end]) || (m[end] == '.' && end + 1 < m.size() && isDigit(m[end + 1]))))
        ++end;
    return end;
}

} // namespace

// Fixed parts stand at even indexes and variable ones at odd, so the count is odd: "row 7 of 12"
// gives "row ", "7", " of ", "12" and an empty last part.
std::vector<std::string> messageParts(const std::string& message) {
    std::vector<std::string> parts(1);
    for (std::size_t at = 0; at < message.size();) {
        std::size_t textStart = 0;
        std::size_t end = variableEnd(message, at, textStart);
        if (end == std::string::npos) {
            parts.back() += message[at++];
            continue;
        }
        parts.back() += message.substr(at, textStart - at); // the opening quote stays fixed
        parts.push_back(message.substr(textStart, end - textStart));
        parts.emplace_back();
        at = end;
    }
    return parts;
}

void ProblemGroups::add(const Problem& p) {
    std::vector<std::string> parts = messageParts(p.message);
    std::string key = std::to_string(static_cast<int>(p.severity)) + '\x1F' +
                      std::to_string(static_cast<int>(p.rule)) + '\x1F' + p.field;
    // The number is new each time, since adding this problem makes kinds_ grow by one.
    if (p.place == roster_)
        key += '\x1F' + std::to_string(kinds_.size()); // never joined with another
    for (std::size_t i = 0; i < parts.size(); i += 2)
        key += '\x1F' + parts[i];
    auto [it, added] = index_.try_emplace(key, kinds_.size());
    if (added) {
        kinds_.push_back(
            {{p.severity, p.rule, p.field, "", 0, {}, {}}, parts, std::vector<bool>(parts.size() / 2)});
    }
    Kind& kind = kinds_[it->second];
    // Parts can be compared index by index because the fixed parts in the key agree; part 1 has
    // its mark at 0, part 3 at 1.
    for (std::size_t i = 1; i < parts.size(); i += 2)
        if (parts[i] != kind.parts[i])
            kind.varies[i / 2] = true;
    // Places and messages stay paired by index and stop at kShownPlaces, while the count goes on.
    if (kind.group.places.size() < kShownPlaces) {
        kind.group.places.push_back(p.place);
        kind.group.messages.push_back(p.message);
    }
    ++kind.group.count;
}

std::vector<ProblemGroup> ProblemGroups::groups() const {
    std::vector<ProblemGroup> out;
    for (Severity s : {Severity::Error, Severity::Warning, Severity::Repaired})
        for (const Kind& kind : kinds_) {
            if (kind.group.severity != s)
                continue;
            ProblemGroup g = kind.group;
            // "row 7" and "row 9" become "row …"; a value that was the same in every message is
            // shown as it is.
            for (std::size_t i = 0; i < kind.parts.size(); ++i)
                g.message += i % 2 == 1 && kind.varies[i / 2] ? "\xE2\x80\xA6" : kind.parts[i];
            out.push_back(std::move(g));
        }
    return out;
}

} // namespace intake
