#include "store/temp_folder_vfs.h"

#include <utility>

namespace store {
namespace {

std::atomic<long> vfsCount = 0;

} // namespace

TempFolderVfs::TempFolderVfs(std::string prefix) : prefix_(std::move(prefix)) {
    real_ = sqlite3_vfs_find(nullptr);
    if (real_ == nullptr)
        return;
    name_ = "applicant-temp-folder-" + std::to_string(++vfsCount);
    shim_.vfs = *real_;
    shim_.vfs.pNext = nullptr;
    shim_.vfs.zName = name_.c_str();
    shim_.vfs.xOpen = &TempFolderVfs::open;
    shim_.owner = this;
    if (sqlite3_vfs_register(&shim_.vfs, 0) != SQLITE_OK)
        name_.clear();
}

TempFolderVfs::~TempFolderVfs() {
    if (!name_.empty())
        sqlite3_vfs_unregister(&shim_.vfs);
}

int TempFolderVfs::open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags,
                        int* outFlags) {
    TempFolderVfs* self = reinterpret_cast<Shim*>(vfs)->owner;
    if (name == nullptr && (flags & SQLITE_OPEN_DELETEONCLOSE) != 0) {
        std::lock_guard lock(self->mutex_);
        // Two zero bytes at the end, as SQLite ends a file name it makes itself.
        self->names_.push_back(self->prefix_ + std::to_string(++self->next_) + std::string(2, '\0'));
        name = self->names_.back().c_str();
        flags |= SQLITE_OPEN_EXCLUSIVE | SQLITE_OPEN_CREATE;
    }
    return self->real_->xOpen(self->real_, name, file, flags, outFlags);
}

} // namespace store
