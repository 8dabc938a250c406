#pragma once
// The table tool's import run in-process as the command line runs it, with what it printed.
// For tests that link the roster library.

#include <sstream>
#include <string>

#include "roster/commands.h"

namespace testing_support {

struct ImportOutcome {
    int code;
    std::string out, err;
};

inline ImportOutcome runImport(const std::string& roster, const std::string& table,
                               roster::ImportOptions o = {}) {
    o.roster = roster;
    o.table = table;
    std::ostringstream out, err;
    int code = roster::importRoster(o, out, err);
    return {code, out.str(), err.str()};
}

} // namespace testing_support
