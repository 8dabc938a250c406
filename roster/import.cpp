// applicant-table import: the intake reads and checks the roster once, and only when every row
// passes does the table that was built from it take the target's place. Here its result is
// put into words.

#include <algorithm>
#include <filesystem>
#include <ostream>

#include <unistd.h>

#include "applicants/applicant_table.h"

#include "i18n/i18n.h"
#include "intake/intake.h"
#include "intake/report.h"
#include "intake/store_words.h"
#include "roster/commands.h"
#include "roster/outcome_words.h"
#include "roster/terminal.h"

namespace roster {
namespace {

std::string fullPath(const std::string& path) {
    std::error_code ec;
    auto full = std::filesystem::absolute(path, ec);
    return ec ? path : full.lexically_normal().string();
}

// A path as a shell takes it back: quoted when it holds anything but plain characters.
std::string shellWord(const std::string& path) {
    bool plain =
        !path.empty() && path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                "0123456789/._-+,:@%") == std::string::npos;
    bool ascii =
        std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (plain || (!ascii && path.find_first_of(" \t\n'\"\\$`!*?[]{}()<>|&;#~") == std::string::npos))
        return path;
    std::string quoted = "'";
    for (char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Every message import prints about its result.
namespace say {
const char* changed() {
    return _("changed while it was read (saved again?); nothing was written: import it again");
}
const char* stopped() {
    return _("stopped by a signal; nothing was written");
}
std::string nothingWritten(const std::string& why, bool hadTable) {
    return why + (hadTable ? _("; the previous table is unchanged") : _("; nothing was written"));
}
std::string summary(const std::string& roster, const intake::Result& r) {
    std::string counts =
        fill(_("{rows} rows, {errors} errors, {warnings} warnings{repaired}; nothing was written"),
             {{"rows", std::to_string(r.rows)},
              {"errors", std::to_string(r.errors)},
              {"warnings", std::to_string(r.warnings)},
              {"repaired", repaired(r.repairs)}});
    return roster + ": " + counts + (r.errors == 0 ? _(" (--accept-warnings imports it as it is)") : "") +
           "\n";
}
std::string imported(const intake::Result& r, const std::string& roster, const std::string& table) {
    std::string line =
        fill(n_("imported {count} applicant into {table}", "imported {count} applicants into {table}",
                static_cast<unsigned long>(r.rows)),
             {{"count", std::to_string(r.rows)}, {"table", fullPath(table)}});
    if (!r.backup.empty())
        line += fill(_("; the previous table is kept as {backup}"), {{"backup", r.backup}});
    return line + repaired(r.repairs) + "\n" +
           _("windows of applicant-lookup that are open keep showing the old table until they are closed and "
             "started again") +
           "\n" + menuHint(roster, table, kMenuTableFolder);
}
} // namespace say

} // namespace

std::string menuHint(const std::string& roster, const std::string& table, const std::string& menuFolder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(menuFolder, ec))
        return "";
    auto folder = std::filesystem::path(fullPath(table)).parent_path();
    if (std::filesystem::equivalent(folder, menuFolder, ec))
        return "";
    std::string menuTable = (std::filesystem::path(menuFolder) / applicants::kTableFile).string();
    Fill names[] = {{"menu", shellWord(menuTable)}, {"roster", shellWord(fullPath(roster))}};
    // A member of the office's group publishes there as himself; anyone else needs root, or
    // to be made a member.
    if (::access(menuFolder.c_str(), W_OK | X_OK) == 0)
        return fill(_("the lookup window started from the menu reads {menu}, not this table; to publish the "
                      "roster there, run: applicant-table import {roster} --table {menu} --replace"),
                    {names[0], names[1]}) +
               "\n";
    std::string hint =
        fill(_("the lookup window started from the menu reads {menu}, not this table; to publish the "
               "roster "
               "there, run: sudo applicant-table import {roster} --table {menu} --replace"),
             {names[0], names[1]});
    if (belongsToOfficeGroup(menuFolder))
        hint = fill(_("{failure}; {advice}"), {{"failure", hint}, {"advice", writeAdvice(menuFolder)}});
    return hint + "\n";
}

int importRoster(const ImportOptions& o, std::ostream& out, std::ostream& err, const Output& output) {
    Terminal terminal(err, _("importing"), o.roster, output, o.table);
    if (!terminal.ready())
        return 1;
    intake::Result r = intake::importRoster(o, terminal.frontEnd());
    bool reported = terminal.finish();
    switch (r.outcome) {
    case intake::Outcome::Taken:
        out << say::imported(r, o.roster, o.table);
        return reported ? 0 : 1;
    case intake::Outcome::Refused:
        err << say::summary(o.roster, r);
        return 1;
    case intake::Outcome::Stopped:
        err << errorLine(o.roster, say::stopped());
        return 1;
    case intake::Outcome::Changed:
        err << errorLine(o.roster, say::changed());
        return 1;
    case intake::Outcome::WriteFailed:
        err << errorLine(r.where, say::nothingWritten(r.reason, r.hadTable));
        return 1;
    case intake::Outcome::NoRows:
    case intake::Outcome::SheetOfText:
    case intake::Outcome::Unreadable:
    case intake::Outcome::TargetRefused:
        break;
    }
    return sayFailure(o, r, err);
}

} // namespace roster
