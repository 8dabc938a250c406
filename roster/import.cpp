// applicant-table import: the roster is read once; every row is checked, and only when all of
// them pass does the table that was built from them take the target's place.

#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <ostream>

#include "applicants/applicant_table.h"
#include "roster/commands.h"
#include "roster/duplicates.h"
#include "roster/roster_file.h"
#include "roster/roster_rows.h"
#include "roster/table_access.h"
#include "store/new_table.h"
#include "store/platform.h"

namespace roster {
namespace {

using store::platform::TableLock;

constexpr int kWaitForOtherImportMs = 5000;

volatile std::sig_atomic_t g_stopRequested = 0;

// Every message import prints.
namespace say {
std::string error(const std::string& where, const std::string& what) {
    return where + ": error: " + what + "\n";
}
const char* kTableThere = "a table is already there; --replace puts the roster in its place and keeps the "
                          "old one as a dated backup";
const char* kBusy = "another import is replacing this table; try again when it has finished";
std::string cannotLock(int err) {
    return std::string("cannot open and lock it for this import: ") + std::strerror(err);
}
std::string notReplaceable(const std::string& why) {
    return why + "; --replace only replaces an applicant table: move this file away first";
}
std::string link(const std::string& link, const std::string& target) {
    return link + ": a link to " + target + ", which is replaced, its backup kept beside it\n";
}
std::string encoding(const std::string& roster, const std::string& e, bool detected) {
    return roster + ": encoding " + e + (detected ? " (detected)" : "") + "\n";
}
const char* kNoRows = "has no applicant rows; a table without applicants is not written";
const char* kChanged = "changed while it was read (saved again?); nothing was written: import it again";
const char* kStopped = "stopped by a signal; nothing was written";
std::string cannotCount(const std::string& why) {
    return "cannot look for duplicate numbers (SQLite: " + why + "); nothing was written";
}
std::string nothingWritten(const std::string& why, bool hadTable) {
    return why + (hadTable ? "; the previous table is unchanged" : "; nothing was written");
}
std::string summary(const std::string& roster, long rows, long errors, long warnings) {
    return roster + ": " + std::to_string(rows) + " rows, " + std::to_string(errors) + " errors, " +
           std::to_string(warnings) + " warnings; nothing was written" +
           (errors == 0 ? " (--accept-warnings imports it as it is)" : "") + "\n";
}
std::string imported(long rows, const std::string& table, const std::string& backup) {
    return "imported " + std::to_string(rows) + " applicants into " + table +
           (backup.empty() ? "" : "; the previous table is kept as " + backup) + "\n";
}
} // namespace say

void onStopSignal(int) {
    g_stopRequested = 1;
}

// A symbolic link is followed, so that the table it points to is replaced where it is.
std::optional<std::string> resolvedTarget(const std::string& table, std::ostream& err) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(table, ec))
        return table;
    auto target = std::filesystem::canonical(table, ec);
    if (ec) {
        err << say::error(table, "is a link to " + std::filesystem::read_symlink(table, ec).string() +
                                     ", which cannot be opened: " + ec.message());
        return std::nullopt;
    }
    err << say::link(table, target.string());
    return target.string();
}

// What stands at the target allows this import: nothing, or with --replace an intact table.
bool targetAllows(const ImportOptions& o, const std::string& table, const TableLock& lock,
                  std::ostream& err) {
    std::string why;
    store::RecordStore check;
    switch (lock.state()) {
    case TableLock::State::Absent:
        return true;
    case TableLock::State::Busy:
        why = say::kBusy;
        break;
    case TableLock::State::Held:
        if (!o.replace)
            why = say::kTableThere;
        else if (!openApplicantTable(check, table, why))
            why = say::notReplaceable(why);
        break;
    case TableLock::State::NotRegular:
        why = say::notReplaceable(whyNotATable(table));
        break;
    case TableLock::State::Failed:
        why = say::cannotLock(lock.error());
        break;
    }
    if (!why.empty())
        err << say::error(table, why);
    return why.empty();
}

std::string backupName(const std::string& table) {
    std::time_t now = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
    std::string name = table + ".bak-" + stamp;
    for (int n = 2; store::platform::fileExists(name); ++n)
        name = table + ".bak-" + stamp + "-" + std::to_string(n);
    return name;
}

// The record a row becomes. A row with problems goes into the table being built as well (its
// score 0 when it is not a number), so that its identity number is looked for among the
// others; a table with any problem is thrown away, never published.
store::Record toRecord(Applicant&& a) {
    double score = scoreOf(a.score).value_or(0);
    return applicants::toRecord(
        {std::move(a.name), std::move(a.idNumber), score, std::move(a.interview), std::move(a.remark)});
}

