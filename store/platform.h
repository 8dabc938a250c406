#pragma once
// The few file-system calls the store needs beyond SQLite, kept in one file so that a port
// to another system replaces only platform_posix.cpp.

#include <cstddef>
#include <optional>
#include <string>

namespace store::platform {

/// True when anything (file, directory, link, even a dangling one) stands at `path`.
bool fileExists(const std::string& path);

/// The first `size` bytes of a regular file, or nothing (missing, not regular, shorter).
/// Then `why` (when given) gets the reason: the system's message, or empty for a shorter file.
std::optional<std::string> readPrefix(const std::string& path, std::size_t size, std::string* why = nullptr);

/// Why no file can be made at `path` (the system's reason), or empty when nothing stops it.
std::string cannotCreateReason(const std::string& path);

/// A new, empty file beside `target`, named `<target>.new-XXXXXX`, locked for as long as this
/// object lives so that no other process takes it for a leftover.
class LockedTempFile {
public:
    explicit LockedTempFile(const std::string& target);
    ~LockedTempFile();
    LockedTempFile(const LockedTempFile&) = delete;
    LockedTempFile& operator=(const LockedTempFile&) = delete;

    bool valid() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    /// Flushes the file's data to the medium.
    bool sync() const;
    /// Removes the file (and a journal SQLite may have left beside it).
    void remove() const;

private:
    std::string path_;
    int fd_ = -1;
};

enum class PublishResult { Published, TargetExists, Failed };

/// Gives `from` the name `to` unless something already stands at `to`, then removes the name
/// `from` and syncs the directory. Never replaces an existing `to`.
PublishResult publishNoReplace(const std::string& from, const std::string& to);

/// Gives `from` the name `to` in place of the file there, whose contents stay reachable under
/// the new name `backup` (which must not exist yet), then syncs the directory. Readers that
/// still have the old file open keep reading the old contents.
PublishResult replaceKeepingBackup(const std::string& from, const std::string& to, const std::string& backup);

/// Removes temporary files of `target` (see LockedTempFile) whose maker is gone.
void removeStaleTempFiles(const std::string& target);

} // namespace store::platform
