#include "store/new_table.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "store/record_store.h"
#include "store/temp_folder_vfs.h"

namespace store {
namespace {

constexpr std::size_t kBatch = 10000;

} // namespace

struct NewTable::State {
    State(const std::string& target, const std::vector<FieldSpec>& wanted, Widths w)
        : path(target), fields(wanted), widths(w), temp(target), temps(temp.scratchPath("sqlite-temp-")) {}
    std::string path;
    std::vector<FieldSpec> fields;
    Widths widths;
    platform::LockedTempFile temp;
    TempFolderVfs temps; // the sort of the index and the search for repeats, beside the table
    RecordStore table;
    std::vector<Record> pending;
    bool ok = false;
    Failure failure;
    std::string error; // describe(failure)

    void failed(Failure f) {
        failure = std::move(f);
        error = describe(failure);
    }

    // Keeps the first reason: later steps only fail because of it. SQLite's result code comes
    // with it when the step was the store's.
    bool check(bool stepOk, Step step) {
        bool stores = step == Step::CannotWrite || step == Step::CannotCreate;
        if (!stepOk && ok)
            failed(Failure{step, errno, stores ? table.lastFailure().sqlite : 0});
        ok = ok && stepOk;
        return ok;
    }

    // The widths these records need: the widest text of each field.
    std::vector<int> widest(std::span<const Record> records) const {
        std::vector<int> w(fields.size(), 0);
        for (const Record& r : records)
            for (std::size_t i = 0; i < r.size() && i < w.size(); ++i)
                if (const auto* text = std::get_if<std::string>(&r[i]))
                    w[i] = std::max(w[i], static_cast<int>(std::min<std::size_t>(text->size(), INT_MAX)));
        return w;
    }

    bool write(std::span<const Record> records) {
        if (!ok || records.empty())
            return ok;
        errno = 0;
        return check((widths == Widths::AsGiven || table.widenFields(widest(records))) &&
                         table.appendRecords(records),
                     Step::CannotWrite);
    }

    bool flush() {
        bool written = write(pending);
        pending.clear();
        return written;
    }
};

NewTable::NewTable(const std::string& path, const std::vector<FieldSpec>& fields, Widths widths) {
    platform::removeStaleTempFiles(path);
    state_ = std::make_unique<State>(path, fields, widths);
    State& s = *state_;
    s.ok = s.temp.valid();
    if (!s.ok) {
        s.failed(Failure{Step::CannotCreate, s.temp.error()});
        return;
    }
    errno = 0;
    s.check(s.table.createTable(s.temp.path(), fields) &&
                s.table.openTable(s.temp.path(), OpenMode::Building, s.temps.name()),
            Step::CannotCreate);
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

const Failure& NewTable::failure() const {
    return state_->failure;
}

void NewTable::interrupt() {
    state_->table.interrupt();
}

std::string NewTable::scratchPath(const std::string& name) const {
    return state_->temp.scratchPath(name);
}

bool NewTable::append(Record record) {
    State& s = *state_;
    if (!s.ok)
        return false;
    s.pending.push_back(std::move(record));
    return s.pending.size() < kBatch || s.flush();
}

bool NewTable::append(std::span<const Record> records) {
    State& s = *state_;
    return s.flush() && s.write(records);
}

bool NewTable::forEachRepeat(
    std::string_view name,
    const std::function<void(const std::string& value, const std::vector<std::int64_t>& recnos)>& visit) {
    State& s = *state_;
    if (!s.flush())
        return false;
    // The records are all in the file: they go to the medium while the index is sorted.
    s.temp.startWriting();
    // A failure here is SQLite's (a full temporary folder, say) and leaves the table as it was;
    // the caller, which then cannot vouch for the records, does not publish it.
    bool read = s.table.buildIndexes(s.fields) && s.table.forEachRepeat(name, visit);
    if (!read)
        s.failed(s.table.lastFailure());
    return read;
}

bool NewTable::finish(const platform::FileOwner* like) {
    State& s = *state_;
    // Indexes are built once all records are in: one sort instead of an update per record.
    s.flush();
    errno = 0;
    s.check(s.table.buildIndexes(s.fields) && s.table.closeTable(), Step::CannotWrite);
    return s.check(s.temp.giveModeOf(like), Step::CannotSetMode) && s.check(s.temp.sync(), Step::CannotSync);
}

NewTableResult NewTable::published(platform::PublishResult r, Step step) {
    switch (r) {
    case platform::PublishResult::Published:
        return NewTableResult::Published;
    case platform::PublishResult::TargetExists:
        state_->failed(Failure{Step::AppearedMeanwhile});
        return NewTableResult::AlreadyThere;
    case platform::PublishResult::Moved:
        state_->ok = false;
        state_->failed(Failure{Step::FolderMoved});
        break;
    case platform::PublishResult::Failed:
        state_->check(false, step);
        break;
    }
    return NewTableResult::Failed;
}

NewTableResult NewTable::publish() {
    if (!finish(nullptr))
        return NewTableResult::Failed;
    return published(state_->temp.publish(state_->path), Step::CannotName);
}

NewTableResult NewTable::replace(const std::string& backup, const platform::FileOwner& old) {
    if (!finish(&old))
        return NewTableResult::Failed;
    return published(state_->temp.replaceKeepingBackup(state_->path, backup), Step::CannotReplace);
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
