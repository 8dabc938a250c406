// applicant-table check: the table's format, its fields, and every value by the import's rules.

#include <ostream>

#include "roster/commands.h"
#include "roster/duplicates.h"
#include "roster/report.h"
#include "roster/table_access.h"

namespace roster {
namespace {

// Every message check prints.
namespace say {
const char* kDamaged = "its stored values are damaged; lookups skip it";
const char* kUnreadable = "could not be read to the end";
std::string cannotCount(const std::string& why) {
    return "cannot look for duplicate numbers (SQLite: " + why + "); set TMPDIR to a folder with free space";
}
std::string summary(const std::string& table, std::int64_t total, const Problems& p) {
    return table + ": " + std::to_string(total) + " records, " + std::to_string(p.errors) + " errors, " +
           std::to_string(p.warnings) + " warnings\n";
}
} // namespace say

} // namespace

int checkTable(const std::string& table, std::ostream& out, std::ostream& err) {
    store::RecordStore store;
    if (!openForReading(store, table, err))
        return 1;
    Progress progress(err, "checking");
    Problems problems(err, progress);
    DuplicateFinder dups;
    const std::int64_t total = store.recordCount();
    bool readable = store.forEachRecord([&](std::int64_t recno, const store::Record* r) {
        auto report = problems.at(table + ": record " + std::to_string(recno));
        progress.update(total > 0 ? static_cast<double>(recno) / static_cast<double>(total) : 1, recno);
        auto stored = r == nullptr ? std::nullopt : applicants::fromRecord(store.fields(), *r);
        if (!stored) {
            report(Severity::Error, say::kDamaged);
            return;
        }
        Applicant a = textsOf(*stored);
        checkApplicant(a, report);
        dups.add(a.idNumber, recno);
    });
    if (!readable)
        problems.at(table)(Severity::Error, say::kUnreadable);
    bool counted = dups.report([&](const std::string& id, std::int64_t first, const std::string& all) {
        problems.at(table + ": record " + std::to_string(first))(Severity::Error, duplicateNumber(id, all));
    });
    if (!counted)
        problems.at(table)(Severity::Error, say::cannotCount(dups.error()));
    progress.clear();
    out << say::summary(table, total, problems);
    return problems.errors + problems.warnings > 0 ? 1 : 0;
}

} // namespace roster
