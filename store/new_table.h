#pragma once
// Making a complete table file appear at once: a table is built and filled under a temporary
// name beside its final place, made durable, then given its name in one step. A reader never
// sees a half-filled table, and a start that is killed half-way leaves at most a temporary
// file that a later start removes.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "store/field.h"

namespace store {

enum class NewTableResult {
    Published,    ///< the table now stands at the path
    AlreadyThere, ///< something else stood at the path first; it was left alone
    Failed,       ///< nothing was published, and no temporary file is left
};

/// A table being built beside `path`. Records are appended in batches; nothing is visible at
/// `path` until publish() or replace(). Dropped unpublished, it leaves nothing behind.
class NewTable {
public:
    NewTable(const std::string& path, const std::vector<FieldSpec>& fields);
    ~NewTable();
    NewTable(const NewTable&) = delete;
    NewTable& operator=(const NewTable&) = delete;

    bool valid() const;
    bool append(const Record& record);
    /// Gives the table its name unless something already stands there.
    NewTableResult publish();
    /// Gives the table its name in place of the file there, which keeps its contents under
    /// the name `backup` (created, never replaced). Without a file there, like publish().
    NewTableResult replace(const std::string& backup);

private:
    struct State;
    bool finish();
    std::unique_ptr<State> state_;
};

NewTableResult publishNewTable(const std::string& path, const std::vector<FieldSpec>& fields,
                               std::span<const Record> records);

} // namespace store
