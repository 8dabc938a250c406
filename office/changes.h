#pragma once
// What publishing a roster would change for the applicants: who is added, who is removed, and
// whose values change (which field, the old and the new value), matched by identity number, so
// that a wrong sheet is seen before the lookup computers show it.

#include <string>
#include <vector>

#include "intake/intake.h"

namespace office {

struct Change {
    enum class Kind { Added, Removed, Changed } kind = Kind::Added;
    std::string id, name;
    std::string field, before, after; ///< for Changed: one field; Added/Removed leave them empty
};

struct Changes {
    bool compared = false; ///< false when there is no readable table to compare with
    long added = 0, removed = 0, changed = 0;
    std::vector<Change> listed; ///< the first kMostListed of them
};

inline constexpr std::size_t kMostListed = 10'000;

/// The changes from the table at `table` to `rows` (as previewRoster gives them). An applicant
/// whose number stands on several rows is compared by its first.
Changes compare(const std::string& table, const intake::PreviewRows& rows);

} // namespace office
