/*
 * Answers questions about a published table straight from the disk and puts a backup back in its
 * place. Nothing is cached between calls: the table or backup is opened, or its folder tested,
 * afresh each time. Failures come back as translated text or as a count of -1. A restore goes the
 * long way round, exporting the backup to a scratch CSV and importing that over the table, so it
 * passes through the same import as a roster.
 */
#include "office/published.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "i18n/i18n.h"
#include "intake/store_words.h"
#include "intake/table_access.h"
#include "roster/export_file.h"
#include "store/platform.h"

namespace office {
namespace {

using roster::_;
using roster::fill;

namespace say {
std::string noGroup(const std::string& folder, const char* why) {
    return fill(_("{folder} cannot be written ({reason}) and there is no group applicant-office: ask an "
                  "administrator to install the applicant-lookup package"),
                {{"folder", folder}, {"reason", why}});
}
std::string cannotWrite(const std::string& folder, const char* why) {
    return fill(_("{folder} cannot be written: {reason}"), {{"folder", folder}, {"reason", why}});
}
std::string noScratch(int err) {
    return fill(
        _("cannot make a private folder in TMPDIR (or /tmp): {reason}; set TMPDIR to a folder you may "
          "write"),
        {{"reason", std::strerror(err)}});
}
} // namespace say

using roster::folderOf;

// "20261222-093005" (and "-2" when two were made in a second) as "2026-12-22 09:30:05".
std::string madeAt(const std::string& stamp) {
    // A suffix too short or without the dash at index 8 is shown as it stands; this also keeps the
    // substr calls below within range.
    if (stamp.size() < 15 || stamp[8] != '-')
        return stamp;
    // Characters past the fifteenth are dropped, so "20261222-093005-2" also reads "2026-12-22
    // 09:30:05"; only the path tells the two apart.
    return stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + " " +
           stamp.substr(9, 2) + ":" + stamp.substr(11, 2) + ":" + stamp.substr(13, 2);
}

} // namespace

TableInfo tableInfo(const std::string& table) {
    TableInfo info;
    store::RecordStore store;
    info.readable = roster::openForReading(store, table, info.why);
    if (!info.readable)
        return info;
    info.count = static_cast<long>(store.recordCount());
    struct stat st {};
    // If stat fails, modified stays 0 while the table still counts as readable.
    if (::stat(table.c_str(), &st) == 0)
        info.modified = st.st_mtime;
    return info;
}

std::vector<Backup> backups(const std::string& table) {
    std::vector<Backup> found;
    const std::string prefix = std::filesystem::path(table).filename().string() + ".bak-";
    std::error_code ec;
    // With ec given, a folder that cannot be opened yields no entries, hence an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(folderOf(table), ec)) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix) || !entry.is_regular_file(ec))
            continue;
        Backup b{entry.path().string(), madeAt(name.substr(prefix.size())), -1};
        store::RecordStore store;
        std::string why;
        // A backup that will not open stays in the list with its count at -1.
        if (roster::openForReading(store, b.path, why))
            b.count = static_cast<long>(store.recordCount());
        found.push_back(std::move(b));
    }
    // The stamp runs from year to second, so descending path order puts the latest first.
    std::sort(found.begin(), found.end(), [](const Backup& a, const Backup& b) { return a.path > b.path; });
    return found;
}

std::string publishRefusal(const std::string& table) {
    const std::string folder = folderOf(table);
    // Adding or renaming files in a folder takes both write and search permission on it.
    if (::access(folder.c_str(), W_OK | X_OK) == 0)
        return {};
    // Copied at once, since later calls may overwrite errno.
    int err = errno;
    if (err != EACCES && err != EPERM && err != EROFS)
        return say::cannotWrite(folder, std::strerror(err));
    const group* g = getgrnam(kOfficeGroup);
    // Joining a group cannot help on a read-only file system, so EROFS never reaches the advice
    // below.
    if (g == nullptr || err == EROFS)
        return g == nullptr ? say::noGroup(folder, std::strerror(err))
                            : say::cannotWrite(folder, std::strerror(err));
    return roster::writeAdvice(folder, true);
}

intake::Result restore(const std::string& backup, const std::string& table, const intake::FrontEnd& front) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, and /tmp is used.
    store::platform::PrivateFolder scratch(std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                                           "/applicant-office-");
    intake::Result r;
    if (!scratch.valid()) {
        r.where = backup;
        r.reason = say::noScratch(scratch.error());
        return r;
    }
    roster::ExportOptions e;
    e.table = backup;
    e.output = scratch.pathOf("backup.csv");
    std::ostringstream err;
    // The export's own error text becomes the reason; the table has not been touched at this
    // point.
    if (roster::exportAs(e, nullptr, err) != 0) {
        r.where = backup;
        r.reason = err.str();
        scratch.remove();
        return r;
    }
    intake::ImportOptions o;
    o.roster = e.output;
    o.table = table;
    o.replace = true;
    o.acceptWarnings = true; // its rows were published once, warnings and all
    r = intake::importRoster(o, front);
    // Removed only after the import, which reads the CSV from this folder.
    scratch.remove();
    return r;
}

} // namespace office
