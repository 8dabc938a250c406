#include "roster/commands.h"

#include <array>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

#include <csv.h>
#include <sqlite3.h>
#include <unistd.h>

#include "applicants/applicant_table.h"
#include "roster/csv_reader.h"
#include "roster/validation.h"
#include "roster/workbook_reader.h"
#include "roster/workbook_roster.h"
#include "store/new_table.h"
#include "store/platform.h"
#include "text/gbk.h"

namespace roster {
namespace {

const std::array<const char*, 5> kColumns = {"姓名", "身份证号码", "笔试成绩", "是否进面试", "其他事项"};

// A progress line on a terminal, nothing otherwise.
class Progress {
public:
    Progress(std::ostream& err, const char* what) : err_(err), what_(what), on_(isatty(STDERR_FILENO) == 1) {}
    ~Progress() { clear(); }
    void update(double fraction, long items) {
        int percent = static_cast<int>(fraction * 100);
        if (!on_ || percent == shown_)
            return;
        shown_ = percent;
        int bar = percent / 4;
        err_ << "\r" << what_ << " [" << std::string(static_cast<std::size_t>(bar), '#')
             << std::string(static_cast<std::size_t>(25 - bar), ' ') << "] " << percent << "% " << items
             << std::flush;
    }
    void clear() {
        if (on_ && shown_ >= 0)
            err_ << "\r\033[K" << std::flush;
        shown_ = -1;
    }

private:
    std::ostream& err_;
    const char* what_;
    bool on_;
    int shown_ = -1;
};

// Counts problems and prints each with where it was found.
class Problems {
public:
    Problems(std::ostream& err, Progress& progress) : err_(err), progress_(progress) {}
    Report at(const std::string& where) {
        return [this, where](Severity s, const std::string& message) {
            progress_.clear();
            (s == Severity::Error ? errors : warnings)++;
            err_ << where << ": " << (s == Severity::Error ? "error" : "warning") << ": " << message << "\n";
        };
    }
    long errors = 0, warnings = 0;

private:
    std::ostream& err_;
    Progress& progress_;
};

// Identity numbers and where they were seen, kept in a scratch database on disk, so that a
// million rows need no more memory than a few.
class DuplicateFinder {
public:
    DuplicateFinder() {
        sqlite3_open("", &db_);
        sqlite3_exec(db_, "CREATE TABLE seen(id BLOB, place INTEGER); BEGIN", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db_, "INSERT INTO seen VALUES (?, ?)", -1, &insert_, nullptr);
    }
    ~DuplicateFinder() {
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
    }
    void add(const std::string& id, long place) {
        sqlite3_bind_blob(insert_, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert_, 2, place);
        sqlite3_step(insert_);
        sqlite3_reset(insert_);
    }
    /// Calls `found` with each number seen more than once, its first place and the others.
    void report(const std::function<void(const std::string&, long, const std::string&)>& found) {
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_stmt* q = nullptr;
        sqlite3_prepare_v2(db_,
                           "SELECT id, min(place), group_concat(place, ', ') FROM seen GROUP BY id "
                           "HAVING count(*) > 1 ORDER BY min(place)",
                           -1, &q, nullptr);
        while (q != nullptr && sqlite3_step(q) == SQLITE_ROW) {
            std::string id(static_cast<const char*>(sqlite3_column_blob(q, 0)),
                           static_cast<std::size_t>(sqlite3_column_bytes(q, 0)));
            found(id, sqlite3_column_int64(q, 1), reinterpret_cast<const char*>(sqlite3_column_text(q, 2)));
        }
        sqlite3_finalize(q);
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
};

void reportDuplicates(DuplicateFinder& dups, Problems& problems, const std::string& prefix) {
    dups.report([&](const std::string& id, long first, const std::string& all) {
        problems.at(prefix + std::to_string(first))(
            Severity::Error, "身份证号码 " + text::gbkToUtf8Lenient(id) + " stands on several rows (" + all +
                                 "); a lookup only ever shows the first");
    });
}

// A streaming UTF-8 check: valid sequences, no overlong forms, no surrogates.
class Utf8Check {
public:
    void feed(const unsigned char* p, std::size_t n) {
        for (std::size_t i = 0; i < n && valid_; ++i)
            step(p[i]);
    }
    bool valid() const { return valid_ && need_ == 0; }

private:
    void step(unsigned char b) {
        if (need_ > 0) {
            if ((b & 0xC0) != 0x80 || (lowLimit_ && b < lowLimit_) || (highLimit_ && b > highLimit_)) {
                valid_ = false;
                return;
            }
            lowLimit_ = highLimit_ = 0;
            --need_;
            return;
        }
        if (b < 0x80)
            return;
        if (b >= 0xC2 && b <= 0xDF)
            need_ = 1;
        else if (b >= 0xE0 && b <= 0xEF)
            need_ = 2, lowLimit_ = b == 0xE0 ? 0xA0 : 0, highLimit_ = b == 0xED ? 0x9F : 0;
        else if (b >= 0xF0 && b <= 0xF4)
            need_ = 3, lowLimit_ = b == 0xF0 ? 0x90 : 0, highLimit_ = b == 0xF4 ? 0x8F : 0;
        else
            valid_ = false;
    }
    int need_ = 0;
    unsigned char lowLimit_ = 0, highLimit_ = 0;
    bool valid_ = true;
};

std::optional<std::string> detectEncoding(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    Utf8Check check;
    char buf[1 << 16];
    while (in.read(buf, sizeof buf) || in.gcount() > 0)
        check.feed(reinterpret_cast<unsigned char*>(buf), static_cast<std::size_t>(in.gcount()));
    return check.valid() ? "utf-8" : "gbk";
}

// A value as it goes into the table: GBK, exactly representable.
std::optional<std::string> fieldToGbk(const std::string& value, const std::string& encoding) {
    if (encoding == "utf-8")
        return text::utf8ToGbk(value);
    return text::fromGbk(value) ? std::optional<std::string>(value) : std::nullopt;
}

std::string fieldToUtf8(const std::string& value, const std::string& encoding) {
    return encoding == "utf-8" ? value : text::gbkToUtf8Lenient(value);
}

long fileSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<long>(in.tellg()) : 0;
}

// The rows of a roster as applicants, with the header's column order applied.
class RosterScan {
public:
    RosterScan(const std::string& path, const std::string& encoding, Problems& problems)
        : path_(path), encoding_(encoding), reader_(path), problems_(problems), size_(fileSize(path)) {}

