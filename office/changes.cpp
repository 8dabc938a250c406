#include "office/changes.h"

#include <cstdlib>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "applicants/applicant.h"
#include "intake/table_access.h"
#include "text/gb18030.h"

namespace office {
namespace {

using Values = std::array<std::string, applicants::kFields.size()>;

// Scores are compared as numbers: "79.50" in a sheet is the 79.5 stored. Texts are compared as
// the table stores them (GB18030), so a row is converted only when it is listed.
bool same(std::size_t field, const std::string& stored, std::string_view now) {
    if (applicants::kFields[field].field != applicants::Field::Score)
        return stored == now;
    std::string b(now);
    char *endA = nullptr, *endB = nullptr;
    double x = std::strtod(stored.c_str(), &endA), y = std::strtod(b.c_str(), &endB);
    return *endA == '\0' && *endB == '\0' && !stored.empty() && !b.empty() ? x == y : stored == b;
}

std::string utf8(std::string_view gb18030) {
    return text::gb18030ToUtf8Lenient(gb18030);
}

// Lists a change while there is room; `make` converts its texts only then.
template <class Make> void note(Changes& c, Make make) {
    if (c.listed.size() < kMostListed)
        c.listed.push_back(make());
}

// Looks the roster's numbers up in place, without a string made for each.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

using Published = std::unordered_map<std::string, Values, TextHash, std::equal_to<>>;

// The applicants of the table, by number, as it stores them.
Published publishedIn(store::RecordStore& store) {
    Published published;
    store.forEachRecord([&](std::int64_t, const store::Record* r) {
        auto stored = r == nullptr ? std::nullopt : applicants::fromRecord(store.fields(), *r);
        if (!stored)
            return;
        Values v = applicants::fieldTexts(*stored);
        published.emplace(v[1], std::move(v));
    });
    return published;
}

// Notes every field of row `i` that differs from `was`; true when one does.
bool noteDifferences(Changes& c, const intake::PreviewRows& rows, std::size_t i, const Values& was) {
    using applicants::Field;
    bool differs = false;
    for (std::size_t f = 0; f < applicants::kFields.size(); ++f) {
        Field field = applicants::kFields[f].field;
        if (same(f, was[f], rows.bytes(i, field)))
            continue;
        differs = true;
        note(c, [&] {
            std::string name(applicants::kFields[f].name);
            return Change{Change::Kind::Changed,
                          rows.text(i, Field::IdNumber),
                          rows.text(i, Field::Name),
                          std::move(name),
                          utf8(was[f]),
                          rows.text(i, field)};
        });
    }
    return differs;
}

} // namespace

Changes compare(const std::string& table, const intake::PreviewRows& rows) {
    Changes c;
    store::RecordStore store;
    std::string why;
    if (!roster::openForReading(store, table, why))
        return c;
    c.compared = true;
    Published published = publishedIn(store);
    using applicants::Field;
    std::unordered_set<std::string_view> seen; // into `rows`, which outlives it
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string_view id = rows.bytes(i, Field::IdNumber);
        if (!seen.insert(id).second)
            continue;
        if (auto was = published.find(id); was != published.end()) {
            c.changed += noteDifferences(c, rows, i, was->second) ? 1 : 0;
            continue;
        }
        ++c.added;
        note(c, [&] { return Change{Change::Kind::Added, utf8(id), rows.text(i, Field::Name), "", "", ""}; });
    }
    for (const auto& [id, v] : published) {
        if (seen.count(id) == 0) {
            ++c.removed;
            note(c, [&] { return Change{Change::Kind::Removed, utf8(id), utf8(v[0]), "", "", ""}; });
        }
    }
    return c;
}

} // namespace office
