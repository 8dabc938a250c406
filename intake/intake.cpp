#include "intake/intake.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>

#include "applicants/applicant_table.h"
#include "i18n/i18n.h"
#include "intake/duplicates.h"
#include "intake/record_lines.h"
#include "intake/report.h"
#include "intake/roster_file.h"
#include "intake/roster_rows.h"
#include "intake/store_words.h"
#include "intake/table_access.h"
#include "intake/table_writer.h"
#include "intake/workbook_import.h"
#include "store/new_table.h"
#include "store/platform.h"
#include "text/gb18030.h"
#include "text/gbk.h"

namespace intake {
namespace {

using roster::_;
using roster::Applicant;
using roster::fill;
using roster::Problems;
using roster::RosterFile;
using store::platform::TableLock;

constexpr int kWaitForOtherImportMs = 5000;

// What the import says on the way.
namespace say {
std::string link(const std::string& link, const std::string& target) {
    return link + ": " +
           fill(_("a link to {target}, which is replaced, its backup kept beside it"),
                {{"target", roster::escaped(target)}}) +
           "\n";
}
std::string cannotCount(const std::string& why) {
    return fill(_("cannot look for duplicate numbers (SQLite: {reason}); nothing was written"),
                {{"reason", why}});
}
} // namespace say

Result failed(Outcome outcome, const std::string& where, const std::string& reason) {
    Result r;
    r.outcome = outcome;
    r.where = where;
    r.reason = reason;
    return r;
}

Result refused(Target target, const std::string& where, const std::string& reason) {
    Result r = failed(Outcome::TargetRefused, where, reason);
    r.target = target;
    return r;
}

// Each row whose cells could be read, checked, with its line or sheet row; false stops the
// reading.
using EachRow = std::function<bool(const Applicant& a, long row)>;

// What reading a roster gave, beside its problems: where each row is, named in full
// ("r.xlsx:名单 row 7") and within the roster ("7", or "名单 row 7" among several sheets).
struct Reading {
    long rows = 0;
    std::string repairs;
    std::function<std::string(long)> placeOf = [](long) { return std::string(); };
    std::function<std::string(long)> rowName = [](long row) { return std::to_string(row); };
    roster::ZeroEndings zeros;
    roster::FlagWords flags;
    std::vector<roster::ColumnChoice> columns;
    std::vector<bool> columnUsed;
    Header header;
    std::vector<SheetSeen> sheets;
    std::string scratch; // the private folder of this import or check, for a workbook's scratch file

    // Takes the header of the roster, or of a sheet, unless one lacking a field is taken already;
    // notes which chosen columns it holds.
    void sawHeader(const roster::Layout& layout, const std::string& place) {
        columnUsed.resize(columns.size());
        for (std::size_t c = 0; c < columns.size(); ++c) {
            int at = layout.columns[columns[c].field];
            columnUsed[c] = columnUsed[c] ||
                            (at >= 0 && layout.header[static_cast<std::size_t>(at)] == columns[c].header);
        }
        if (!header.missing.empty() || (!header.cells.empty() && layout.complete()))
            return;
        header = {place, {}, {}};
        for (const auto& cell : layout.header)
            header.cells.push_back(roster::printable(text::gb18030ToUtf8Lenient(cell)));
        for (std::size_t f = 0; f < roster::kColumns.size(); ++f)
            if (layout.columns[f] < 0)
                header.missing.emplace_back(roster::kColumns[f]);
    }

