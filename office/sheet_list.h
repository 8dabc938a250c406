#pragma once
// The sheets of a workbook, so that the clerk can tick the ones that hold the roster.

#include <string>
#include <vector>

namespace office {

struct SheetInfo {
    std::string name;
    long rows = 0;       ///< rows with a value below the first
    bool hidden = false; ///< the workbook hides it
    bool roster = false; ///< a header row naming the fields stands among its first rows
};

/// Every sheet the reader offers, in order; empty for a file that is no workbook or cannot
/// be read (the check says why).
std::vector<SheetInfo> listSheets(const std::string& path);

/// The sheets a check without a choice reads: the visible ones that hold a roster, or the
/// first visible one when none does. By their positions in `sheets`.
std::vector<std::size_t> sheetsReadByDefault(const std::vector<SheetInfo>& sheets);

} // namespace office
