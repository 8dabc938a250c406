#pragma once
// The table tool's commands run in-process as the command line runs them, with what they
// printed. For tests that link the roster library.

#include <sstream>
#include <string>

#include "roster/commands.h"
#include "tests/support/tool_run.h"

namespace testing_support {

inline Outcome runImport(const std::string& roster, const std::string& table, roster::ImportOptions o = {},
                         const roster::Output& output = {}) {
    o.roster = roster;
    o.table = table;
    std::ostringstream out, err;
    int code = roster::importRoster(o, out, err, output);
    return {code, out.str(), err.str()};
}

/// `check ROSTER` with the options of `o`.
inline Outcome runCheck(const roster::ImportOptions& o) {
    std::ostringstream out, err;
    int code = roster::checkRoster(o, out, err);
    return {code, out.str(), err.str()};
}

/// `check TABLE`.
inline Outcome runCheckTable(const std::string& table) {
    std::ostringstream out, err;
    int code = roster::checkTable(table, out, err);
    return {code, out.str(), err.str()};
}

} // namespace testing_support
