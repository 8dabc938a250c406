#include "new_table.h"

#include "platform.h"
#include "record_store.h"

namespace store {
namespace {

bool buildTable(const std::string& path, const std::vector<FieldSpec>& fields,
                std::span<const Record> records) {
    RecordStore table;
    return table.createTable(path, fields) && table.openTable(path) && table.appendRecords(records) &&
           table.closeTable();
}

NewTableResult toResult(platform::PublishResult r) {
    switch (r) {
    case platform::PublishResult::Published:
        return NewTableResult::Published;
    case platform::PublishResult::TargetExists:
        return NewTableResult::AlreadyThere;
    case platform::PublishResult::Failed:
        break;
    }
    return NewTableResult::Failed;
}

} // namespace

NewTableResult publishNewTable(const std::string& path, const std::vector<FieldSpec>& fields,
                               std::span<const Record> records) {
    platform::removeStaleTempFiles(path);
    platform::LockedTempFile temp(path);
    if (!temp.valid())
        return NewTableResult::Failed;
    NewTableResult result = NewTableResult::Failed;
    if (buildTable(temp.path(), fields, records) && temp.sync())
        result = toResult(platform::publishNoReplace(temp.path(), path));
    temp.remove(); // after a publish only the temporary name goes; the table keeps its own
    return result;
}

} // namespace store
