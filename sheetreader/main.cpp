// applicant-sheet-reader: the workbook reader that the tools start for every workbook they
// read (sheets/sandbox.h). It sets its own limits and seccomp filter before it reads anything,
// reads the workbook from the descriptor it was handed, and sends its sheets back over the
// pipe it was handed. Not for running by hand.

#include <exception>
#include <optional>
#include <string>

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
    roster::serveApart(argc, argv, [](roster::ApartWork& work, roster::SheetStream& out, std::string& error) {
        auto kind = kindNamed(work.mode);
        if (!kind) {
            error = "unknown mode " + work.mode;
            return false;
        }
        // The bytes stay mapped from the sealed descriptor they came in, through which the .xls
        // reader opens them by name (the child may make no file of its own).
        roster::Workbook book{*kind, std::move(work.bytes)};
        return roster::streamSheetsHere(book, work.args, out, error, roster::StringSpill{work.scratchFd});
    });
}
