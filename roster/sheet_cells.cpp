#include "roster/sheet_cells.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace roster {
namespace {

std::optional<std::size_t> positiveNumber(const std::string& s) {
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size() || n < 1)
        return std::nullopt;
    return n;
}

} // namespace

std::string numberText(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15G", value);
    return buf;
}

bool mayBeChosen(const std::string& choice, std::size_t index, std::string_view name) {
    auto number = positiveNumber(choice);
    return (choice.empty() && index == 0) || name == choice || (number && *number == index + 1);
}

std::optional<std::size_t> chooseSheet(const std::vector<std::string>& names, const std::string& choice) {
    if (choice.empty())
        return names.empty() ? std::nullopt : std::optional<std::size_t>(0);
    auto named = std::find(names.begin(), names.end(), choice);
    if (named != names.end())
        return static_cast<std::size_t>(named - names.begin());
    auto n = positiveNumber(choice);
    if (n && *n <= names.size())
        return *n - 1;
    return std::nullopt;
}

std::string noSuchSheet(const std::vector<std::string>& names, const std::string& choice) {
    if (names.empty())
        return "has no sheet";
    std::string list;
    for (const auto& n : names)
        list += (list.empty() ? "" : ", ") + n;
    return "has no sheet \"" + choice + "\"; its sheets are " + list +
           " (--sheet takes a name or a number from 1)";
}

void SheetCells::put(long row, long column, Cell cell) {
    if (!keep_ || row < 0 || column < 0)
        return;
    auto& cells = rows_[row + 1];
    auto c = static_cast<std::size_t>(column);
    if (cells.size() <= c)
        cells.resize(c + 1);
    cells[c] = std::move(cell);
}

std::vector<SheetRow> SheetCells::rows() {
    std::vector<SheetRow> out;
    for (auto& [number, cells] : rows_)
        if (!std::all_of(cells.begin(), cells.end(), isBlank))
            out.push_back({number, std::move(cells)});
    return out;
}

} // namespace roster
