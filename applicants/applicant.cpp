#include "applicants/applicant.h"

#include <algorithm>

#include "text/gbk.h"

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

// Every name is plain Chinese that GBK holds; the tests pin the bytes.
const std::string& fieldName(Field f) {
    static const auto names = [] {
        std::array<std::string, kFields.size()> n;
        for (std::size_t i = 0; i < kFields.size(); ++i)
            n[i] = text::utf8ToGbk(kFields[i].name).value_or(std::string());
        return n;
    }();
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
