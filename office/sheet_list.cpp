#include "office/sheet_list.h"

#include "sheets/workbook_reader.h"

namespace office {

std::vector<SheetInfo> listSheets(const std::string& path, const std::function<bool()>& stopped) {
    std::vector<SheetInfo> listed;
    auto book = roster::loadWorkbook(path);
    std::vector<roster::Sheet> sheets;
    std::string error;
    // One reading for every sheet the workbook shows, which names the hidden ones; those are
    // read in a second one, only when there are any.
    if (!book || !roster::readSheets(*book, {}, sheets, error, stopped))
        return listed;
    std::vector<std::string> hidden;
    for (std::size_t n = 0; n < sheets.size(); ++n)
        if (!sheets[n].chosen)
            hidden.push_back(std::to_string(n + 1));
    std::vector<roster::Sheet> more;
    if (!hidden.empty() && roster::readSheets(*book, hidden, more, error, stopped))
        for (std::size_t n = 0; n < sheets.size() && n < more.size(); ++n)
            if (!sheets[n].chosen)
                sheets[n] = std::move(more[n]);
    for (const auto& s : sheets) {
        long rows = static_cast<long>(s.rows.size());
        listed.push_back({s.name, rows > 0 ? rows - 1 : 0});
    }
    return listed;
}

} // namespace office
