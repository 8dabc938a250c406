// applicant-seed FOLDER: puts the 41-row sample table in FOLDER unless a table, or anything
// else, already stands there under the table's name; what stands there instead of a table (a
// FIFO, a link that leads nowhere, a foreign file) is named, as the window shows nothing then. The package
// runs it when it is installed or upgraded, for the folder the menu entry starts the window in; so an upgrade
// never replaces the table an office imported. It is the window's own first-start seeding, without a window:
// the table appears complete or not at all. It speaks the user's language, as the table tool does,
// and names what stands there in the tool's own words.

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "applicants/applicant_table.h"
#include "i18n/i18n.h"
#include "intake/report.h"
#include "intake/table_access.h"
#include "store/new_table.h"

namespace {

using roster::_;
using roster::fill;

int fail(const std::string& path, const char* what, int error) {
    std::string why = error != 0 ? roster::because(what, error) : std::string(what);
    std::cerr << roster::errorLine(
        path,
        fill(_("the sample table could not be made: {reason}; run applicant-seed again as a user who may "
               "write there, or import a roster with applicant-table"),
             {{"reason", why}}));
    return 1;
}

// Why what stands at `path` is not an applicant table, a link followed; empty when it is one. Only
// a regular file is opened: opening a FIFO would wait for a writer.
std::string whyNotOurs(const std::string& path, const struct stat& st) {
    store::RecordStore table;
    if (S_ISREG(st.st_mode) && applicants::openApplicantTable(table, path))
        return "";
    return roster::whyNotATable(path);
}

// What stands at `path` instead of the sample table; empty when it is an applicant table.
std::string whatStands(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return roster::because(_("cannot be looked at"), errno);
    if (!S_ISLNK(st.st_mode))
        return whyNotOurs(path, st);
    std::string target(4096, '\0');
    ssize_t n = readlink(path.c_str(), target.data(), target.size());
    target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (stat(path.c_str(), &st) != 0)
        return fill(_("is a link to {target}, which leads nowhere ({reason})"),
                    {{"target", target}, {"reason", std::strerror(errno)}});
    std::string why = whyNotOurs(path, st);
    return why.empty() ? ""
                       : fill(_("is a link to {target}: {reason}"), {{"target", target}, {"reason", why}});
}

int standsThere(const std::string& path) {
    std::string what = whatStands(path);
    if (what.empty()) {
        std::cout << fill(_("{path}: a table is already there; it was left as it is"), {{"path", path}})
                  << '\n';
        return 0;
    }
    std::cerr << roster::errorLine(
        path, fill(_("{reason}; no sample table was made and it was left as it is: move it away and run "
                     "applicant-seed again, or import a roster with applicant-table"),
                   {{"reason", what}}));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    roster::startMessages();
    if (argc != 2) {
        std::cerr << _("usage: applicant-seed FOLDER") << '\n';
        return 2;
    }
    std::string folder = argv[1];
    std::string path = folder + "/" + applicants::kTableFile;
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return fail(path, _("the folder cannot be written"), errno);
    applicants::removeLeftovers(path);
    errno = 0;
    switch (store::publishNewTable(path, applicants::applicantFields(), applicants::seedRecords())) {
    case store::NewTableResult::Published:
        std::cout << fill(_("{path}: sample table of {count} applicants made"),
                          {{"path", path}, {"count", std::to_string(applicants::seedRecords().size())}})
                  << '\n';
        return 0;
    case store::NewTableResult::AlreadyThere:
        return standsThere(path);
    case store::NewTableResult::Failed:
        break;
    }
    return fail(path, _("writing it failed"), errno);
}
