#include "intake/store_words.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "i18n/i18n.h"

namespace roster {
namespace {

using store::Step;

const char* stepWords(Step step) {
    switch (step) {
    case Step::CannotOpen:
        return _("cannot be opened");
    case Step::SizeMismatch:
        return _("its size does not match its header (cut short, or grown)");
    case Step::HeaderChanged:
        return _("its header changed while it was opened");
    case Step::FieldListDamaged:
        return _("its field list is damaged");
    case Step::RecordsDamaged:
        return _("its records table is damaged");
    case Step::IndexListDamaged:
        return _("its index list is damaged");
    case Step::CannotRead:
        return _("cannot be read");
    case Step::NotOurs:
        return _("not an applicant table");
    case Step::CannotCreate:
        return _("cannot create it");
    case Step::FileThere:
        return _("a file with content is already there");
    case Step::DatabaseThere:
        return _("a database is already there");
    case Step::CannotWrite:
        return _("cannot write it");
    case Step::CannotSetMode:
        return _("cannot set its permissions");
    case Step::CannotSync:
        return _("cannot write it to disk");
    case Step::CannotName:
        return _("cannot give it its name");
    case Step::CannotReplace:
        return _("cannot put it in place of the old one");
    case Step::AppearedMeanwhile:
        return _("another table appeared there meanwhile; nothing was replaced: import again");
    case Step::FolderMoved:
        return _("its private build folder was moved away meanwhile, by a user who may write the folder it "
                 "stands in; nothing was published");
    case Step::InvalidFields:
    case Step::NoTable:
    case Step::ValueDoesNotFit:
    case Step::NoSuchField:
    case Step::None:
        break;
    }
    return _("the table store refused it");
}

// SQLite's reason, for a failure that came with no error number of the system's.
std::string sqliteWords(int code) {
    switch (code & 0xff) {
    case SQLITE_OK:
    case SQLITE_ERROR: // SQLite's catch-all: the step says all there is
        return "";
    case SQLITE_FULL:
        return std::strerror(ENOSPC);
    case SQLITE_IOERR:
        return std::strerror(EIO);
    case SQLITE_NOMEM:
        return std::strerror(ENOMEM);
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return std::strerror(EACCES);
    case SQLITE_READONLY:
        return _("it may only be read");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return _("its contents are damaged");
    case SQLITE_CANTOPEN:
        return _("the file cannot be opened");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return _("another program is using it");
    case SQLITE_INTERRUPT:
        return _("it was stopped");
    default:
        return fill(_("database error {code}"), {{"code", std::to_string(code)}});
    }
}

bool refusedWrite(const store::Failure& f) {
    bool denied = f.err == EACCES || f.err == EPERM || (f.err == 0 && (f.sqlite & 0xff) == SQLITE_PERM);
    return denied &&
           (f.step == Step::CannotCreate || f.step == Step::CannotWrite || f.step == Step::CannotName ||
            f.step == Step::CannotReplace || f.step == Step::CannotSetMode);
}

bool diskFull(const store::Failure& f) {
    return f.err == ENOSPC || f.err == EDQUOT || (f.err == 0 && (f.sqlite & 0xff) == SQLITE_FULL);
}

// What to do next, for the failures a user can do something about.
std::string advice(const store::Failure& f, const std::string& path) {
    if (heldElsewhere(f))
        return _("wait until the other program is done with it, then try again");
    if (refusedWrite(f))
        return writeAdvice(folderOf(path));
    if (f.err == EROFS)
        return fill(_("{folder} is on a file system that may only be read: choose a folder on another disk"),
                    {{"folder", folderOf(path)}});
    if (f.step == Step::CannotCreate && (f.err == ENOENT || f.err == ENOTDIR))
        return fill(_("there is no folder {folder}: check the path, or make the folder first"),
                    {{"folder", folderOf(path)}});
    if (diskFull(f))
        return _("make room on that disk (or, for SQLite's sorting, in TMPDIR), then try again");
    return "";
}

bool inProcessGroups(gid_t gid) {
    int n = getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(n, 0)));
    n = getgroups(n, groups.data());
    return getegid() == gid ||
           std::find(groups.begin(), groups.begin() + std::max(n, 0), gid) != groups.end();
}

bool listedIn(const group& g, const std::string& user) {
    for (char** m = g.gr_mem; m != nullptr && *m != nullptr; ++m)
        if (user == *m)
            return true;
    return false;
}

std::string userName() {
    const passwd* pw = getpwuid(geteuid());
    return pw != nullptr ? pw->pw_name : std::to_string(geteuid());
}

} // namespace

bool heldElsewhere(const store::Failure& f) {
    return f.err == 0 && ((f.sqlite & 0xff) == SQLITE_BUSY || (f.sqlite & 0xff) == SQLITE_LOCKED);
}

std::string folderOf(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

bool belongsToOfficeGroup(const std::string& folder) {
    const group* g = getgrnam(kOfficeGroup);
    struct stat st {};
    return g != nullptr && ::stat(folder.c_str(), &st) == 0 && st.st_gid == g->gr_gid;
}

std::string writeAdvice(const std::string& folder, bool officeFolder) {
    const group* g = getgrnam(kOfficeGroup);
    if (g == nullptr || (!officeFolder && !belongsToOfficeGroup(folder)))
        return fill(
            _("ask the administrator for the right to write {folder}, or choose a folder you may write"),
            {{"folder", folder}});
    const std::string user = userName();
    if (inProcessGroups(g->gr_gid))
        return fill(_("{folder} is not open to the group applicant-office: ask an administrator to reinstall "
                      "applicant-lookup, which sets its group and mode"),
                    {{"folder", folder}});
    if (listedIn(*g, user))
        return fill(_("you were added to the group applicant-office after you logged in, so {folder} cannot "
                      "be written yet: log out and in again"),
                    {{"folder", folder}});
    return fill(
        _("only members of the group applicant-office may publish into {folder}: ask an administrator "
          "to run \"sudo adduser {user} applicant-office\", then log out and in again"),
        {{"folder", folder}, {"user", user}});
}

std::string lockReason(int err, const std::string& path) {
    if (err != EACCES && err != EPERM)
        return std::strerror(err);
    return fill(_("{failure}; {advice}"),
                {{"failure", std::strerror(err)}, {"advice", writeAdvice(folderOf(path))}});
}

std::string storeReason(const store::Failure& f, const std::string& path) {
    std::string why = f.err != 0 ? std::string(std::strerror(f.err)) : sqliteWords(f.sqlite);
    bool damageStep = f.step == Step::FieldListDamaged || f.step == Step::RecordsDamaged ||
                      f.step == Step::IndexListDamaged || f.step == Step::SizeMismatch;
    if (damageStep && f.err == 0 &&
        ((f.sqlite & 0xff) == SQLITE_CORRUPT || (f.sqlite & 0xff) == SQLITE_NOTADB))
        why.clear(); // the step says it already
    std::string what = why.empty()
                           ? std::string(stepWords(f.step))
                           : fill(_("{what}: {reason}"), {{"what", stepWords(f.step)}, {"reason", why}});
    std::string next = advice(f, path);
    return next.empty() ? what : fill(_("{failure}; {advice}"), {{"failure", what}, {"advice", next}});
}

} // namespace roster
