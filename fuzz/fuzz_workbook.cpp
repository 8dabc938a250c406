// A workbook reader on any bytes: one format per target (FUZZ_KIND), so that each corpus
// grows within its own format. Every sheet the workbook names is read, or refused with a
// reason, without a crash, a leak or a hang, and within the bounds of sheets/bounds.h.
// .xlsx and .ods are read in this process, so that the fuzzer sees (and is guided by) the zip
// and XML parsing and the bounds; .xls and XML Spreadsheet 2003 are read as the tool reads them,
// apart in a child (sheets/sandbox.h), since FreeXL's and liborcus's own faults are known (an
// assertion in liborcus's XML parser on a cut document, for one) and only the child may have
// them: there the promise is that any file ends as a sheet or a reason.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "sheets/workbook_reader.h"

namespace {
constexpr roster::WorkbookKind kKind = roster::WorkbookKind::FUZZ_KIND;
constexpr bool kApart = kKind == roster::WorkbookKind::Xls || kKind == roster::WorkbookKind::XmlSpreadsheet;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto book = roster::asWorkbook(std::string(reinterpret_cast<const char*>(data), size));
    if (!book || book->kind != kKind)
        return 0;
    for (const char* choice : {"", "2"}) {
        roster::Sheet sheet;
        std::string why;
        bool read = kApart ? roster::readSheet(*book, choice, sheet, why)
                           : roster::readSheetHere(*book, choice, sheet, why);
        if (!read && why.empty())
            std::abort(); // a refusal always has its reason
    }
    return 0;
}