    bool readHeader() {
        CsvRecord header;
        if (!reader_.opened() || !reader_.next(header)) {
            problems_.at(path_)(Severity::Error, reader_.opened() ? "has no header row" : "cannot be read");
            return false;
        }
        columns_.fill(-1);
        for (std::size_t i = 0; i < header.fields.size(); ++i) {
            std::string name = fieldToUtf8(header.fields[i], encoding_);
            if (i == 0 && name.starts_with("\xEF\xBB\xBF"))
                name.erase(0, 3);
            auto known = std::find(kColumns.begin(), kColumns.end(), name);
            auto where = problems_.at(path_ + ":" + std::to_string(header.line));
            if (known == kColumns.end())
                where(Severity::Error, "unknown column \"" + name + "\"");
            else if (columns_[static_cast<std::size_t>(known - kColumns.begin())] >= 0)
                where(Severity::Error, "column \"" + name + "\" appears twice");
            else
                columns_[static_cast<std::size_t>(known - kColumns.begin())] = static_cast<int>(i);
        }
        width_ = header.fields.size();
        for (std::size_t c = 0; c < kColumns.size(); ++c)
            if (columns_[c] < 0)
                problems_.at(path_ + ":" + std::to_string(header.line))(
                    Severity::Error, std::string("no column ") + kColumns[c]);
        return problems_.errors == 0;
    }

    /// The next row; its values are GBK unless a problem was reported for it (ok == false).
    bool next(Applicant& a, long& line, bool& ok) {
        CsvRecord r;
        if (!reader_.next(r))
            return false;
        line = r.line;
        auto report = problems_.at(path_ + ":" + std::to_string(line));
        ok = r.fields.size() == width_;
        if (!ok) {
            report(Severity::Error, "has " + std::to_string(r.fields.size()) + " fields; the header has " +
                                        std::to_string(width_));
            return true;
        }
        std::array<std::string*, 5> out = {&a.name, &a.idNumber, &a.score, &a.interview, &a.remark};
        for (std::size_t c = 0; c < kColumns.size(); ++c) {
            const std::string& raw = r.fields[static_cast<std::size_t>(columns_[c])];
            auto gbk = fieldToGbk(raw, encoding_);
            if (!gbk) {
                report(Severity::Error, std::string(kColumns[c]) + " \"" + fieldToUtf8(raw, encoding_) +
                                            "\" has characters that GBK cannot hold");
                ok = false;
            }
            *out[c] = gbk.value_or(std::string());
        }
        return true;
    }

