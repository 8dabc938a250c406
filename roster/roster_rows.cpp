#include "roster/roster_rows.h"

#include <algorithm>
#include <optional>

#include "text/gbk.h"

namespace roster {
namespace {

// A value as it goes into the table: GBK, exactly representable.
std::optional<std::string> fieldToGbk(const std::string& value, const std::string& encoding) {
    if (encoding == "utf-8")
        return text::utf8ToGbk(value);
    return text::fromGbk(value) ? std::optional<std::string>(value) : std::nullopt;
}

std::string fieldToUtf8(const std::string& value, const std::string& encoding) {
    return printable(encoding == "utf-8" ? value : text::gbkToUtf8Lenient(value));
}

} // namespace

RosterRows::RosterRows(std::FILE* in, const std::string& name, const std::string& encoding,
                       Problems& problems)
    : name_(name), encoding_(encoding), reader_(in), problems_(problems) {}

bool RosterRows::nameColumn(const std::string& name, std::size_t position, const Report& report) {
    static constexpr auto kColumns = applicants::columnNames();
    auto known = std::find(kColumns.begin(), kColumns.end(), name);
    auto c = static_cast<std::size_t>(known - kColumns.begin());
    if (known == kColumns.end())
        report(Severity::Error, "unknown column \"" + printable(name) + "\"");
    else if (columns_[c] >= 0)
        report(Severity::Error, "column \"" + name + "\" appears twice");
    else
        columns_[c] = static_cast<int>(position);
    return known != kColumns.end();
}

bool RosterRows::readHeader() {
    CsvRecord header;
    if (!reader_.next(header)) {
        problems_.at(name_)(Severity::Error, reader_.readFailed() ? "cannot be read" : "has no header row");
        return false;
    }
    auto report = problems_.at(name_ + ":" + std::to_string(header.line));
    if (!header.error.empty()) {
        report(Severity::Error, "is not well-formed CSV: " + header.error);
        return false;
    }
    columns_.fill(-1);
    for (std::size_t i = 0; i < header.fields.size(); ++i)
        nameColumn(fieldToUtf8(header.fields[i], encoding_), i, report);
    width_ = header.fields.size();
    for (std::size_t c = 0; c < columns_.size(); ++c)
        if (columns_[c] < 0)
            report(Severity::Error, "no column " + std::string(applicants::kFields[c].name));
    return problems_.errors == 0;
}

const std::optional<std::string>& RosterRows::toGbk(std::size_t column, const std::string& raw) {
    Converted& last = last_[column];
    if (last.raw != raw) {
        last.raw = raw;
        last.gbk = fieldToGbk(raw, encoding_);
    }
    return last.gbk;
}

bool RosterRows::next(Applicant& a, long& line, bool& ok) {
    CsvRecord r;
    if (!reader_.next(r))
        return false;
    line = r.line;
    // Named only when there is something to report: most rows have nothing.
    auto report = [&](Severity s, const std::string& message) {
        problems_.at(name_ + ":" + std::to_string(line))(s, message);
    };
    ok = r.error.empty() && r.fields.size() == width_;
    if (!r.error.empty())
        report(Severity::Error, "is not well-formed CSV: " + r.error);
    else if (!ok)
        report(Severity::Error, "has " + std::to_string(r.fields.size()) + " fields; the header has " +
                                    std::to_string(width_));
    if (!ok)
        return true;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        const applicants::FieldInfo& field = applicants::kFields[c];
        const std::string& raw = r.fields[static_cast<std::size_t>(columns_[c])];
        const auto& gbk = toGbk(c, raw);
        if (!gbk) {
            report(Severity::Error, std::string(field.name) + " \"" + fieldToUtf8(raw, encoding_) +
                                        "\" has characters that GBK cannot hold");
            ok = false;
        }
        textOf(a, field.field) = gbk.value_or(std::string());
    }
    return true;
}

} // namespace roster
