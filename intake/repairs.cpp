#include "intake/repairs.h"

#include <algorithm>
#include <string_view>

#include "i18n/i18n.h"
#include "intake/report.h"
#include "text/gbk.h"
#include "text/text_services.h"

namespace roster {
namespace {

constexpr std::array<const char*, 5> kFields = {"姓名", "身份证号码", "笔试成绩", "是否进面试", "其他事项"};

// The words offices head their columns with, and the field each stands for.
struct HeaderWord {
    const char* word;
    int field;
};
constexpr HeaderWord kHeaderWords[] = {
    {"考生姓名", 0},     {"身份证号", 1},   {"身份证", 1},   {"证件号码", 1}, {"公民身份号码", 1},
    {"身份证件号码", 1}, {"身份证件号", 1}, {"成绩", 2},     {"笔试", 2},     {"笔试总成绩", 2},
    {"笔试分数", 2},     {"笔试得分", 2},   {"面试", 3},     {"是否面试", 3}, {"是否进入面试", 3},
    {"是否入围面试", 3}, {"进入面试", 3},   {"入围面试", 3}, {"备注", 4},     {"说明", 4},
};

// The code points of a UTF-8 text.
std::vector<std::string> characters(const std::string& utf8Text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < utf8Text.size();) {
        auto b = static_cast<unsigned char>(utf8Text[i]);
        std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        out.push_back(utf8Text.substr(i, n));
        i += n;
    }
    return out;
}

// How many characters of a column's name (UTF-8) stand in the field's name or one of its words.
std::size_t likeness(const std::string& column, std::size_t field, const char* fieldName) {
    std::string words = fieldName;
    for (const auto& w : kHeaderWords)
        if (w.field == static_cast<int>(field))
            words += w.word;
    std::size_t n = 0;
    for (const auto& c : characters(column))
        n += words.find(c) != std::string::npos ? 1 : 0;
    return n;
}

std::string gbkOf(const char* utf8) {
    return text::utf8ToGbk(utf8).value_or("");
}

bool blank(const std::string& cell) {
    return text::trimBlanks(cell).empty();
}

// The first value of a row that offices write below the applicants: totals, averages, notes.
std::optional<std::string> totalOrNote(const std::vector<std::string>& cells) {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> w;
        for (const char* word :
             {"合计", "总计", "小计", "平均", "注：", "注:", "说明：", "说明:", "备注：", "备注:"})
            w.push_back(text::utf8ToGbk(word).value_or(""));
        return w;
    }();
    auto first = std::find_if(cells.begin(), cells.end(), [](const std::string& c) { return !blank(c); });
    if (first == cells.end())
        return std::nullopt;
    std::string value = text::trimBlanks(*first);
    bool matches =
        std::any_of(words.begin(), words.end(), [&](const std::string& w) { return value.starts_with(w); });
    return matches ? std::optional(printableGbk(value)) : std::nullopt;
}

Note note(RepairKind kind, bool strict, const std::string& repaired, const std::string& toChange,
          long count = 1) {
    return strict ? Note{Severity::Error, kind, toChange, count}
                  : Note{Severity::Repaired, kind, repaired, count};
}

Note error(const std::string& message) {
    return Note{Severity::Error, std::nullopt, message};
}

std::string quotedList(const std::vector<std::string>& names) {
    std::string list;
    for (const auto& n : names)
        // TRANSLATORS: separates the items of a list (column names, or the repairs of a summary).
        list += (list.empty() ? "" : _(", ")) + fill(_("\"{name}\""), {{"name", n}});
    return list;
}

// The field a header cell holds: the one the clerk chose it for, else the one it names.
int fieldOfHeader(const std::string& cell, const std::vector<ColumnChoice>& chosen) {
    std::string word = text::trimBlanks(cell);
    for (const auto& c : chosen)
        if (c.header == word)
            return static_cast<int>(c.field);
    return fieldOfHeaderWord(word);
}

bool isChosen(const std::string& word, const std::vector<ColumnChoice>& chosen) {
    return std::any_of(chosen.begin(), chosen.end(), [&](const ColumnChoice& c) { return c.header == word; });
}

std::size_t knownCells(const std::vector<std::string>& row, const std::vector<ColumnChoice>& chosen = {}) {
    return static_cast<std::size_t>(std::count_if(
        row.begin(), row.end(), [&](const std::string& c) { return fieldOfHeader(c, chosen) >= 0; }));
}

