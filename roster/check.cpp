// applicant-table check: a table's format, its fields, and every value by the import's rules;
// or a roster checked exactly as import would check it, with nothing written.

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <ostream>

#include "i18n/i18n.h"
#include "intake/duplicates.h"
#include "intake/intake.h"
#include "intake/report.h"
#include "intake/table_access.h"
#include "roster/commands.h"
#include "roster/outcome_words.h"
#include "roster/terminal.h"
#include "store/platform.h"
#include "store/structure_check.h"

namespace roster {
namespace {

// Every message check prints.
namespace say {
const char* damaged() {
    return _("its stored values are damaged; lookups skip it");
}
const char* unreadable() {
    return _("could not be read to the end");
}
std::string record(std::int64_t recno) {
    return fill(_("record {record}"), {{"record", std::to_string(recno)}});
}
std::string summary(const std::string& table, std::int64_t total, const Problems& p) {
    return table + ": " +
           fill(_("{records} records, {errors} errors, {warnings} warnings"),
                {{"records", std::to_string(total)},
                 {"errors", std::to_string(p.errors)},
                 {"warnings", std::to_string(p.warnings)}}) +
           "\n";
}
std::string rosterSummary(const std::string& roster, const intake::Result& r, bool acceptWarnings) {
    const char* verdict = r.errors > 0 ? _("import would refuse it: change what the errors say")
                          : r.warnings > 0 && !acceptWarnings
                              ? _("import would refuse it unless given --accept-warnings")
                              : _("import would take it");
    return roster + ": " +
           fill(_("{rows} rows, {errors} errors, {warnings} warnings{repaired}; {verdict}; nothing was "
                  "written"),
                {{"rows", std::to_string(r.rows)},
                 {"errors", std::to_string(r.errors)},
                 {"warnings", std::to_string(r.warnings)},
                 {"repaired", repaired(r.repairs)},
                 {"verdict", verdict}}) +
           "\n";
}
std::string structure(const std::string& why) {
    return fill(_("its index of identity numbers, or its structure, does not match its records (SQLite: "
                  "{reason}); lookups may not find some applicants: restore a backup "
                  "(例子.edb.bak-DATE) or import the roster again"),
                {{"reason", why}});
}
std::string noScratch(int err) {
    return because(_("cannot make a private folder for the check in TMPDIR (or /tmp); set TMPDIR to a "
                     "folder you may write"),
                   err);
}
} // namespace say

// Where the private folder for a roster read from a pipe or turned from UTF-16 into UTF-8,
// and for the numbers seen, is made: TMPDIR, or /tmp.
std::string scratchPrefix() {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/applicant-check-";
}

} // namespace

bool looksLikeTable(const std::string& path) {
    if (path.ends_with(".edb"))
        return true;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return false;
    auto head = store::platform::readPrefix(path, 16);
    return head && *head == std::string("SQLite format 3\0", 16);
}

int checkTable(const std::string& table, std::ostream& out, std::ostream& err, const Output& output) {
    Terminal terminal(err, _("checking"), table, output);
    store::RecordStore store;
    if (!terminal.ready() || !openForReading(store, table, err))
        return 1;
    Problems problems(terminal.problems);
    DuplicateFinder dups;
    const std::int64_t total = store.recordCount();
    auto place = [&](std::int64_t recno) { return table + ": " + say::record(recno); };
    bool readable = store.forEachRecord([&](std::int64_t recno, const store::Record* r) {
        auto report = problems.at(place(recno));
        terminal.progress.progress(total > 0 ? static_cast<double>(recno) / static_cast<double>(total) : 1,
                                   recno);
        auto stored = r == nullptr ? std::nullopt : applicants::fromRecord(store.fields(), *r);
        if (!stored) {
            report(Severity::Error, say::damaged());
            return;
        }
        Applicant a = textsOf(*stored);
        checkApplicant(a, report);
        dups.add(a.idNumber, recno);
    });
    if (!readable)
        problems.at(table)(Severity::Error, say::unreadable());
    for (const std::string& why : store::structureProblems(table))
        problems.at(table)(Severity::Error, say::structure(why));
    reportDuplicates(dups, problems, table, place);
    bool reported = terminal.finish();
    out << say::summary(table, total, problems);
    return problems.errors + problems.warnings > 0 || !reported ? 1 : 0;
}

int checkRoster(const ImportOptions& o, std::ostream& out, std::ostream& err, const Output& output) {
    Terminal terminal(err, _("checking"), o.roster, output, o.table);
    if (!terminal.ready())
        return 1;
    store::platform::PrivateFolder scratch(scratchPrefix());
    if (!scratch.valid()) {
        err << errorLine(o.roster, say::noScratch(scratch.error()));
        return 1;
    }
    intake::Result r = intake::checkRoster(o, scratch.path(), terminal.frontEnd());
    bool reported = terminal.finish();
    if (r.outcome != intake::Outcome::Taken && r.outcome != intake::Outcome::Refused)
        return sayFailure(o, r, err);
    out << say::rosterSummary(o.roster, r, o.acceptWarnings);
    return r.outcome == intake::Outcome::Refused || !reported ? 1 : 0;
}

} // namespace roster
