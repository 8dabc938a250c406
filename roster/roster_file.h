#pragma once
// The roster, opened once: every byte that is checked and every byte that is imported comes
// through the same descriptor, so a file that is re-saved or swapped during an import cannot
// slip in unchecked. A pipe (or /dev/stdin) is copied into a private file first, as the
// encoding is detected from all of it before the rows are read.

#include <cstdio>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace roster {

class RosterFile {
public:
    /// Opens `path`; input that cannot be read twice is copied to `spoolPath`.
    RosterFile(const std::string& path, const std::string& spoolPath);
    ~RosterFile();
    RosterFile(const RosterFile&) = delete;
    RosterFile& operator=(const RosterFile&) = delete;

    /// Empty when the roster is open, else why not (e.g. "is a directory, not a roster").
    const std::string& error() const { return error_; }
    /// "utf-8" when all of it is valid UTF-8, else "gbk"; nothing when it cannot be read.
    std::optional<std::string> detectEncoding();
    /// The roster from its first byte.
    std::FILE* rewound();
    long size() const { return static_cast<long>(opened_.st_size); }
    /// True when the file has the size and modification time it had when it was opened.
    bool unchanged() const;

private:
    bool spool(int from, const std::string& spoolPath);
    std::FILE* file_ = nullptr;
    struct stat opened_ {};
    std::string error_;
};

} // namespace roster
