#include "applicants/applicant.h"

#include <algorithm>

namespace applicants {
namespace {

// The members that hold each field's text; the score alone is a number.
constexpr std::array<std::string Applicant::*, kFields.size()> kTextMembers = {
    &Applicant::name, &Applicant::idNumber, nullptr, &Applicant::interview, &Applicant::remark};

std::string Applicant::*textMember(Field f) {
    return kTextMembers[static_cast<std::size_t>(f)];
}

store::FieldValue valueOf(const Applicant& a, Field f) {
    if (f == Field::Score)
        return a.score;
    return a.*textMember(f);
}

bool setValue(Applicant& a, Field f, const store::FieldValue& value) {
    if (f == Field::Score) {
        const auto* number = std::get_if<double>(&value);
        if (number != nullptr)
            a.score = *number;
        return number != nullptr;
    }
    const auto* text = std::get_if<std::string>(&value);
    if (text != nullptr)
        a.*textMember(f) = *text;
    return text != nullptr;
}

// An applicant from a source of values by field; nothing when one is missing or of the
// wrong kind.
template <typename ValueByField> std::optional<Applicant> assemble(ValueByField valueByField) {
    Applicant a;
    for (const FieldInfo& f : kFields) {
        std::optional<store::FieldValue> value = valueByField(f.field);
        if (!value || !setValue(a, f.field, *value))
            return std::nullopt;
    }
    return a;
}

} // namespace

// The names of kFields as GBK bytes, written out rather than converted: opening a table
// compares its field names, and converting would load ICU's GBK tables (over a megabyte
// resident) at every start, before anything is looked up. The tests check these bytes
// against the conversion of kFields' names.
const std::string& fieldName(Field f) {
    static const std::array<std::string, kFields.size()> names = {
        "\xD0\xD5\xC3\xFB",                         // 姓名
        "\xC9\xED\xB7\xDD\xD6\xA4\xBA\xC5\xC2\xEB", // 身份证号码
        "\xB1\xCA\xCA\xD4\xB3\xC9\xBC\xA8",         // 笔试成绩
        "\xCA\xC7\xB7\xF1\xBD\xF8\xC3\xE6\xCA\xD4", // 是否进面试
        "\xC6\xE4\xCB\xFB\xCA\xC2\xCF\xEE",         // 其他事项
    };
    return names[static_cast<std::size_t>(f)];
}

std::vector<store::FieldSpec> applicantFields() {
    std::vector<store::FieldSpec> fields;
    for (const FieldInfo& f : kFields)
        // Lookups go by identity number, so the table carries an index on it.
        fields.push_back({fieldName(f.field), static_cast<int>(f.kind), f.width, f.field == Field::IdNumber});
    return fields;
}

store::Record toRecord(Applicant a) {
    store::Record values;
    values.reserve(kFields.size());
    for (const FieldInfo& f : kFields)
        if (f.field == Field::Score)
            values.emplace_back(a.score);
        else
            values.emplace_back(std::move(a.*textMember(f.field)));
    return values;
}

std::optional<Applicant> fromRecord(const std::vector<store::FieldSpec>& fields,
                                    const store::Record& values) {
    return assemble([&](Field f) -> std::optional<store::FieldValue> {
        auto at = std::find_if(fields.begin(), fields.end(),
                               [&](const store::FieldSpec& field) { return field.name == fieldName(f); });
        auto index = static_cast<std::size_t>(at - fields.begin());
        if (at == fields.end() || index >= values.size())
            return std::nullopt;
        return values[index];
    });
}

std::optional<Applicant> currentApplicant(const store::RecordStore& table) {
    return assemble(
        [&](Field f) -> std::optional<store::FieldValue> { return table.readField(fieldName(f)); });
}

std::array<std::string, kFields.size()> fieldTexts(const Applicant& a) {
    std::array<std::string, kFields.size()> texts;
    for (std::size_t i = 0; i < kFields.size(); ++i)
        texts[i] = store::valueToText(valueOf(a, kFields[i].field));
    return texts;
}

} // namespace applicants
