// applicant-seed FOLDER: puts the 41-row sample table in FOLDER unless a table, or anything
// else, already stands there under the table's name. The package runs it when it is installed
// or upgraded, for the folder the menu entry starts the window in; so an upgrade never
// replaces the table an office imported. It is the window's own first-start seeding, without
// a window: the table appears complete or not at all.

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include <unistd.h>

#include "applicants/applicant_table.h"
#include "store/new_table.h"

namespace {

int fail(const std::string& path, const char* why, int error) {
    std::cerr << path << ": error: the sample table could not be made: " << why;
    if (error != 0)
        std::cerr << " (" << std::strerror(error) << ")";
    std::cerr << "; run applicant-seed again as a user who may write there, or import a roster with "
                 "applicant-table\n";
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: applicant-seed FOLDER\n";
        return 2;
    }
    std::string folder = argv[1];
    std::string path = folder + "/" + applicants::kTableFile;
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return fail(path, "the folder cannot be written", errno);
    applicants::removeLeftovers(path);
    errno = 0;
    switch (store::publishNewTable(path, applicants::applicantFields(), applicants::seedRecords())) {
    case store::NewTableResult::Published:
        std::cout << path << ": sample table of " << applicants::seedRecords().size() << " applicants made\n";
        return 0;
    case store::NewTableResult::AlreadyThere:
        std::cout << path << ": a table is already there; it was left as it is\n";
        return 0;
    case store::NewTableResult::Failed:
        break;
    }
    return fail(path, "writing it failed", errno);
}
