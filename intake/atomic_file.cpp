#include "intake/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "i18n/i18n.h"
#include "intake/store_words.h"
#include "intake/table_access.h"

namespace roster {
namespace {

// An export is written in `<target>.tmp-XXXXXX`; one that a crash left there is removed by the
// next export of the same target.
constexpr std::string_view kScratchInfix = ".tmp-";

bool syncPath(const std::string& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool synced = ::fsync(fd) == 0;
    int saved = errno;
    ::close(fd);
    errno = saved;
    return synced;
}

// Why what stands at `target` is not replaced; empty for a regular file or nothing.
std::string notReplaceable(const std::string& target) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return "";
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        return fill(_("is a link to {target}; a file is never written through a link: name the file itself"),
                    {{"target", std::filesystem::read_symlink(target, ec).string()}});
    }
    if (S_ISDIR(st.st_mode))
        return _("names a folder, not a file");
    return fill(_("is {kind}, not a regular file; only a regular file is replaced: name another file or "
                  "move this one away first"),
                {{"kind", kindOf(st.st_mode)}});
}

// The bits of `like` a new file may keep: no execution, no set-id bits, less the umask.
mode_t modeLike(const store::platform::FileOwner& like) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(like.mode) & 0666 & ~mask;
}

} // namespace

AtomicFile::AtomicFile(const std::string& target)
    : target_(target), name_(std::filesystem::path(target).filename().string()) {
    if (name_.empty()) {
        error_ = _("names a folder, not a file");
        return;
    }
    if (!targetReplaceable())
        return;
    store::platform::removeStaleTempFiles(target, kScratchInfix);
    auto folder = std::make_unique<store::platform::PrivateFolder>(target + std::string(kScratchInfix));
    if (!folder->valid()) {
        errno = folder->error();
        fail(fill(_("cannot make a file in {folder}"), {{"folder", folderOf(target)}}));
        if (folder->error() == EACCES || folder->error() == EPERM)
            error_ = fill(_("{failure}; {advice}"),
                          {{"failure", error_}, {"advice", writeAdvice(folderOf(target))}});
        return;
    }
    folder_ = std::move(folder);
}

AtomicFile::~AtomicFile() = default;

std::string AtomicFile::scratchPath() const {
    return folder_ != nullptr ? folder_->pathOf(name_) : "";
}

std::string AtomicFile::folder() const {
    return folder_ != nullptr ? folder_->path() : "";
}

void AtomicFile::fail(const std::string& what) {
    error_ = what + ": " + std::strerror(errno);
}

bool AtomicFile::targetReplaceable() {
    error_ = notReplaceable(target_);
    return error_.empty();
}

// Gives the written file its permissions and syncs it.
bool AtomicFile::finishScratch() {
    int fd = folder_->open(name_, O_RDONLY);
    bool ok = fd >= 0;
    if (ok && like_) {
        mode_t mode = modeLike(*like_);
        if (::fchown(fd, static_cast<uid_t>(-1), like_->gid) != 0)
            mode &= 0600; // another group than the table's: it gets nothing
        ok = ::fchmod(fd, mode) == 0;
    }
    if (!ok) {
        fail(_("cannot set its permissions"));
    } else if (::fsync(fd) != 0) {
        fail(_("cannot be written to disk"));
        ok = false;
    }
    if (fd >= 0)
        ::close(fd);
    return ok;
}

bool AtomicFile::commit() {
    if (!ready() || !finishScratch())
        return false;
    if (!targetReplaceable()) // something may have been put there meanwhile
        return false;
    switch (folder_->replace(name_, target_)) {
    case store::platform::PublishResult::Published:
        break;
    case store::platform::PublishResult::Moved:
        error_ = _("its private folder was moved away meanwhile, by a user who may write the folder it "
                   "stands in");
        return false;
    default:
        fail(_("cannot take its name"));
        return false;
    }
    if (!syncPath(folderOf(target_), O_RDONLY | O_DIRECTORY)) {
        fail(_("was written, but its folder could not be synced"));
        return false;
    }
    return true;
}

} // namespace roster
