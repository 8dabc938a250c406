#pragma once
// .xlsx and .xlsm read as a stream, with our own reading of the workbook's parts: liborcus's
// filter unpacks every sheet whole and passes over formula results that are error values or
// TRUE/FALSE, texts kept inside the cells and which sheets are hidden.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sheets/shared_strings.h"
#include "sheets/workbook_reader.h"
#include "sheets/xml_chunks.h"

namespace roster {

/// Every sheet of an .xlsx file's bytes in file order, each chosen one with its cells, handed to
/// `out` as its part is unpacked and parsed, so that neither the part nor its cells are ever held
/// whole; only the cell formats and the shared strings are (within bounds::kSheetTextBytes; with a
/// scratch file in `spill`, those past its heldBytes wait there). What a cell holds is read as a
/// spreadsheet keeps it: shared strings without their phonetic guides (<rPh>, which a Japanese or
/// Chinese spreadsheet keeps beside a name and never shows), texts kept inside the cells
/// (`t="inlineStr"`, as streaming writers and Python's openpyxl write every text, rich-text runs
/// joined) and typed `t="str"`, numbers with what their format shows, TRUE/FALSE, and formulas with
/// the value they last computed, an error value (#N/A) named as such; which sheets are hidden comes
/// from the workbook. False with the reason, in the user's language, when it cannot be read, also
/// after some sheets were handed on.
/// A sheet's part is parsed in chunks on several threads (sheets/xml_chunks.h) as `chunks` says,
/// or as the machine and the part's size make worth it.
bool readXlsxStreamed(std::string_view bytes, const std::vector<std::string>& choices, SheetStream& out,
                      std::string& error, StringSpill spill = {},
                      const std::optional<ChunkOptions>& chunks = std::nullopt);

} // namespace roster