    bool failed() const { return reader_.failed(); }
    double fraction() const { return size_ > 0 ? static_cast<double>(reader_.bytesRead()) / size_ : 1; }

private:
    std::string path_, encoding_;
    CsvReader reader_;
    Problems& problems_;
    long size_;
    std::array<int, 5> columns_{};
    std::size_t width_ = 0;
};

store::Record toRecord(const Applicant& a) {
    return {a.name, a.idNumber, wholeScore(a.score).value_or(0), a.interview, a.remark};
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

struct Tally {
    long rows = 0, errors = 0, warnings = 0;
};

// Pass 1: every row is checked and every problem reported; nothing is written.
Tally validateRoster(const ImportOptions& o, const std::string& encoding, std::ostream& err) {
    Progress progress(err, "checking");
    Problems counted(err, progress);
    long rows = 0;
    RosterScan scan(o.roster, encoding, counted);
    DuplicateFinder dups;
    if (scan.readHeader()) {
        Applicant a;
        long line = 0;
        bool ok = false;
        while (scan.next(a, line, ok)) {
            ++rows;
            if (ok) {
                checkApplicant(a, counted.at(o.roster + ":" + std::to_string(line)));
                dups.add(a.idNumber, line);
            }
            progress.update(scan.fraction(), rows);
        }
        if (scan.failed())
            counted.at(o.roster)(Severity::Error, "is not well-formed CSV (a quote is not closed or stray)");
        reportDuplicates(dups, counted, o.roster + ":");
    }
    return {rows, counted.errors, counted.warnings};
}

// Appends the checked rows to the table being built; false when one cannot go in.
using FillTable = std::function<bool(store::NewTable&, Progress&, long& written)>;

// Pass 2: the checked rows go into a new table beside the target, which then takes its place.
bool writeTable(const ImportOptions& o, const FillTable& fill, long& written, std::string& backup,
                std::ostream& err) {
    Progress progress(err, "importing");
    store::NewTable table(o.table, applicants::applicantFields());
    if (!table.valid() || !fill(table, progress, written))
        return false;
    if (store::platform::fileExists(o.table))
        backup = backupName(o.table);
    auto result = backup.empty() ? table.publish() : table.replace(backup);
    return result == store::NewTableResult::Published;
}

bool appendCsvRows(const ImportOptions& o, const std::string& encoding, store::NewTable& table,
                   Progress& progress, long& written, std::ostream& err) {
    Problems ignored(err, progress);
    RosterScan scan(o.roster, encoding, ignored);
    if (!scan.readHeader())
        return false;
    Applicant a;
    long line = 0;
    bool ok = false;
    while (scan.next(a, line, ok)) {
        if (!ok || !table.append(toRecord(a)))
            return false;
        progress.update(scan.fraction(), ++written);
    }
    return true;
}

int finishImport(const ImportOptions& o, const Tally& tally, const FillTable& fill, std::ostream& out,
                 std::ostream& err) {
    if (tally.errors > 0 || (tally.warnings > 0 && !o.acceptWarnings)) {
        err << o.roster << ": " << tally.rows << " rows, " << tally.errors << " errors, " << tally.warnings
            << " warnings; nothing was written"
            << (tally.errors == 0 ? " (--accept-warnings imports it as it is)" : "") << "\n";
        return 1;
    }
    long written = 0;
    std::string backup;
    if (!writeTable(o, fill, written, backup, err)) {
        err << o.table << ": error: the table could not be written; the previous one is unchanged\n";
        return 1;
    }
    out << "imported " << written << " applicants into " << o.table;
    if (!backup.empty())
        out << "; the previous table is kept as " << backup;
    out << "\n";
    return 0;
}

// A workbook is read once and held in memory: its rows are checked, then written from there.
int importWorkbook(const ImportOptions& o, const Workbook& book, std::ostream& out, std::ostream& err) {
    Sheet sheet;
    std::string why;
    if (!readSheet(book, o.sheet, sheet, why)) {
        err << o.roster << ": error: " << why << "\n";
        return 1;
    }
    err << o.roster << ": " << kindName(book.kind) << ", sheet " << sheet.name << "\n";
    if (book.kind == WorkbookKind::Xls)
        err << o.roster << ": note: formula cells of a .xls file read as empty, and the format keeps no "
            << "checksum that would show damage; the same sheet saved as .xlsx has neither problem\n";
    Progress progress(err, "checking");
    Problems counted(err, progress);
    WorkbookRoster roster =
        checkSheet(sheet, o.roster, [&](const std::string& at) { return counted.at(at); });
    DuplicateFinder dups;
    for (const auto& r : roster.rows)
        if (r.ok)
            dups.add(r.applicant.idNumber, r.row);
    reportDuplicates(dups, counted, roster.place + " row ");
    const auto rows = static_cast<long>(roster.rows.size());
    auto fill = [&](store::NewTable& table, Progress& p, long& written) {
        for (const auto& r : roster.rows) {
            if (!r.ok || !table.append(toRecord(r.applicant)))
                return false;
            ++written;
            p.update(static_cast<double>(written) / static_cast<double>(rows), written);
        }
        return true;
    };
    return finishImport(o, {rows, counted.errors, counted.warnings}, fill, out, err);
}

} // namespace

int importRoster(const ImportOptions& o, std::ostream& out, std::ostream& err) {
    if (store::platform::fileExists(o.table) && !o.replace) {
        err << o.table << ": error: a table is already there; --replace puts the roster in its place and "
            << "keeps the old one as a dated backup\n";
        return 1;
    }
    if (auto book = loadWorkbook(o.roster))
        return importWorkbook(o, *book, out, err);
    if (!o.sheet.empty()) {
        err << o.roster << ": error: --sheet chooses a sheet of a workbook (.xlsx, .xlsm, .ods, .xls); "
            << "this file is none\n";
        return 2;
    }
    auto encoding = o.encoding.empty() ? detectEncoding(o.roster) : std::optional<std::string>(o.encoding);
    if (!encoding) {
        err << o.roster << ": error: cannot be read\n";
        return 1;
    }
    err << o.roster << ": encoding " << *encoding << (o.encoding.empty() ? " (detected)" : "") << "\n";
    Tally tally = validateRoster(o, *encoding, err);
    auto fill = [&](store::NewTable& table, Progress& progress, long& written) {
        return appendCsvRows(o, *encoding, table, progress, written, err);
    };
    return finishImport(o, tally, fill, out, err);
}

int checkTable(const std::string& table, std::ostream& out, std::ostream& err) {
    store::RecordStore store;
    if (!applicants::openApplicantTable(store, table)) {
        err << table
            << ": error: not an intact applicant table (missing, foreign, damaged, or other fields)\n";
        return 1;
    }
    Progress progress(err, "checking");
    Problems problems(err, progress);
    DuplicateFinder dups;
    const std::int64_t total = store.recordCount();
    bool readable = store.forEachRecord([&](std::int64_t recno, const store::Record* r) {
        auto report = problems.at(table + ": record " + std::to_string(recno));
        progress.update(total > 0 ? static_cast<double>(recno) / static_cast<double>(total) : 1, recno);
        if (r == nullptr) {
            report(Severity::Error, "its stored values are damaged; lookups skip it");
            return;
        }
        Applicant a{std::get<std::string>((*r)[0]), std::get<std::string>((*r)[1]),
                    store::valueToText((*r)[2]), std::get<std::string>((*r)[3]),
                    std::get<std::string>((*r)[4])};
        checkApplicant(a, report);
        dups.add(a.idNumber, static_cast<long>(recno));
    });
    if (!readable)
        problems.at(table)(Severity::Error, "could not be read to the end");
    reportDuplicates(dups, problems, table + ": record ");
    progress.clear();
    out << table << ": " << total << " records, " << problems.errors << " errors, " << problems.warnings
        << " warnings\n";
    return problems.errors + problems.warnings > 0 ? 1 : 0;
}

int exportTable(const std::string& table, const std::string& encoding, std::FILE* out, std::ostream& err) {
    store::RecordStore store;
    if (!applicants::openApplicantTable(store, table)) {
        err << table << ": error: not an intact applicant table\n";
        return 1;
    }
    auto field = [&](const std::string& gbk, bool last) {
        std::optional<std::string> bytes = encoding == "utf-8" ? text::gbkToUtf8(gbk) : gbk;
        if (!bytes)
            return false;
        csv_fwrite(out, bytes->data(), bytes->size());
        std::fputs(last ? "\r\n" : ",", out);
        return true;
    };
    for (std::size_t c = 0; c < kColumns.size(); ++c)
        field(text::utf8ToGbk(kColumns[c]).value_or(""), c + 1 == kColumns.size());
    bool ok = true;
    bool readable = store.forEachRecord([&](std::int64_t recno, const store::Record* r) {
        if (r == nullptr || !ok) {
            err << table << ": error: record " << recno << " is damaged\n";
            ok = false;
            return;
        }
        std::array<std::string, 5> v = {std::get<std::string>((*r)[0]), std::get<std::string>((*r)[1]),
                                        store::valueToText((*r)[2]), std::get<std::string>((*r)[3]),
                                        std::get<std::string>((*r)[4])};
        for (std::size_t c = 0; c < v.size() && ok; ++c)
            if (!field(v[c], c + 1 == v.size())) {
                err << table << ": error: record " << recno << " holds text that is not GBK; export it with "
                    << "--encoding gbk\n";
                ok = false;
            }
    });
    std::fflush(out);
    return ok && readable && !std::ferror(out) ? 0 : 1;
}

} // namespace roster
