#include "store/new_table.h"

#include "store/platform.h"
#include "store/record_store.h"

namespace store {
namespace {

constexpr std::size_t kBatch = 10000;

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

struct NewTable::State {
    State(const std::string& target, const std::vector<FieldSpec>& wanted)
        : path(target), fields(wanted), temp(target) {}
    std::string path;
    std::vector<FieldSpec> fields;
    platform::LockedTempFile temp;
    RecordStore table;
    std::vector<Record> pending;
    bool ok = false;
};

NewTable::NewTable(const std::string& path, const std::vector<FieldSpec>& fields) {
    platform::removeStaleTempFiles(path);
    state_ = std::make_unique<State>(path, fields);
    State& s = *state_;
    s.ok = s.temp.valid() && s.table.createTable(s.temp.path(), fields) && s.table.openTable(s.temp.path());
}

NewTable::~NewTable() {
    state_->table.closeTable(); // before the temporary file's lock goes
    state_->temp.remove();      // after a publish only the temporary name goes
}

bool NewTable::valid() const {
    return state_->ok;
}

bool NewTable::append(const Record& record) {
    State& s = *state_;
    if (!s.ok)
        return false;
    s.pending.push_back(record);
    if (s.pending.size() >= kBatch) {
        s.ok = s.table.appendRecords(s.pending);
        s.pending.clear();
    }
    return s.ok;
}

bool NewTable::finish() {
    State& s = *state_;
    // Indexes are built once all records are in: one sort instead of an update per record.
    s.ok = s.ok && s.table.appendRecords(s.pending) && s.table.buildIndexes(s.fields) &&
           s.table.closeTable() && s.temp.sync();
    s.pending.clear();
    return s.ok;
}

NewTableResult NewTable::publish() {
    if (!finish())
        return NewTableResult::Failed;
    return toResult(platform::publishNoReplace(state_->temp.path(), state_->path));
}

NewTableResult NewTable::replace(const std::string& backup) {
    if (!finish())
        return NewTableResult::Failed;
    if (!platform::fileExists(state_->path))
        return toResult(platform::publishNoReplace(state_->temp.path(), state_->path));
    return toResult(platform::replaceKeepingBackup(state_->temp.path(), state_->path, backup));
}

NewTableResult publishNewTable(const std::string& path, const std::vector<FieldSpec>& fields,
                               std::span<const Record> records) {
    NewTable table(path, fields);
    for (const auto& r : records)
        if (!table.append(r))
            return NewTableResult::Failed;
    return table.publish();
}

} // namespace store