std::size_t headerRowOf(const Rows& rows, const std::vector<ColumnChoice>& chosen = {}) {
    std::size_t limit = std::min(rows.size(), kHeaderSearchRows);
    for (std::size_t r = 0; r < limit; ++r)
        if (knownCells(rows[r], chosen) >= 2)
            return r;
    return 0;
}

Note titleRowsNote(const Rows& rows, std::size_t count, bool strict) {
    std::string title;
    for (std::size_t r = 0; r < count && title.empty(); ++r)
        for (const auto& c : rows[r])
            if (title.empty() && !blank(c))
                title = printableGbk(text::trimBlanks(c));
    auto n = static_cast<unsigned long>(count);
    std::initializer_list<Fill> values = {{"count", std::to_string(count)}, {"title", title}};
    return note(
        RepairKind::TitleRows, strict,
        fill(n_("the row above the header was skipped (\"{title}\")",
                "the {count} rows above the header were skipped (the first: \"{title}\")", n),
             values),
        fill(n_("the row above the header (\"{title}\") is not part of the table: delete it",
                "the {count} rows above the header (the first: \"{title}\") are not part of the table: "
                "delete them",
                n),
             values),
        static_cast<long>(count));
}

// Takes one header cell into the layout, or into the list of columns to ignore.
void placeColumn(Layout& layout, const std::vector<std::string>& header, std::size_t index,
                 std::vector<std::string>& ignored, long& unnamed, bool strict,
                 const std::vector<ColumnChoice>& chosen) {
    std::string word = text::trimBlanks(header[index]);
    int field = fieldOfHeader(word, chosen);
    if (field < 0) {
        if (word.empty())
            ++unnamed;
        else
            ignored.push_back(printableGbk(word));
        return;
    }
    auto& column = layout.columns[static_cast<std::size_t>(field)];
    if (column >= 0) {
        layout.notes.push_back(
            error(fill(_("columns \"{first}\" and \"{second}\" both give {field}: keep one"),
                       {{"first", printableGbk(text::trimBlanks(header[static_cast<std::size_t>(column)]))},
                        {"second", printableGbk(word)},
                        {"field", kFields[static_cast<std::size_t>(field)]}})));
        return;
    }
    column = static_cast<int>(index);
    // A column the clerk chose is no repair: the front end that asked for it says so.
    if (word != gbkOf(kFields[static_cast<std::size_t>(field)]) && !isChosen(word, chosen)) {
        std::initializer_list<Fill> values = {{"word", printableGbk(word)},
                                              {"field", kFields[static_cast<std::size_t>(field)]}};
        layout.notes.push_back(
            note(RepairKind::HeaderWord, strict, fill(_("column \"{word}\" was read as {field}"), values),
                 fill(_("column \"{word}\" is not a field name: name it {field}"), values)));
    }
}

Note extraColumnsNote(const std::vector<std::string>& ignored, long unnamed, bool strict) {
    auto count = static_cast<long>(ignored.size()) + unnamed;
    std::string names = quotedList(ignored);
    if (unnamed > 0)
        names += (names.empty() ? "" : _(", ")) +
                 fill(n_("{count} column without a name", "{count} columns without a name",
                         static_cast<unsigned long>(unnamed)),
                      {{"count", std::to_string(unnamed)}});
    std::initializer_list<Fill> values = {{"names", names}};
    return note(RepairKind::ExtraColumns, strict,
                fill(_("columns that are not in the table were ignored: {names}"), values),
                fill(_("columns that are not in the table: {names}; delete them"), values), count);
}

// A field the header lacks: the remarks may be left empty (noted); any other field is an error
// that names the ignored columns most like it, one of which is likely the field under another name.
Note missingColumn(std::size_t field, const std::vector<std::string>& ignored, bool strict) {
    if (field == kRemarkField)
        return note(
            RepairKind::NoRemarks, strict,
            fill(_("no column {field}: every applicant's {field} is left empty"),
                 {{"field", kFields[field]}}),
            fill(_("no column {field}: add it, even if it stays empty"), {{"field", kFields[field]}}));
    std::size_t best = 0;
    for (const auto& c : ignored)
        best = std::max(best, likeness(c, field, kFields[field]));
    std::vector<std::string> closest;
    for (const auto& c : ignored)
        if (best > 0 && likeness(c, field, kFields[field]) == best && closest.size() < 3)
            closest.push_back(c);
    if (closest.empty())
        return error(fill(_("no column {field}"), {{"field", kFields[field]}}));
    return error(fill(_("no column {field}; of the columns ignored, {names} look closest: name the right one "
                        "{field}"),
                      {{"field", kFields[field]}, {"names", quotedList(closest)}}));
}

} // namespace

