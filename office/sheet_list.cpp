#include "office/sheet_list.h"

#include <algorithm>

#include "intake/workbook_import.h"
#include "sheets/workbook_reader.h"

namespace office {

std::vector<SheetInfo> listSheets(const std::string& path) {
    std::vector<SheetInfo> list;
    auto book = roster::loadWorkbook(path);
    std::vector<roster::Sheet> sheets;
    std::string error;
    if (!book || !roster::readSheets(*book, {}, sheets, error))
        return list;
    // Hidden sheets are read only when named: name every sheet, so that they too show their rows.
    std::vector<std::string> all;
    for (const auto& s : sheets)
        all.push_back(s.name);
    if (std::any_of(sheets.begin(), sheets.end(), [](const roster::Sheet& s) { return !s.chosen; }) &&
        !roster::readSheets(*book, all, sheets, error))
        return list;
    for (const auto& s : sheets) {
        long rows = static_cast<long>(s.rows.size());
        list.push_back({s.name, rows > 0 ? rows - 1 : 0, s.hidden, roster::holdsRoster(s)});
    }
    return list;
}

std::vector<std::size_t> sheetsReadByDefault(const std::vector<SheetInfo>& sheets) {
    std::vector<std::size_t> read, visible;
    for (std::size_t s = 0; s < sheets.size(); ++s) {
        if (sheets[s].hidden)
            continue;
        visible.push_back(s);
        if (sheets[s].roster)
            read.push_back(s);
    }
    if (read.empty() && !visible.empty())
        read.push_back(visible.front());
    return read;
}

} // namespace office
