#pragma once
// .ods (OpenDocument spreadsheet): the sheets' cells, read from the file's content.xml with
// our streamed unpacking and XML parsing (sheets/xml_stream.h). Liborcus's own OpenDocument filter keeps only
// the last paragraph of a cell, drops spaces written as <text:s/>, and passes over the text and error results
// of formulas; an import must lose none of that. So the cells are read here as the format defines them: the
// value from the cell's attributes (office:value-type and its value, the formula's cached result included),
// the text from all its paragraphs.

#include <string>
#include <string_view>
#include <vector>

#include "sheets/workbook_reader.h"

namespace roster {

/// streamSheetsHere for an .ods file's bytes: content.xml unpacked and parsed as a stream,
/// each row handed on as it closes, so that neither the part (651 MiB for a full sheet) nor the
/// cells are ever held. Sheets chosen by name or number take a first reading of the names.
bool readOds(std::string_view bytes, const std::vector<std::string>& choices, SheetStream& out,
             std::string& error);

} // namespace roster
