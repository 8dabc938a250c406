#pragma once
// Making a complete table file appear at once: a table is built and filled under a temporary
// name beside its final place, made durable, then given its name in one step that never
// replaces a file that is already there. A reader never sees a half-filled table, and a
// start that is killed half-way leaves at most a temporary file that a later start removes.

#include <span>
#include <string>
#include <vector>

#include "field.h"

namespace store {

enum class NewTableResult {
    Published,    ///< the table now stands at the path
    AlreadyThere, ///< something else stood at the path first; it was left alone
    Failed,       ///< nothing was published, and no temporary file is left
};

NewTableResult publishNewTable(const std::string& path, const std::vector<FieldSpec>& fields,
                               std::span<const Record> records);

} // namespace store
