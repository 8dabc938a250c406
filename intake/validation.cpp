#include "intake/validation.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "i18n/i18n.h"
#include "intake/report.h"
#include "text/gb18030.h"

namespace roster {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), isDigit);
}

// C0 controls and DEL, but for the line ends a quoted CSV field may hold.
std::optional<char> controlCharacter(const std::string& value) {
    auto it = std::find_if(value.begin(), value.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && c != '\n' && c != '\r') || b == 0x7F;
    });
    return it == value.end() ? std::nullopt : std::optional<char>(*it);
}

constexpr std::array<std::string Applicant::*, applicants::kFields.size()> kMembers = {
    &Applicant::name, &Applicant::idNumber, &Applicant::score, &Applicant::interview, &Applicant::remark};

void checkControls(const Applicant& a, const FieldReport& report) {
    for (const auto& field : applicants::kFields)
        if (const std::string& value = textOf(a, field.field); auto c = controlCharacter(value))
            report(Severity::Error, field.field,
                   fill(_("{field} \"{value}\" holds the control character {char}, which a lookup never "
                          "shows: remove it"),
                        {{"field", std::string(field.name)},
                         {"value", printableGbk(value)},
                         {"char", printable(std::string(1, *c))}}));
}

// 4.40981E+17, 4.4E17, 4E+17: what a spreadsheet makes of a long number in a number column.
bool looksScientific(std::string_view s) {
    auto e = s.find_first_of("eE");
    if (e == std::string_view::npos || e == 0)
        return false;
    std::string_view mantissa = s.substr(0, e), exponent = s.substr(e + 1);
    if (!exponent.empty() && exponent[0] == '+')
        exponent.remove_prefix(1);
    auto dot = mantissa.find('.');
    bool mantissaOk = dot == std::string_view::npos
                          ? allDigits(mantissa)
                          : allDigits(mantissa.substr(0, dot)) && allDigits(mantissa.substr(dot + 1));
    return mantissaOk && allDigits(exponent);
}

void checkIdNumber(const std::string& id, const Report& report) {
    bool form = id.size() == 18 && allDigits(std::string_view(id).substr(0, 17));
    auto say = [&](Severity s, const char* message) {
        report(s, fill(message, {{"value", printableGbk(id)}}));
    };
    if (looksScientific(id))
        say(Severity::Error,
            _("身份证号码 \"{value}\" is in scientific notation, as a spreadsheet shows long "
              "numbers: format the column as text and export again"));
    else if (form && id.back() == 'x')
        say(Severity::Error, _("身份证号码 \"{value}\" ends in a lower-case x, which a lookup never matches: "
                               "write it as X"));
    else if (!form || !(isDigit(id.back()) || id.back() == 'X'))
        say(Severity::Error, _("身份证号码 \"{value}\" is not 17 digits followed by a digit or X"));
    else if (id.ends_with("000") && !checkCharacterValid(id))
        say(Severity::Error,
            _("身份证号码 \"{value}\" ends in 000 and its check character is wrong: a spreadsheet kept it to "
              "15 digits and the rest is lost. Format the column as text, then enter the number again "
              "from the original"));
    else if (!checkCharacterValid(id))
        say(Severity::Warning, _("身份证号码 \"{value}\" has a wrong check character (ISO 7064 MOD 11-2)"));
}

} // namespace

bool FlagWords::parse(const std::vector<std::string>& mappings, std::string& bad) {
    for (const auto& mapping : mappings) {
        auto eq = mapping.find('=');
        std::string flag = eq == std::string::npos ? "" : mapping.substr(0, eq);
        if (flag != "是" && flag != "否") {
            bad = mapping;
            return false;
        }
        std::string words = mapping.substr(eq + 1);
        for (std::size_t at = 0; at <= words.size();) {
            std::size_t end = std::min(words.find(',', at), words.size());
            auto word = text::utf8ToGbk(words.substr(at, end - at));
            if (!word || word->empty()) {
                bad = mapping;
                return false;
            }
            mapped_.push_back({*word, *text::utf8ToGbk(flag), 0});
            at = end + 1;
        }
    }
    return true;
}

bool FlagWords::map(std::string& interview) {
    for (auto& w : mapped_)
        if (w.gbk == interview) {
            interview = w.flag;
            ++w.count;
            return true;
        }
    return false;
}

void FlagWords::refuse(const std::string& interview, const std::string& place) {
    auto it =
        std::find_if(refused_.begin(), refused_.end(), [&](const Refused& r) { return r.gbk == interview; });
    if (it == refused_.end())
        it = refused_.insert(refused_.end(), {interview, 0, {}, {}});
    // A flag that is also told for what it holds (a control character) is still one row.
    if (it->count > 0 && it->last == place)
        return;
    it->last = place;
    if (it->places.size() < ZeroEndings::kShown)
        it->places.push_back(place);
    ++it->count;
}

void FlagWords::report(const std::function<void(const std::string&, const std::string&)>& error) const {
    for (const auto& r : refused_) {
        std::string places;
        for (const auto& p : r.places)
            places += (places.empty() ? "" : ", ") + p;
        if (r.count > static_cast<long>(r.places.size()))
            places += _(", …");
        std::string word = printableGbk(r.gbk);
        error(word,
              fill(n_("是否进面试 \"{value}\" ({count} row: {places}) is neither 是 nor 否: write 是 or 否, "
                      "or say which it means with --flag-words 是={value} (or 否={value})",
                      "是否进面试 \"{value}\" ({count} rows: {places}) is neither 是 nor 否: write 是 or "
                      "否, or say which it means with --flag-words 是={value} (or 否={value})",
                      static_cast<unsigned long>(r.count)),
                   {{"value", word}, {"count", std::to_string(r.count)}, {"places", places}}));
    }
}