    // "2, 80002" (a list of rows as the duplicate search gives it) named as rows of the roster.
    std::string named(const std::string& list) const {
        std::string out;
        for (std::size_t at = 0; at < list.size();) {
            std::size_t end = std::min(list.find(',', at), list.size());
            out += (out.empty() ? "" : ", ") + rowName(std::stol(list.substr(at, end - at)));
            at = end + 2;
        }
        return out;
    }
    // Whether a number standing on several rows is told as such: not when it is refused as
    // damaged already, on its own or as one of too many ending in 000.
    bool repeatTold(const std::string& id) const {
        return !roster::idNumberDamaged(id) && !(id.ends_with("000") && zeros.tooMany(rows));
    }
    // What is told once for the whole roster: a column kept to 15 digits, each flag word that
    // is neither 是 nor 否, and the flag words mapped.
    void reportAcross(Problems& problems, const std::string& roster, ProblemSink& sink) const {
        if (zeros.tooMany(rows))
            problems.add(
                {Severity::Error, Rule::Value, roster::kColumns[1], roster, "", zeros.message(rowName)});
        flags.report([&](const std::string& word, const std::string& message) {
            problems.add({Severity::Error, Rule::Value, roster::kColumns[3], roster, word, message});
        });
        if (std::string used = flags.mappingUsed(); !used.empty())
            sink.notice(roster + ": " + used + "\n");
        std::string chosen;
        for (std::size_t c = 0; c < columnUsed.size(); ++c)
            if (columnUsed[c])
                chosen += (chosen.empty() ? "" : _(", ")) +
                          fill(_("\"{header}\" -> {field}"),
                               {{"header", roster::printable(text::gb18030ToUtf8Lenient(columns[c].header))},
                                {"field", roster::kColumns[columns[c].field]}});
        if (!chosen.empty())
            sink.notice(roster + ": " + fill(_("--column read: {list}"), {{"list", chosen}}) + "\n");
    }
};

// For as long as it lives, a stop asked of the front end also interrupts the SQLite work of
// `interrupt`; cleared before what it interrupts goes away.
class InterruptOnStop {
public:
    InterruptOnStop(const Cancel& cancel, std::function<void()> interrupt) : cancel_(cancel) {
        cancel_.onStop(std::move(interrupt));
    }
    ~InterruptOnStop() { cancel_.onStop({}); }
    InterruptOnStop(const InterruptOnStop&) = delete;
    InterruptOnStop& operator=(const InterruptOnStop&) = delete;

private:
    const Cancel& cancel_;
};

// The roster opened, and a sheet chosen only of a workbook.
bool opened(const RosterFile& file, const ImportOptions& o, Result& r) {
    if (!file.error().empty())
        r = failed(Outcome::Unreadable, o.roster, file.error());
    else if (!file.workbook() && !o.sheets.empty())
        r = failed(Outcome::SheetOfText, o.roster, "");
    else
        return true;
    return false;
}

// A CSV or text roster: its encoding told (or detected), then every row checked as it is read.
bool readText(RosterFile& file, const ImportOptions& o, Problems& problems, const FrontEnd& front,
              const EachRow& each, Reading& reading, Result& r) {
    std::string why;
    auto encoding = rosterEncoding(file, o, front.problems, why);
    if (!encoding) {
        r = failed(Outcome::Unreadable, o.roster, why);
        return false;
    }
    reading.placeOf = [roster = o.roster](long line) { return roster + ":" + std::to_string(line); };
    roster::RosterRows rows(file, o.roster, *encoding, problems, o.strict, reading.columns);
    const double size = static_cast<double>(file.size());
    bool header = rows.readHeader();
    reading.sawHeader(rows.layout(), o.roster);
    Applicant a;
    long line = 0;
    bool ok = false;
    // One reporter for every row, that names the row, the field and its value only when it has
    // something to say.
    const roster::FieldReport atLine = [&](Severity s, applicants::Field f, const std::string& message) {
        if (f == applicants::Field::Interview && s == Severity::Error)
            return reading.flags.refuse(a.interview, reading.rowName(line));
        problems.add({s, Rule::Value, roster::kColumns[static_cast<std::size_t>(f)], reading.placeOf(line),
                      roster::printable(text::gb18030ToUtf8Lenient(roster::textOf(a, f))), message});
    };
    bool going = header;
    while (going && !front.cancel.requested() && rows.next(a, line, ok)) {
        ++reading.rows;
        if (ok) {
            reading.flags.map(a.interview);
            checkFields(a, atLine);
            going = each(a, line);
        }
        front.progress.progress(size > 0 ? static_cast<double>(rows.bytesRead()) / size : 1, reading.rows);
    }
    if (header && rows.readFailed())
        problems.at(o.roster, Rule::Roster)(Severity::Error, _("cannot be read to the end"));
    reading.repairs = rows.repairs().summary();
    return true;
}

// A workbook's sheet, read whole through the roster's descriptor, then its rows handed on as a
// text roster's are.
bool readSheet(RosterFile& file, const ImportOptions& o, Problems& problems, const FrontEnd& front,
               const EachRow& each, Reading& reading, Result& r) {
    roster::RepairTally repairs;
    std::string why;
    auto handOn = [&](const roster::WorkbookApplicant& w, std::size_t index, double fraction) {
        bool going = !front.cancel.requested() && (!w.ok || each(w.applicant, w.row));
        front.progress.progress(fraction, static_cast<long>(index + 1));
        return going;
    };
    // Said at once: a workbook's shared texts may take a while to read before its first row.
    front.progress.step(Step::Reading, 0);
    auto places = checkWorkbook(
        o, *roster::workbookBytes(file), problems, handOn, reading.rows, repairs, reading.flags,
        front.problems, why, [&] { return front.cancel.requested(); }, reading.scratch);
    if (!places) {
        r = failed(front.cancel.requested() ? Outcome::Stopped : Outcome::Unreadable, o.roster, why);
        return false;
    }
    for (std::size_t s = 0; s < places->layouts.size(); ++s)
        reading.sawHeader(places->layouts[s], places->places[s]);
    reading.sheets = places->seen;
    reading.placeOf = [places = *places](long key) { return places.placeOf(key); };
    reading.rowName = [places = *places](long key) { return places.rowName(key); };
    reading.repairs = repairs.summary();
    return true;
}

bool readRoster(RosterFile& file, const ImportOptions& o, Problems& problems, const FrontEnd& front,
                const EachRow& each, Reading& reading, Result& r) {
    if (std::string bad; !reading.flags.parse(o.flagWords, bad)) {
        r = failed(Outcome::Unreadable, "--flag-words",
                   fill(_("\"{mapping}\" is not 是=WORD,WORD or 否=WORD"), {{"mapping", bad}}));
        return false;
    }
    if (std::string bad; !roster::parseColumnChoices(o.columns, reading.columns, bad)) {
        r = failed(Outcome::Unreadable, "--column", roster::notAColumnChoice(bad));
        return false;
    }
    return file.workbook() ? readSheet(file, o, problems, front, each, reading, r)
                           : readText(file, o, problems, front, each, reading, r);
}

// The one verdict of check and import alike, once the roster is read.
Result& decided(Result& r, const ImportOptions& o, const Reading& reading, const Problems& p) {
    r.rows = reading.rows;
    r.errors = p.errors;
    r.warnings = p.warnings;
    r.repairs = reading.repairs;
    r.header = reading.header;
    r.sheets = reading.sheets;
    for (const auto& w : reading.flags.counts())
        r.flagWords.push_back({w.word, w.flag, w.count});
    if (p.errors > 0 || (p.warnings > 0 && !o.acceptWarnings))
        r.outcome = Outcome::Refused;
    else if (reading.rows == 0)
        r.outcome = Outcome::NoRows;
    else
        r.outcome = Outcome::Taken;
    return r;
}

// Removes the scratch files of one check when it ends, so that the next check, or a preview,
// may use the same folder.
struct ScratchFiles {
    std::string roster, numbers;
    ~ScratchFiles() {
        std::error_code ec;
        std::filesystem::remove(roster, ec);
        std::filesystem::remove(numbers, ec);
    }
};

Result checked(const ImportOptions& o, const std::string& scratch, const FrontEnd& front,
               const EachRow& keep) {
    Result r;
    const ScratchFiles files{scratch + "/roster", scratch + "/numbers"};
    RosterFile file(o.roster, files.roster, &front.progress);
    if (!opened(file, o, r))
        return r;
    Problems problems(front.problems);
    roster::DuplicateFinder dups(files.numbers);
    const InterruptOnStop armed(front.cancel, [&dups] { dups.interrupt(); });
    Reading reading;
    reading.scratch = scratch;
    auto each = [&](const Applicant& a, long row) {
        reading.zeros.add(a.idNumber, row);
        if (!roster::idNumberDamaged(a.idNumber))
            dups.add(a.idNumber, row);
        return keep(a, row);
    };
    if (!readRoster(file, o, problems, front, each, reading, r))
        return r;
    reading.reportAcross(problems, o.roster, front.problems);
    reportDuplicates(
        dups, problems, o.roster, [&](std::int64_t first) { return reading.placeOf(first); },
        [&](const std::string& rows) { return reading.named(rows); },
        [&](const std::string& id) { return reading.repeatTold(id); });
    if (front.cancel.requested()) {
        r.outcome = Outcome::Stopped;
        return r;
    }
    return decided(r, o, reading, problems);
}

// A symbolic link is followed, so that the table it points to is replaced where it is.
std::optional<std::string> resolvedTarget(const std::string& table, ProblemSink& sink, Result& r) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(table, ec))
        return table;
    auto target = std::filesystem::canonical(table, ec);
    if (ec) {
        r = refused(Target::BrokenLink, table, ec.message());
        r.linkTarget = std::filesystem::read_symlink(table, ec).string();
        return std::nullopt;
    }
    sink.notice(say::link(table, target.string()));
    return target.string();
}