struct Tally {
    long rows = 0, errors = 0, warnings = 0;
    bool writeFailed = false;
};

// The identity numbers that stand on several rows, found through the index of the table
// being built, each reported at its first line with all its lines.
void reportRepeats(store::NewTable& built, RecordLines& lines, Problems& problems,
                   const std::string& roster) {
    bool read =
        built.forEachRepeat(applicants::fieldName(applicants::Field::IdNumber),
                            [&](const std::string& id, const std::vector<std::int64_t>& recnos) {
                                std::string all = lines.linesOf(recnos);
                                if (all.empty())
                                    return;
                                std::string first = all.substr(0, all.find(','));
                                problems.at(roster + ":" + first)(Severity::Error, duplicateNumber(id, all));
                            });
    if (!read || !lines.error().empty())
        problems.at(roster)(Severity::Error, say::cannotCount(read ? lines.error() : built.error()));
}

// One pass: every row is checked and every problem reported, and every row that could be read
// goes into the new table, which is published only when no row has failed.
Tally checkAndAppend(RosterFile& file, const std::string& roster, const std::string& encoding,
                     store::NewTable& built, std::ostream& err) {
    Progress progress(err, "importing");
    Problems problems(err, progress);
    RosterRows rows(file.rewound(), roster, encoding, problems);
    const long size = file.size();
    RecordLines lines(built.scratchPath("lines"));
    Tally t;
    if (!rows.readHeader())
        return {0, problems.errors, problems.warnings, false};
    Applicant a;
    long line = 0;
    bool ok = false;
    // One reporter for every row, that names the row only when it has something to say.
    const Report atLine = [&](Severity s, const std::string& message) {
        problems.at(roster + ":" + std::to_string(line))(s, message);
    };
    while (!g_stopRequested && !t.writeFailed && rows.next(a, line, ok)) {
        ++t.rows;
        if (ok) {
            checkApplicant(a, atLine);
            lines.add(line);
            t.writeFailed = !built.append(toRecord(std::move(a)));
        }
        progress.update(size > 0 ? static_cast<double>(rows.bytesRead()) / static_cast<double>(size) : 1,
                        t.rows);
    }
    if (rows.readFailed())
        problems.at(roster)(Severity::Error, "cannot be read to the end");
    if (!t.writeFailed && !g_stopRequested)
        reportRepeats(built, lines, problems, roster);
    t.errors = problems.errors;
    t.warnings = problems.warnings;
    return t;
}

// Checks the tally; true when the table may be published.
bool mayPublish(const ImportOptions& o, const Tally& t, RosterFile& file, const store::NewTable& built,
                const std::string& table, bool hadTable, std::ostream& err) {
    if (g_stopRequested)
        err << say::error(o.roster, say::kStopped);
    else if (t.writeFailed)
        err << say::error(table, say::nothingWritten(built.error(), hadTable));
    else if (!file.unchanged())
        err << say::error(o.roster, say::kChanged);
    else if (t.errors > 0 || (t.warnings > 0 && !o.acceptWarnings))
        err << say::summary(o.roster, t.rows, t.errors, t.warnings);
    else if (t.rows == 0)
        err << say::error(o.roster, say::kNoRows);
    else
        return true;
    return false;
}

} // namespace

void stopImportsOnSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}

int importRoster(const ImportOptions& o, std::ostream& out, std::ostream& err) {
    auto table = resolvedTarget(o.table, err);
    if (!table)
        return 1;
    TableLock lock(*table, kWaitForOtherImportMs); // held until the new table stands in place
    if (!targetAllows(o, *table, lock, err))
        return 1;
    bool hadTable = lock.state() == TableLock::State::Held;
    store::NewTable built(*table, applicants::applicantFields(), store::Widths::FitData);
    if (!built.valid()) {
        err << say::error(*table, built.error());
        return 1;
    }
    RosterFile file(o.roster, built.scratchPath("roster"));
    auto encoding =
        file.error().empty() && o.encoding.empty() ? file.detectEncoding() : std::optional(o.encoding);
    if (!file.error().empty() || !encoding) {
        err << say::error(o.roster, file.error());
        return 1;
    }
    err << say::encoding(o.roster, *encoding, o.encoding.empty());
    Tally tally = checkAndAppend(file, o.roster, *encoding, built, err);
    if (!mayPublish(o, tally, file, built, *table, hadTable, err))
        return 1;
    std::string backup = hadTable ? backupName(*table) : "";
    auto result = hadTable ? built.replace(backup, lock.owner()) : built.publish();
    if (result != store::NewTableResult::Published) {
        err << say::error(*table, say::nothingWritten(built.error(), hadTable));
        return 1;
    }
    out << say::imported(tally.rows, o.table, backup);
    return 0;
}

} // namespace roster
