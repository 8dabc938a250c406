#include "intake/table_access.h"

#include <cerrno>
#include <cstring>
#include <ostream>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "applicants/applicant.h"
#include "applicants/applicant_table.h"
#include "i18n/i18n.h"
#include "intake/report.h"
#include "intake/store_words.h"
#include "store/platform.h"

namespace roster {
namespace {

std::string userName(uid_t uid) {
    passwd pw{};
    passwd* found = nullptr;
    char buf[1024];
    std::string name = getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found ? pw.pw_name : "?";
    return name + " (uid " + std::to_string(uid) + ")";
}

std::string headerProblem(const std::string& path) {
    switch (store::readFileHeader(path).kind) {
    case store::FileHeader::Kind::Ours:
        return "";
    case store::FileHeader::Kind::Unreadable:
    case store::FileHeader::Kind::NotSqlite:
        return _("not an applicant table (not a SQLite database)");
    case store::FileHeader::Kind::OtherProgram:
        return _("not an applicant table (a SQLite database of another program)");
    case store::FileHeader::Kind::NewerFormat:
        return _("made by a newer version of applicant-table, in a newer format that this version does not "
                 "read: use that version or a later one");
    case store::FileHeader::Kind::OtherVersion:
    case store::FileHeader::Kind::WalMode:
    case store::FileHeader::Kind::OtherJournalMode:
        break;
    }
    return _("not an applicant table (a format or journal mode this version does not read)");
}

std::string journalProblem(const std::string& path) {
    std::string journal = path + "-journal";
    struct stat st {};
    if (lstat(journal.c_str(), &st) != 0)
        return "";
    return fill(
        _("cannot be read: {journal}, owned by {owner}, stands beside it and SQLite would play it into "
          "the table; if no program was writing the table, remove that file"),
        {{"journal", journal}, {"owner", userName(st.st_uid)}});
}

// A file whose header is ours but that the store refused, with the store's own reason (SQLite's
// where it gave one), so that every front end and the store tell the same.
std::string damage(const std::string& storeReason) {
    return fill(
        _("damaged ({reason}); restore it from a backup (例子.edb.bak-DATE) or import the roster again"),
        {{"reason", storeReason}});
}

} // namespace

const char* kindOf(unsigned mode) {
    if (S_ISFIFO(mode))
        return _("a FIFO");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return _("a device");
    if (S_ISSOCK(mode))
        return _("a socket");
    return _("not a regular file");
}

// The system's reason a table cannot be opened, with what to do when it is this user's rights.
std::string cannotOpen(const std::string& path, int err) {
    std::string why = because(_("cannot open it"), err);
    if (err != EACCES && err != EPERM)
        return why;
    return fill(
        _("{failure}; {advice}"),
        {{"failure", why},
         {"advice", fill(_("ask the administrator for the right to read {file}"), {{"file", path}})}});
}

std::string whyNotATable(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return cannotOpen(path, errno);
    if (S_ISDIR(st.st_mode))
        return _("is a directory, not a table");
    if (!S_ISREG(st.st_mode))
        return fill(_("is {kind}, not a table"), {{"kind", kindOf(st.st_mode)}});
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return cannotOpen(path, errno);
    close(fd);
    if (std::string why = headerProblem(path); !why.empty())
        return why;
    if (std::string why = journalProblem(path); !why.empty())
        return why;
    store::RecordStore fieldsOnly;
    if (fieldsOnly.openTable(path, store::OpenMode::ReadOnly))
        return _(
            "not an applicant table (its fields are not 姓名, 身份证号码, 笔试成绩, 是否进面试, 其他事项)");
    // A table another program holds is not damaged: it can be read once it is let go.
    const store::Failure& failure = fieldsOnly.lastFailure();
    return heldElsewhere(failure) ? storeReason(failure, path) : damage(storeReason(failure, path));
}

bool openForReading(store::RecordStore& store, const std::string& path, std::string& why) {
    // Neither this tool nor the window ever writes a table in place, so a journal beside one is
    // never ours; SQLite, run by a user who may write the table, would play it in.
    why = journalProblem(path);
    if (why.empty() && applicants::openApplicantTable(store, path))
        return true;
    why = whyNotATable(path);
    return false;
}

bool openForReading(store::RecordStore& store, const std::string& path, std::ostream& err) {
    std::string why;
    if (openForReading(store, path, why))
        return true;
    err << errorLine(path, why);
    return false;
}

} // namespace roster