// What stands at the target allows this import: nothing, or with --replace an intact table.
// A file that is no table gets the same reason whether or not --replace was given.
std::optional<Result> notAllowed(const ImportOptions& o, const std::string& table, const TableLock& lock) {
    std::string why;
    store::RecordStore check;
    switch (lock.state()) {
    case TableLock::State::Absent:
        return std::nullopt;
    case TableLock::State::Busy:
        return refused(Target::Busy, table, "");
    case TableLock::State::Held:
        if (!roster::openForReading(check, table, why))
            return refused(Target::NotATable, table, why);
        if (o.replace)
            return std::nullopt;
        return refused(Target::TableThere, table, "");
    case TableLock::State::NotRegular:
        return refused(Target::NotATable, table, roster::whyNotATable(table));
    case TableLock::State::Failed:
        break;
    }
    return refused(Target::CannotLock, table, roster::lockReason(lock.error(), table));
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
store::Record toRecord(const Applicant& a) {
    double score = roster::scoreOf(a.score).value_or(0);
    return applicants::toRecord({a.name, a.idNumber, score, a.interview, a.remark});
}

// The identity numbers that stand on several rows, found through the index of the table
// being built, each reported at its first row with all its rows.
void reportRepeats(store::NewTable& built, roster::RecordLines& lines, Problems& problems,
                   const std::string& roster, const Reading& reading, const Cancel& cancel) {
    const std::string& name = applicants::fieldName(applicants::Field::IdNumber);
    bool read = built.forEachRepeat(name, [&](const std::string& id,
                                              const std::vector<std::int64_t>& recnos) {
        std::string all = lines.linesOf(recnos);
        if (all.empty() || !reading.repeatTold(id))
            return;
        std::string first = all.substr(0, all.find(','));
        problems.add({Severity::Error, Rule::Repeat, roster::kColumns[1], reading.placeOf(std::stol(first)),
                      roster::printable(text::gb18030ToUtf8Lenient(id)),
                      roster::duplicateNumber(id, reading.named(all))});
    });
    if ((!read && !cancel.requested()) || !lines.error().empty())
        problems.at(roster, Rule::Roster)(
            Severity::Error,
            say::cannotCount(read ? lines.error() : roster::storeReason(built.failure(), roster)));
}

// One pass: every row is checked and every problem reported, and every row that could be read
// goes into the new table, which is published only when nothing stands against it.
Result built(const ImportOptions& o, store::NewTable& table, const std::string& target,
             const FrontEnd& front) {
    Result r;
    RosterFile file(o.roster, table.scratchPath("roster"), &front.progress);
    if (!opened(file, o, r))
        return r;
    Problems problems(front.problems);
    roster::RecordLines lines(table.scratchPath("lines"));
    Reading reading;
    reading.scratch = table.scratchPath(".");
    bool writeFailed = false;
    TableWriter writer(table);
    auto append = [&](const Applicant& a, long row) {
        reading.zeros.add(a.idNumber, row);
        lines.add(row);
        writeFailed = !writer.add(toRecord(a));
        return !writeFailed;
    };
    if (!readRoster(file, o, problems, front, append, reading, r))
        return r;
    writeFailed = !writer.finish();
    reading.reportAcross(problems, o.roster, front.problems);
    if (!writeFailed && !front.cancel.requested())
        reportRepeats(table, lines, problems, o.roster, reading, front.cancel);
    if (front.cancel.requested())
        r = failed(Outcome::Stopped, o.roster, "");
    else if (writeFailed)
        r = failed(Outcome::WriteFailed, target, roster::storeReason(table.failure(), target));
    else if (!file.unchanged())
        r = failed(Outcome::Changed, o.roster, "");
    else
        return decided(r, o, reading, problems);
    return r;
}

} // namespace

