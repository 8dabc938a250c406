#include "intake/roster_rows.h"

#include <algorithm>
#include <optional>
#include <ostream>

#include "i18n/i18n.h"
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

const ReadRecord* RosterRows::nextRecord() {
    if (ahead_.empty()) {
        if (!stream_)
            stream_ = std::make_unique<RecordsAhead>(
                reader_, [encoding = encoding_](const std::string& f) { return fieldToGbk(f, encoding); });
        const ReadRecord* r = stream_->next();
        bytesRead_ = r != nullptr ? r->bytesRead : reader_.bytesRead();
        return r;
    }
    fromAhead_ = ReadRecord{std::move(ahead_.front()), {}, reader_.bytesRead()};
    ahead_.pop_front();
    for (const auto& f : fromAhead_.record.fields)
        fromAhead_.gbk.push_back(fieldToGbk(f, encoding_));
    return &fromAhead_;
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

// Repairs a row and reports what was done and what GBK cannot hold.
RosterRows::Taken RosterRows::takeRow(const ReadRecord& read, Applicant& a, const Report& report) {
    const CsvRecord& r = read.record;
    std::vector<std::string> cells;
    std::vector<bool> notGbk;
    for (const auto& gbk : read.gbk) {
        cells.push_back(gbk.value_or(kNotGbk));
        notGbk.push_back(!gbk);
    }
    RowRepair repair = repairRow(cells, layout_, a, strict_);
    for (std::size_t c = 0; c < kColumns.size() && !repair.skip; ++c)
        if (auto cell = static_cast<std::size_t>(layout_.columns[c]);
            std::find(r.formulaText.begin(), r.formulaText.end(), cell) != r.formulaText.end())
            repair.notes.insert(repair.notes.begin(), formulaTextNote(kColumns[c], cells[cell], strict_));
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
            layout_.columns[c] >= 0 && notGbk[cell]) {
            report(Severity::Error, notGbkMessage(kColumns[c], fieldToUtf8(r.fields[cell], encoding_)));
            ok = false;
        }
    return ok ? Taken::Good : Taken::Bad;
}

bool RosterRows::next(Applicant& a, long& line, bool& ok) {
    while (const ReadRecord* r = nextRecord()) {
        line = r->record.line;
        auto report = problems_.at(name_ + ":" + std::to_string(line));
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
