#pragma once
// The sheets of a workbook, so that the clerk can choose the one that holds the roster.

#include <functional>
#include <string>
#include <vector>

namespace office {

struct SheetInfo {
    std::string name;
    long rows = 0; ///< rows with a value below the header
};

/// Every sheet the reader offers, in order; empty for a file that is no workbook or cannot
/// be read (the check says why), and when `stopped` says true while they are read.
std::vector<SheetInfo> listSheets(const std::string& path, const std::function<bool()>& stopped = {});

} // namespace office