Result checkRoster(const ImportOptions& o, const std::string& scratchFolder, const FrontEnd& front) {
    return checked(o, scratchFolder, front, [](const Applicant&, long) { return true; });
}

Preview previewRoster(const ImportOptions& o, std::size_t count, const std::string& scratchFolder,
                      const FrontEnd& front) {
    Preview preview;
    // Room for as many rows as the roster's size suggests, so that a million rows are not
    // moved again at every doubling; only what is filled is ever touched.
    std::error_code ec;
    auto size = static_cast<std::size_t>(std::filesystem::file_size(o.roster, ec));
    if (!ec)
        preview.rows.reserve(std::min(count, size / 32), size);
    auto keep = [&](const Applicant& a, long row) {
        if (preview.rows.size() < count)
            preview.rows.add(row, a);
        return true;
    };
    preview.result = checked(o, scratchFolder, front, keep);
    return preview;
}

Result importRoster(const ImportOptions& o, const FrontEnd& front) {
    Result r;
    auto table = resolvedTarget(o.table, front.problems, r);
    if (!table)
        return r;
    TableLock lock(*table, kWaitForOtherImportMs); // held until the new table stands in place
    if (auto refusal = notAllowed(o, *table, lock))
        return *refusal;
    const bool hadTable = lock.state() == TableLock::State::Held;
    store::NewTable building(*table, applicants::applicantFields(), store::Widths::FitData);
    if (!building.valid())
        return refused(Target::CannotBuild, *table, roster::storeReason(building.failure(), *table));
    {
        // Once the table is built, publishing runs to its end: the table is then old or new.
        const InterruptOnStop armed(front.cancel, [&building] { building.interrupt(); });
        r = built(o, building, *table, front);
    }
    r.hadTable = hadTable;
    if (r.outcome != Outcome::Taken || front.cancel.requested()) {
        if (r.outcome == Outcome::Taken)
            r.outcome = Outcome::Stopped;
        return r;
    }
    r.backup = hadTable ? backupName(*table) : "";
    auto published = hadTable ? building.replace(r.backup, lock.owner()) : building.publish();
    if (published != store::NewTableResult::Published) {
        r.outcome = Outcome::WriteFailed;
        r.where = *table;
        r.reason = roster::storeReason(building.failure(), *table);
        r.backup.clear();
    }
    return r;
}

} // namespace intake
