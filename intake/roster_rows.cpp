#include "intake/roster_rows.h"

#include <algorithm>
#include <optional>
#include <ostream>

#include "i18n/i18n.h"
#include "store/platform.h"
#include "text/gb18030.h"
#include "text/gbk.h"

namespace roster {
namespace {

// A value as it goes into the table, exactly representable: from Unicode as GB 18030, from a
// GBK file as its own bytes.
std::optional<std::string> fieldToGbk(const std::string& value, const std::string& encoding) {
    if (encoding == "utf-8")
        return text::utf8ToGb18030(value);
    return text::fromGbk(value) ? std::optional<std::string>(value) : std::nullopt;
}

std::string fieldToUtf8(const std::string& value, const std::string& encoding) {
    return encoding == "utf-8" ? value : text::gbkToUtf8Lenient(value);
}

// A cell that GBK cannot hold stands as a mark while the header is found and the row is
// repaired, so that it counts as a value; its field is reported afterwards.
constexpr const char* kNotGbk = "?";

std::string notWellFormed(const CsvRecord& r) {
    return fill(_("is not well-formed CSV: {reason}"), {{"reason", r.error}});
}

// Threads that convert and repair rows besides the one that reads them, the one that checks
// them and the one that writes the table: none on fewer than four cores, where the three are
// as many as the cores can run.
unsigned repairHelpers() {
    unsigned cores = store::platform::usableCores();
    return cores < 4 ? 0 : std::min(cores - 3, 4U);
}

} // namespace

std::optional<std::string> rosterEncoding(RosterFile& file, const ImportOptions& o, intake::ProblemSink& sink,
                                          std::string& why) {
    bool detect = o.encoding.empty() || !file.transcodedFrom().empty();
    auto encoding = file.error().empty() && detect ? file.detectEncoding() : std::optional(o.encoding);
    if (!file.error().empty() || !encoding) {
        why = file.error();
        return std::nullopt;
    }
    std::string shown = file.transcodedFrom().empty() ? *encoding : file.transcodedFrom();
    std::string line =
        o.roster + ": " +
        fill(detect ? _("encoding {encoding} (detected)") : _("encoding {encoding}"), {{"encoding", shown}});
    if (!file.transcodedFrom().empty())
        line += _(", Unicode text");
    if (file.delimiter() == '\t')
        line += _(", tab-separated");
    sink.notice(line + "\n");
    return encoding;
}

RosterRows::RosterRows(RosterFile& file, const std::string& name, const std::string& encoding,
                       Problems& problems, bool strict, std::vector<ColumnChoice> chosen)
    : name_(name), encoding_(encoding), reader_(file.rewound(), file.delimiter()), problems_(problems),
      strict_(strict), chosen_(std::move(chosen)) {
    file.rewound();
}

ReadRecord* RosterRows::nextRecord() {
    if (ahead_.empty()) {
        if (!stream_)
            stream_ = std::make_unique<RecordsAhead>(
                reader_, [encoding = encoding_](const std::string& f) { return fieldToGbk(f, encoding); },
                [this](ReadRecord& r) { repair(r); }, repairHelpers());
        ReadRecord* r = stream_->next();
        bytesRead_ = r != nullptr ? r->bytesRead : reader_.bytesRead();
        return r;
    }
    fromAhead_ = ReadRecord{std::move(ahead_.front()), {}, reader_.bytesRead(), {}, {}};
    ahead_.pop_front();
    for (const auto& f : fromAhead_.record.fields)
        fromAhead_.gbk.push_back(fieldToGbk(f, encoding_));
    repair(fromAhead_);
    return &fromAhead_;
}

// On any thread that reads ahead: it reads only what the header fixed, and reports nothing.
void RosterRows::repair(ReadRecord& read) const {
    if (!read.record.error.empty())
        return;
    std::vector<std::string> cells;
    cells.reserve(read.gbk.size());
    for (auto& gbk : read.gbk)
        cells.push_back(gbk ? std::move(*gbk) : std::string(kNotGbk)); // gbk stays set: only whether is read
    RowRepair& repair = read.repair;
    repair = repairRow(cells, layout_, read.applicant, strict_);
    for (std::size_t c = 0; c < kColumns.size() && !repair.skip; ++c)
        if (auto cell = static_cast<std::size_t>(layout_.columns[c]);
            std::find(read.record.formulaText.begin(), read.record.formulaText.end(), cell) !=
            read.record.formulaText.end())
            repair.notes.insert(repair.notes.begin(), formulaTextNote(kColumns[c], cells[cell], strict_));
}

void RosterRows::reportNotes(const std::vector<Note>& notes, const Report& report) {
    for (const auto& n : notes) {
        report(n.severity, n.message);
        if (n.severity == Severity::Repaired)
            repairs_.add(n); // under --strict a repair is an error, and not counted as made
    }
}

bool RosterRows::readHeader() {
    std::vector<CsvRecord> top;
    for (CsvRecord r; top.size() < kHeaderSearchRows && reader_.next(r); r = CsvRecord())
        top.push_back(std::move(r));
    if (top.empty()) {
        problems_.at(name_, intake::Rule::Header)(
            Severity::Error, reader_.readFailed() ? _("cannot be read") : _("has no header row"));
        return false;
    }
    Rows cells;
    for (const auto& r : top) {
        cells.emplace_back();
        for (const auto& f : r.fields)
            cells.back().push_back(fieldToGbk(f, encoding_).value_or(kNotGbk));
    }
    layout_ = findHeader(cells, strict_, chosen_);
    const CsvRecord& header = top[layout_.headerRow];
    auto report = problems_.at(name_ + ":" + std::to_string(header.line), intake::Rule::Header);
    if (!header.error.empty()) {
        report(Severity::Error, notWellFormed(header));
        return false;
    }
    auto titleReport = problems_.at(name_ + ":" + std::to_string(top.front().line), intake::Rule::Header);
    for (const auto& n : layout_.notes)
        reportNotes({n}, n.kind == RepairKind::TitleRows ? titleReport : report);
    ahead_.assign(std::make_move_iterator(top.begin() + static_cast<long>(layout_.headerRow) + 1),
                  std::make_move_iterator(top.end()));
    return layout_.complete();
}

// Reports what the repair of a row did and what GBK cannot hold.
RosterRows::Taken RosterRows::takeRow(ReadRecord& read, Applicant& a, const Report& report) {
    const CsvRecord& r = read.record;
    const RowRepair& repair = read.repair;
    a = std::move(read.applicant);
    if (!repair.skip && r.fields.size() != layout_.width) {
        report(Severity::Error,
               fill(_("has {count} fields; the header has {width}"),
                    {{"count", std::to_string(r.fields.size())}, {"width", std::to_string(layout_.width)}}));
        return Taken::Bad;
    }
    reportNotes(repair.notes, report);
    if (repair.skip)
        return Taken::Skipped;
    bool ok = true;
    for (std::size_t c = 0; c < kColumns.size(); ++c)
        if (auto cell = static_cast<std::size_t>(layout_.columns[c]);
            layout_.columns[c] >= 0 && !read.gbk[cell]) {
            report(Severity::Error, notGbkMessage(kColumns[c], fieldToUtf8(r.fields[cell], encoding_)));
            ok = false;
        }
    return ok ? Taken::Good : Taken::Bad;
}

bool RosterRows::next(Applicant& a, long& line, bool& ok) {
    while (ReadRecord* r = nextRecord()) {
        line = r->record.line;
        // The place named only for a row that has something to say.
        const Report report = [this, at = line](Severity s, const std::string& message) {
            problems_.at(name_ + ":" + std::to_string(at))(s, message);
        };
        if (!r->record.error.empty()) {
            report(Severity::Error, notWellFormed(r->record));
            ok = false;
            return true;
        }
        Taken taken = takeRow(*r, a, report);
        ok = taken == Taken::Good;
        if (taken != Taken::Skipped)
            return true;
    }
    return false;
}

} // namespace roster
