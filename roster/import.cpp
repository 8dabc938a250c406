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
#include "roster/workbook_reader.h"
#include "roster/workbook_roster.h"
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
const char* kNotAWorkbook = "looks like a zip file but is no workbook this tool reads (.xlsx, .xlsm, .ods); "
                            "save the sheet as .xlsx or CSV and import that";
const char* kSheetOfCsv =
    "--sheet chooses a sheet of a workbook (.xlsx, .xlsm, .ods, .xls); this file is none";
std::string sheet(const std::string& roster, const char* kind, const std::string& name) {
    return roster + ": " + kind + ", sheet " + name + "\n";
}
std::string xlsNote(const std::string& roster) {
    return roster + ": note: formula cells of a .xls file read as empty, and the format keeps no checksum "
                    "that would show damage; the same sheet saved as .xlsx has neither problem\n";
}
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

std::optional<store::Record> toRecord(const Applicant& a) {
    auto score = wholeScore(a.score);
    if (!score)
        return std::nullopt;
    return store::Record{a.name, a.idNumber, *score, a.interview, a.remark};
}

struct Tally {
    long rows = 0, errors = 0, warnings = 0;
    bool writeFailed = false;
};

// One pass: every row is checked and every problem reported; rows go into the new table only
// while no row has failed.
Tally checkAndAppend(RosterFile& file, const std::string& roster, const std::string& encoding,
                     store::NewTable& built, std::ostream& err) {
    Progress progress(err, "importing");
    Problems problems(err, progress);
    RosterRows rows(file.rewound(), roster, encoding, problems);
    const long size = file.size();
    DuplicateFinder dups(built.scratchPath("numbers"));
    Tally t;
    if (!rows.readHeader())
        return {0, problems.errors, problems.warnings, false};
    Applicant a;
    long line = 0;
    bool ok = false;
    while (!g_stopRequested && !t.writeFailed && rows.next(a, line, ok)) {
        ++t.rows;
        if (ok) {
            checkApplicant(a, problems.at(roster + ":" + std::to_string(line)));
            dups.add(a.idNumber, line);
        }
        auto record = toRecord(a);
        if (problems.errors == 0 && ok && record)
            t.writeFailed = !built.append(*record);
        progress.update(size > 0 ? static_cast<double>(rows.bytesRead()) / static_cast<double>(size) : 1,
                        t.rows);
    }
    if (rows.readFailed())
        problems.at(roster)(Severity::Error, "cannot be read to the end");
    bool counted = dups.report([&](const std::string& id, std::int64_t first, const std::string& all) {
        problems.at(roster + ":" + std::to_string(first))(Severity::Error, duplicateNumber(id, all));
    });
    if (!counted && !t.writeFailed)
        problems.at(roster)(Severity::Error, say::cannotCount(dups.error()));
    t.errors = problems.errors;
    t.warnings = problems.warnings;
    return t;
}

// The whole file through the roster's one descriptor, when it starts as a workbook does.
std::optional<std::string> workbookBytes(RosterFile& file) {
    std::FILE* in = file.rewound();
    std::string bytes(8, '\0');
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
    if (!hasWorkbookSignature(bytes))
        return std::nullopt;
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        bytes.append(buffer, n);
    return bytes;
}

// A workbook's sheet is read whole and checked cell by cell; its rows go into the new table
// only while no row has failed, as a CSV roster's do.
Tally checkAndAppendSheet(const Sheet& sheet, const std::string& roster, store::NewTable& built,
                          std::ostream& err) {
    Progress progress(err, "importing");
    Problems problems(err, progress);
    WorkbookRoster rows = checkSheet(sheet, roster, [&](const std::string& at) { return problems.at(at); });
    DuplicateFinder dups(built.scratchPath("numbers"));
    Tally t;
    for (const auto& r : rows.rows) {
        ++t.rows;
        if (r.ok)
            dups.add(r.applicant.idNumber, r.row);
        auto record = toRecord(r.applicant);
        if (problems.errors == 0 && r.ok && record && !t.writeFailed)
            t.writeFailed = !built.append(*record);
        progress.update(static_cast<double>(t.rows) / static_cast<double>(rows.rows.size()), t.rows);
    }
    bool counted = dups.report([&](const std::string& id, std::int64_t first, const std::string& all) {
        problems.at(rows.place + " row " + std::to_string(first))(Severity::Error, duplicateNumber(id, all));
    });
    if (!counted && !t.writeFailed)
        problems.at(roster)(Severity::Error, say::cannotCount(dups.error()));
    t.errors = problems.errors;
    t.warnings = problems.warnings;
    return t;
}

std::optional<Tally> importWorkbook(const ImportOptions& o, std::string bytes, store::NewTable& built,
                                    std::ostream& err) {
    auto book = asWorkbook(std::move(bytes));
    Sheet sheet;
    std::string why = book ? "" : say::kNotAWorkbook;
    if (!book || !readSheet(*book, o.sheet, sheet, why)) {
        err << say::error(o.roster, why);
        return std::nullopt;
    }
    err << say::sheet(o.roster, kindName(book->kind), sheet.name);
    if (book->kind == WorkbookKind::Xls)
        err << say::xlsNote(o.roster);
    return checkAndAppendSheet(sheet, o.roster, built, err);
}

// A CSV roster: its encoding told (or detected), then every row checked as it is read.
std::optional<Tally> importCsv(const ImportOptions& o, RosterFile& file, store::NewTable& built,
                               std::ostream& err) {
    auto encoding = o.encoding.empty() ? file.detectEncoding() : std::optional(o.encoding);
    if (!encoding) {
        err << say::error(o.roster, file.error());
        return std::nullopt;
    }
    err << say::encoding(o.roster, *encoding, o.encoding.empty());
    return checkAndAppend(file, o.roster, *encoding, built, err);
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
    store::NewTable built(*table, applicants::applicantFields());
    if (!built.valid()) {
        err << say::error(*table, built.error());
        return 1;
    }
    RosterFile file(o.roster, built.scratchPath("roster"));
    if (!file.error().empty()) {
        err << say::error(o.roster, file.error());
        return 1;
    }
    auto bytes = workbookBytes(file);
    if (!bytes && !o.sheet.empty()) {
        err << say::error(o.roster, say::kSheetOfCsv);
        return 2;
    }
    auto tally = bytes ? importWorkbook(o, std::move(*bytes), built, err) : importCsv(o, file, built, err);
    if (!tally || !mayPublish(o, *tally, file, built, *table, hadTable, err))
        return 1;
    std::string backup = hadTable ? backupName(*table) : "";
    auto result = hadTable ? built.replace(backup, lock.owner()) : built.publish();
    if (result != store::NewTableResult::Published) {
        err << say::error(*table, say::nothingWritten(built.error(), hadTable));
        return 1;
    }
    out << say::imported(tally->rows, o.table, backup);
    return 0;
}

} // namespace roster
