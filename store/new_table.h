#pragma once
// Making a complete table file appear at once: a table is built and filled in a private
// directory beside its final place, made durable, then given its name in one step. A reader
// never sees a half-filled table, no other user can read or feed the table while it is built,
// and a start that is killed half-way leaves at most a private directory that a later start
// removes.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/failure.h"
#include "store/field.h"
#include "store/platform.h"

namespace store {

enum class NewTableResult {
    Published,    ///< the table now stands at the path
    AlreadyThere, ///< something else stood at the path first; it was left alone
    Failed,       ///< nothing was published, and no temporary file is left
};

/// How wide the text fields of a new table are.
enum class Widths {
    AsGiven, ///< as the field list says; a longer text is refused
    FitData, ///< each as wide as its longest text, never narrower than the field list says
};

/// A table being built beside `path`. Records are appended in batches; nothing is visible at
/// `path` until publish() or replace(). Dropped unpublished, it leaves nothing behind.
/// Every failure keeps its reason in error(), for a caller that tells a person about it.
class NewTable {
public:
    NewTable(const std::string& path, const std::vector<FieldSpec>& fields, Widths widths = Widths::AsGiven);
    ~NewTable();
    NewTable(const NewTable&) = delete;
    NewTable& operator=(const NewTable&) = delete;

    bool valid() const;
    bool append(Record record);
    /// Appends these records, in one transaction, without copying them.
    bool append(std::span<const Record> records);
    /// What RecordStore::forEachRepeat gives for the records appended so far, found through
    /// the index the table is to carry (built now, once, instead of at publishing).
    bool forEachRepeat(
        std::string_view name,
        const std::function<void(const std::string& value, const std::vector<std::int64_t>& recnos)>& visit);
    /// Gives the table its name unless something already stands there. It gets the mode any
    /// new file gets.
    NewTableResult publish();
    /// Gives the table its name in place of the file there, which keeps its contents under
    /// the name `backup` (created, never replaced). The new table takes the old one's mode,
    /// owner and group. The caller holds the old table (platform::TableLock).
    NewTableResult replace(const std::string& backup, const platform::FileOwner& old);
    /// Stops the SQLite work on the table running now (RecordStore::interrupt): the step fails,
    /// and the table, never published, leaves nothing behind. Safe from another thread.
    void interrupt();
    /// Why the last step failed, e.g. "cannot create it: Permission denied".
    const std::string& error() const;
    /// The same as values, for a front end that words it in its user's language.
    const Failure& failure() const;
    /// A name in the build's private directory for scratch data that goes with it.
    std::string scratchPath(const std::string& name) const;

private:
    struct State;
    bool finish(const platform::FileOwner* like);
    NewTableResult published(platform::PublishResult r, Step step);
    std::unique_ptr<State> state_;
};

NewTableResult publishNewTable(const std::string& path, const std::vector<FieldSpec>& fields,
                               std::span<const Record> records);

} // namespace store