bool Layout::complete() const {
    for (std::size_t f = 0; f < columns.size(); ++f)
        if (columns[f] < 0 && f != kRemarkField)
            return false;
    return true;
}

int fieldOfHeaderWord(const std::string& cell) {
    static const auto names = [] {
        std::vector<std::pair<std::string, int>> all;
        for (std::size_t f = 0; f < kFields.size(); ++f)
            all.emplace_back(gbkOf(kFields[f]), static_cast<int>(f));
        for (const auto& w : kHeaderWords)
            all.emplace_back(gbkOf(w.word), w.field);
        return all;
    }();
    std::string word = text::trimBlanks(cell);
    for (const auto& [name, field] : names)
        if (name == word)
            return field;
    return -1;
}

std::string acceptedHeaderWords() {
    std::string text;
    for (std::size_t f = 0; f < kFields.size(); ++f) {
        std::string words;
        for (const auto& w : kHeaderWords)
            if (static_cast<std::size_t>(w.field) == f)
                words += (words.empty() ? "" : ", ") + std::string(w.word);
        if (!words.empty())
            text += (text.empty() ? "" : "; ") + words + " -> " + kFields[f];
    }
    return text;
}

bool hasHeaderRow(const Rows& rows) {
    return !rows.empty() && knownCells(rows[headerRowOf(rows)]) >= 2;
}

bool parseColumnChoices(const std::vector<std::string>& given, std::vector<ColumnChoice>& chosen,
                        std::string& bad) {
    for (const auto& choice : given) {
        auto eq = choice.find('=');
        auto field = std::find_if(kFields.begin(), kFields.end(), [&](const char* f) {
            return eq != std::string::npos && choice.substr(0, eq) == f;
        });
        auto header = eq == std::string::npos ? std::nullopt : text::utf8ToGbk(choice.substr(eq + 1));
        if (field == kFields.end() || !header || text::trimBlanks(*header).empty()) {
            bad = choice;
            return false;
        }
        chosen.push_back({static_cast<std::size_t>(field - kFields.begin()), text::trimBlanks(*header)});
    }
    return true;
}

std::string notAColumnChoice(const std::string& bad) {
    std::string fields;
    for (const char* f : kFields)
        fields += (fields.empty() ? "" : _(", ")) + std::string(f);
    return fill(_("\"{choice}\" is not FIELD=HEADER with one of the fields {fields}"),
                {{"choice", bad}, {"fields", fields}});
}

Layout findHeader(const Rows& rows, bool strict, const std::vector<ColumnChoice>& chosen) {
    Layout layout;
    if (rows.empty())
        return layout;
    layout.headerRow = headerRowOf(rows, chosen);
    const auto& header = rows[layout.headerRow];
    layout.width = header.size();
    for (const auto& cell : header)
        layout.header.push_back(text::trimBlanks(cell));
    if (layout.headerRow > 0)
        layout.notes.push_back(titleRowsNote(rows, layout.headerRow, strict));
    std::vector<std::string> ignored;
    long unnamed = 0;
    for (std::size_t i = 0; i < header.size(); ++i)
        placeColumn(layout, header, i, ignored, unnamed, strict, chosen);
    if (!ignored.empty() || unnamed > 0)
        layout.notes.push_back(extraColumnsNote(ignored, unnamed, strict));
    for (std::size_t f = 0; f < kFields.size(); ++f)
        if (layout.columns[f] < 0)
            layout.notes.push_back(missingColumn(f, ignored, strict));
    return layout;
}

