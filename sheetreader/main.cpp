// applicant-sheet-reader: the workbook reader that the tools start for every workbook they
// read (sheets/sandbox.h). It sets its own limits and seccomp filter before it reads anything,
// reads the workbook from the descriptor it was handed, and sends its sheets back over the
// pipe it was handed. Not for running by hand.

#include <exception>
#include <optional>
#include <string>

#include <unistd.h>

#include "i18n/i18n.h"
#include "sheets/sandbox.h"
#include "sheets/workbook_reader.h"

namespace {

// The mode is the workbook's kind as a number (sheets/workbook_reader.cpp's readSheets).
std::optional<roster::WorkbookKind> kindNamed(const std::string& mode) {
    try {
        int kind = std::stoi(mode);
        if (kind >= 0 && kind <= static_cast<int>(roster::WorkbookKind::Html))
            return static_cast<roster::WorkbookKind>(kind);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    roster::startMessages();
    roster::serveApart(
        argc, argv,
        [](roster::ApartWork& work, roster::SheetStream& out, std::string& error) {
            auto kind = kindNamed(work.mode);
            if (!kind) {
                error = "unknown mode " + work.mode;
                return false;
            }
            // The .xls reader opens the workbook by name, through the descriptor it came in; the
            // others need it no more.
            bool byName = *kind == roster::WorkbookKind::Xls;
            if (!byName)
                ::close(work.workbookFd);
            roster::Workbook book{*kind, std::move(work.bytes), byName ? work.workbookFd : -1};
            return roster::streamSheetsHere(book, work.args, out, error, roster::StringSpill{work.scratchFd});
        },
        true);
}
