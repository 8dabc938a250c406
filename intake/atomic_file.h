#pragma once
// A file that appears under its name complete or not at all. It is written inside a private
// folder (mode 0700, see store::platform::PrivateFolder) made beside the target, where no one
// else can open or swap it, on the same file system, so that one rename puts it in place. A
// failed or abandoned write leaves the target as it was and nothing beside it. Only a regular
// file is ever replaced: a FIFO, a device node or a link standing at the target (`-o
// /dev/null` as root, a link to /proc/self/fd/1) is refused, as writing would replace the node
// or the link itself.

#include <memory>
#include <optional>
#include <string>

#include "store/platform.h"

namespace roster {

class AtomicFile {
public:
    explicit AtomicFile(const std::string& target);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    /// False when the private folder could not be made or something other than a regular file
    /// stands at the target; error() says why.
    bool ready() const { return folder_ != nullptr; }
    /// Where to write the content (not created yet), inside the private folder, through its
    /// open descriptor.
    std::string scratchPath() const;
    /// The private folder, through its descriptor, for writers that need one for their own
    /// temporary files.
    std::string folder() const;
    /// The file is to be no more readable than `like`: its permission bits (less the umask) and
    /// its group, where this user may give that group; otherwise the group gets nothing.
    void readableAs(const store::platform::FileOwner& like) { like_ = like; }
    /// Gives the written file its permissions, syncs it, renames it over the target and syncs
    /// the target's folder.
    bool commit();
    const std::string& error() const { return error_; }

private:
    void fail(const std::string& what);
    bool targetReplaceable();
    bool finishScratch();

    std::string target_, name_, error_;
    std::unique_ptr<store::platform::PrivateFolder> folder_;
    std::optional<store::platform::FileOwner> like_;
};

} // namespace roster