std::string FlagWords::mappingUsed() const {
    std::string list;
    for (const auto& w : mapped_)
        list += (list.empty() ? "" : _(", ")) +
                fill(_("{word} -> {flag} ({count})"), {{"word", printableGbk(w.gbk)},
                                                       {"flag", printableGbk(w.flag)},
                                                       {"count", std::to_string(w.count)}});
    return list.empty() ? list : fill(_("--flag-words read: {list}"), {{"list", list}});
}

std::vector<FlagWords::Count> FlagWords::counts() const {
    std::vector<Count> all;
    for (const auto& w : mapped_)
        if (w.count > 0)
            all.push_back({printableGbk(w.gbk), printableGbk(w.flag), w.count});
    for (const auto& r : refused_)
        all.push_back({printableGbk(r.gbk), "", r.count});
    return all;
}

bool idNumberDamaged(const std::string& id) {
    bool damaged = false;
    checkIdNumber(id, [&](Severity s, const std::string&) { damaged = damaged || s == Severity::Error; });
    return damaged;
}

void ZeroEndings::add(const std::string& id, long place) {
    if (!id.ends_with("000") || idNumberDamaged(id))
        return;
    if (first_.size() < kShown)
        first_.push_back(place);
    ++count_;
}

bool ZeroEndings::tooMany(long rows) const {
    return count_ > 3 + rows * 3 / 1000;
}

std::string ZeroEndings::message(const std::function<std::string(long)>& rowName) const {
    std::string rows;
    for (long place : first_)
        rows += (rows.empty() ? "" : ", ") + rowName(place);
    if (count_ > static_cast<long>(first_.size()))
        rows += _(", …");
    return fill(
        _("{count} identity numbers end in 000 (rows {rows}), far more than real numbers do (about one "
          "in a thousand): a spreadsheet kept the column to 15 digits and the last digits are lost. "
          "Format the column as text, then enter the numbers again from the original"),
        {{"count", std::to_string(count_)}, {"rows", rows}});
}

std::string& textOf(Applicant& a, applicants::Field f) {
    return a.*kMembers[static_cast<std::size_t>(f)];
}

const std::string& textOf(const Applicant& a, applicants::Field f) {
    return a.*kMembers[static_cast<std::size_t>(f)];
}

Applicant textsOf(const applicants::Applicant& stored) {
    auto texts = applicants::fieldTexts(stored);
    Applicant a;
    for (std::size_t i = 0; i < texts.size(); ++i)
        textOf(a, applicants::kFields[i].field) = std::move(texts[i]);
    return a;
}

std::optional<double> scoreOf(std::string_view text) {
    auto point = text.find('.');
    std::string_view whole = text.substr(0, point);
    bool fractionOk = point == std::string_view::npos ||
                      (allDigits(text.substr(point + 1)) && text.size() - point - 1 <= 2);
    if (!allDigits(whole) || whole.size() > 9 || !fractionOk)
        return std::nullopt;
    double value = 0; // from_chars, unlike stod, reads the point whatever the locale says
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? std::optional(value) : std::nullopt;
}

bool checkCharacterValid(std::string_view id) {
    static constexpr int kWeights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    if (id.size() != 18)
        return false;
    int sum = 0;
    for (std::size_t i = 0; i < 17; ++i)
        sum += (id[i] - '0') * kWeights[i];
    return "10X98765432"[sum % 11] == id[17];
}

void checkApplicant(const Applicant& a, const Report& report) {
    checkFields(a, [&](Severity s, applicants::Field, const std::string& message) { report(s, message); });
}

void checkFields(const Applicant& a, const FieldReport& fieldReport) {
    static const std::string yes = text::utf8ToGbk("是").value_or(""),
                             no = text::utf8ToGbk("否").value_or("");
    auto about = [&](applicants::Field f) {
        return Report(
            [&fieldReport, f](Severity s, const std::string& message) { fieldReport(s, f, message); });
    };
    checkControls(a, fieldReport);
    if (a.name.empty())
        about(applicants::Field::Name)(Severity::Error, _("姓名 is empty"));
    checkIdNumber(a.idNumber, about(applicants::Field::IdNumber));
    const Report report = about(applicants::Field::Score);
    if (a.score.empty())
        report(Severity::Error, _("笔试成绩 is empty: write the score, or 0 for an applicant who was absent "
                                  "(with 缺考 in 其他事项)"));
    else if (!scoreOf(a.score))
        report(Severity::Error, fill(_("笔试成绩 \"{value}\" is not a score such as 78 or 78.5 (digits, at "
                                       "most two after the point)"),
                                     {{"value", printableGbk(a.score)}}));
    if (a.interview != yes && a.interview != no)
        about(applicants::Field::Interview)(
            Severity::Error,
            fill(_("是否进面试 \"{value}\" is neither 是 nor 否"), {{"value", printableGbk(a.interview)}}));
}

std::string notGbkMessage(const char* field, const std::string& utf8Value) {
    auto c = text::firstCharacterNotInGb18030(utf8Value);
    if (!c)
        return fill(_("{field} \"{value}\" has characters that the table cannot hold"),
                    {{"field", field}, {"value", printable(utf8Value)}});
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c->codePoint));
    return fill(_("{field} \"{value}\" has \"{char}\" ({code}), which is no character the table can hold "
                  "(a control or invisible character, a private-use code, a non-character or half of a "
                  "surrogate pair): write it another way"),
                {{"field", field}, {"value", printable(utf8Value)}, {"char", c->utf8}, {"code", code}});
}

} // namespace roster
