#pragma once
// Small services on GBK byte strings used by the lookup.

#include <string>
#include <string_view>

namespace text {

/// Removes blanks at both ends: ASCII space, tab, CR and LF (a number copied from a
/// spreadsheet cell arrives with its line end) and the full-width space (GBK A1 A1).
/// Walks characters from the start, so the trail byte of a double-byte character (啊 is
/// B0 A1) is never taken for the first byte of a blank.
std::string trimBlanks(std::string_view gbk);

/// Decimal text of a number: whole numbers without a fractional part ("79", "0"), others in
/// the shortest form that reads back as the same number.
std::string numberToText(double value);

} // namespace text