namespace {

bool endsInLowerX(const std::string& id) {
    return id.size() == 18 && id.back() == 'x' &&
           std::all_of(id.begin(), id.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
}

void trimField(std::string& value, const char* field, std::vector<Note>& notes, bool strict) {
    std::string trimmed = text::trimBlanks(value);
    if (trimmed.size() == value.size())
        return;
    value = trimmed;
    std::initializer_list<Fill> values = {{"field", field}, {"value", printableGbk(value)}};
    notes.push_back(
        note(RepairKind::Blanks, strict,
             fill(_("blanks (spaces, full-width spaces or tabs) around {field} \"{value}\" were "
                    "removed"),
                  values),
             fill(_("{field} \"{value}\" has blanks (spaces, full-width spaces or tabs) around it: "
                    "remove them"),
                  values)));
}

bool isIdentityNumber(std::string_view v) {
    auto digits = [](std::string_view d) {
        return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return (v.size() == 15 && digits(v)) || (v.size() == 18 && digits(v.substr(0, 17)) &&
                                             (digits(v.substr(17)) || v[17] == 'X' || v[17] == 'x'));
}

// Digits, the last of which may be an X: what a spreadsheet would turn into a number, however
// many there are (a number of the wrong length is then refused by the checks as any other).
bool numberLike(std::string_view v) {
    return !v.empty() && std::all_of(v.begin(), v.end() - 1, [](char c) { return c >= '0' && c <= '9'; }) &&
           ((v.back() >= '0' && v.back() <= '9') || v.back() == 'X' || v.back() == 'x');
}

// A leading apostrophe is a spreadsheet's mark for "this is text", which it never shows: before
// something it would compute (= + - @) or turn into a number (an identity number, and in the
// identity number's own column any digits). Always a note, also when strict: export -o writes
// it, so that its CSV imports as the same table.
void removeTextMark(std::string& value, const char* field, bool idField, std::vector<Note>& notes) {
    std::string_view rest = std::string_view(value).substr(value.empty() ? 0 : 1);
    bool marked = !value.empty() && value.front() == '\'' && !rest.empty() &&
                  (std::string_view("=+-@").find(rest.front()) != std::string_view::npos ||
                   isIdentityNumber(rest) || (idField && numberLike(rest)));
    if (!marked)
        return;
    value.erase(0, 1);
    notes.push_back(note(RepairKind::TextMark, false,
                         fill(_("the apostrophe before {field} \"{value}\", a spreadsheet's mark for text, "
                                "was removed"),
                              {{"field", field}, {"value", printableGbk(value)}}),
                         ""));
}

// 缺考, 弃考 or 缺席 written as the score: the score is 0 and the word goes into an empty remark
// (or one that says 无); a remark that says something else is not overwritten.
void repairAbsence(Applicant& a, std::vector<Note>& notes, bool strict) {
    static const std::vector<std::string> words = {gbkOf("缺考"), gbkOf("弃考"), gbkOf("缺席")};
    if (std::find(words.begin(), words.end(), a.score) == words.end())
        return;
    std::initializer_list<Fill> values = {{"word", printableGbk(a.score)},
                                          {"remark", printableGbk(a.remark)}};
    if (!a.remark.empty() && a.remark != gbkOf("无") && a.remark != a.score) {
        notes.push_back(
            error(fill(_("笔试成绩 is \"{word}\" while 其他事项 says \"{remark}\": write the score, or 0 "
                         "for an applicant who was absent (with 缺考 in 其他事项)"),
                       values)));
        a.score = "0"; // the error says it all; the score is not reported again as no number
        return;
    }
    notes.push_back(
        note(RepairKind::AbsentScore, strict,
             fill(_("笔试成绩 \"{word}\" was made 0, with \"{word}\" in 其他事项"), values),
             fill(_("笔试成绩 is \"{word}\": write the score, or 0 for an applicant who was absent "
                    "(with 缺考 in 其他事项)"),
                  values)));
    a.remark = a.score;
    a.score = "0";
}

} // namespace

Note formulaTextNote(const char* field, const std::string& value, bool strict) {
    std::initializer_list<Fill> values = {{"field", field}, {"value", printableGbk(value)}};
    return note(RepairKind::FormulaText, strict,
                fill(_("{field} was written =\"{value}\" (a spreadsheet's way to keep it as text) and was "
                       "read as \"{value}\""),
                     values),
                fill(_("{field} is written =\"{value}\" (a spreadsheet's way to keep it as text): write the "
                       "value itself, without = and quotes"),
                     values));
}

RowRepair repairRow(const std::vector<std::string>& cells, const Layout& layout, Applicant& out,
                    bool strict) {
    RowRepair result;
    std::array<std::string*, 5> fields = {&out.name, &out.idNumber, &out.score, &out.interview, &out.remark};
    for (std::size_t f = 0; f < fields.size(); ++f) {
        auto c = static_cast<std::size_t>(layout.columns[f]);
        *fields[f] = layout.columns[f] >= 0 && c < cells.size() ? cells[c] : std::string();
    }
    bool rowBlank = std::all_of(cells.begin(), cells.end(), blank);
    bool fieldsBlank =
        std::all_of(fields.begin(), fields.end(), [](const std::string* v) { return blank(*v); });
    if (rowBlank || fieldsBlank) {
        result.skip = true;
        result.notes.push_back(
            rowBlank
                ? note(RepairKind::EmptyRow, strict, _("the row is empty and was skipped"),
                       _("the row is empty: delete it"))
                : note(RepairKind::EmptyRow, strict,
                       _("the row has no values in the table's columns, only in ignored ones, and was "
                         "skipped"),
                       _("the row has no values in the table's columns, only in ignored ones: delete it")));
        return result;
    }
    if (auto total = totalOrNote(cells); total && blank(out.idNumber)) {
        result.skip = true;
        std::initializer_list<Fill> values = {{"text", *total}};
        result.notes.push_back(note(
            RepairKind::TotalOrNote, strict,
            fill(_("the row \"{text}\" is a total or a note, not an applicant, and was skipped"), values),
            fill(_("the row \"{text}\" is a total or a note, not an applicant: delete it"), values)));
        return result;
    }
    for (std::size_t f = 0; f < fields.size(); ++f) {
        trimField(*fields[f], kFields[f], result.notes, strict);
        removeTextMark(*fields[f], kFields[f], f == 1, result.notes);
    }
    repairAbsence(out, result.notes, strict);
    if (endsInLowerX(out.idNumber)) {
        out.idNumber.back() = 'X';
        std::initializer_list<Fill> values = {{"value", out.idNumber}};
        result.notes.push_back(
            note(RepairKind::LowerCaseX, strict,
                 fill(_("身份证号码 \"{value}\": the final lower-case x was made X"), values),
                 fill(_("身份证号码 \"{value}\" ends in a lower-case x, which a lookup never matches: write "
                        "it as X"),
                      {{"value", out.idNumber.substr(0, 17) + "x"}})));
    }
    return result;
}

void RepairTally::add(const Note& n) {
    if (n.kind)
        counts_[static_cast<std::size_t>(*n.kind)] += n.count;
}

void RepairTally::add(const RepairTally& other) {
    for (std::size_t k = 0; k < kRepairKinds; ++k)
        counts_[k] += other.counts_[k];
}

long RepairTally::total() const {
    long sum = 0;
    for (long c : counts_)
        sum += c;
    return sum;
}

namespace {

const char* phrase(RepairKind kind, unsigned long n) {
    switch (kind) {
    case RepairKind::TitleRows:
        return n_("{count} row above the header skipped", "{count} rows above the header skipped", n);
    case RepairKind::HeaderWord:
        return n_("{count} column name read as a field name", "{count} column names read as field names", n);
    case RepairKind::ExtraColumns:
        return n_("{count} column ignored", "{count} columns ignored", n);
    case RepairKind::Blanks:
        return n_("{count} value trimmed of blanks", "{count} values trimmed of blanks", n);
    case RepairKind::LowerCaseX:
        return n_("{count} identity number's final x made X", "{count} identity numbers' final x made X", n);
    case RepairKind::EmptyRow:
        return n_("{count} empty row skipped", "{count} empty rows skipped", n);
    case RepairKind::TextMark:
        return n_("{count} text mark (apostrophe) removed", "{count} text marks (apostrophes) removed", n);
    case RepairKind::FormulaText:
        return n_("{count} value written =\"...\" read as its text",
                  "{count} values written =\"...\" read as their text", n);
    case RepairKind::NoRemarks:
        return n_("{count} sheet without remarks (其他事项 left empty)",
                  "{count} sheets without remarks (其他事项 left empty)", n);
    case RepairKind::AbsentScore:
        return n_("{count} absence in the score made 0", "{count} absences in the score made 0", n);
    case RepairKind::TotalOrNote:
        return n_("{count} row of totals or notes skipped", "{count} rows of totals or notes skipped", n);
    }
    return "";
}

} // namespace

std::string RepairTally::summary() const {
    std::string list;
    for (std::size_t k = 0; k < kRepairKinds; ++k)
        if (long n = counts_[k]; n > 0)
            list += (list.empty() ? "" : _(", ")) +
                    fill(phrase(static_cast<RepairKind>(k), static_cast<unsigned long>(n)),
                         {{"count", std::to_string(n)}});
    return list.empty() ? list : fill(_("repaired: {list}"), {{"list", list}});
}

} // namespace roster
