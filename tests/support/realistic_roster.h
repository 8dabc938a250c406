#pragma once
// A roster as an examination office saves it, with the mistakes whose repair is certain: a
// title row above the header, header words other than the field names, 序号 and 准考证号
// columns, identity numbers ending in a lower-case x, full-width spaces and tabs around
// values, and a spreadsheet's leftover rows at the end. Every value is otherwise sound, so
// that after the repairs every row passes the checks. Cells are UTF-8; the same sheet can be
// written as CSV in either encoding or as a workbook.

#include <string>
#include <vector>

namespace testing_support {

struct RealisticRoster {
    std::vector<std::vector<std::string>> rows; // title, header, applicants, leftovers
    long applicants = 0;
    // What the repairs must report, by kind.
    long titleRows = 0, headerWords = 0, extraColumns = 0, trimmedValues = 0, lowerCaseX = 0, emptyRows = 0;
};

/// `applicants` rows (300 in the office's list this imitates; 28 numbers in it ending in x).
RealisticRoster realisticRoster(int applicants = 300);

} // namespace testing_support
