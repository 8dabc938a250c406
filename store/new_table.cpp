#include "store/new_table.h"

#include <cerrno>
#include <cstring>

#include "store/record_store.h"

namespace store {
namespace {

constexpr std::size_t kBatch = 10000;

std::string because(const char* step, int err) {
    return std::string(step) + ": " + (err != 0 ? std::strerror(err) : "the table store refused it");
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
    std::string error;

    // Keeps the first reason: later steps only fail because of it.
    bool check(bool stepOk, const char* step) {
        if (!stepOk && ok)
            error = because(step, errno);
        ok = ok && stepOk;
        return ok;
    }
};

NewTable::NewTable(const std::string& path, const std::vector<FieldSpec>& fields) {
    platform::removeStaleTempFiles(path);
    state_ = std::make_unique<State>(path, fields);
    State& s = *state_;
    s.ok = s.temp.valid();
    if (!s.ok) {
        s.error = because("cannot create it", s.temp.error());
        return;
    }
    errno = 0;
    s.check(s.table.createTable(s.temp.path(), fields) && s.table.openTable(s.temp.path()),
            "cannot create it");
}

NewTable::~NewTable() {
    state_->table.closeTable(); // before the private directory goes
    state_->temp.remove();      // after a publish only the temporary name goes
}

bool NewTable::valid() const {
    return state_->ok;
}

const std::string& NewTable::error() const {
    return state_->error;
}

std::string NewTable::scratchPath(const std::string& name) const {
    return state_->temp.scratchPath(name);
}

bool NewTable::append(const Record& record) {
    State& s = *state_;
    if (!s.ok)
        return false;
    s.pending.push_back(record);
    if (s.pending.size() >= kBatch) {
        errno = 0;
        s.check(s.table.appendRecords(s.pending), "cannot write it");
        s.pending.clear();
    }
    return s.ok;
}

bool NewTable::finish(const platform::FileOwner* like) {
    State& s = *state_;
    // Indexes are built once all records are in: one sort instead of an update per record.
    errno = 0;
    s.check(s.table.appendRecords(s.pending) && s.table.buildIndexes(s.fields) && s.table.closeTable(),
            "cannot write it");
    s.pending.clear();
    return s.check(s.temp.giveModeOf(like), "cannot set its permissions") &&
           s.check(s.temp.sync(), "cannot write it to disk");
}

NewTableResult NewTable::published(platform::PublishResult r, const char* step) {
    switch (r) {
    case platform::PublishResult::Published:
        return NewTableResult::Published;
    case platform::PublishResult::TargetExists:
        state_->error = "another table appeared there meanwhile";
        return NewTableResult::AlreadyThere;
    case platform::PublishResult::Failed:
        state_->check(false, step);
        break;
    }
    return NewTableResult::Failed;
}

NewTableResult NewTable::publish() {
    if (!finish(nullptr))
        return NewTableResult::Failed;
    return published(platform::publishNoReplace(state_->temp.path(), state_->path),
                     "cannot give it its name");
}

NewTableResult NewTable::replace(const std::string& backup, const platform::FileOwner& old) {
    if (!finish(&old))
        return NewTableResult::Failed;
    return published(platform::replaceKeepingBackup(state_->temp.path(), state_->path, backup),
                     "cannot put it in place of the old one");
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
