#pragma once
// The sheets fake_sheet_reader sends, for the tests that check what comes back.

#include <string>
#include <vector>

#include "sheets/workbook_reader.h"

namespace testing_support {

/// One sheet of each kind of cell, a formula and the last column among them.
inline roster::Sheet apartSheet() {
    roster::Sheet sent;
    sent.name = "名单";
    sent.rows = {{1, {{roster::CellType::Text, "姓名", "", 0}, {roster::CellType::Number, "79", "=C1+1", 2}}},
                 {7, {{roster::CellType::Boolean, "TRUE", "", 16383}}}};
    return sent;
}

/// Three sheets: one with a note and a cell shown rounded, one hidden and not read, one more.
inline std::vector<roster::Sheet> apartSheets() {
    std::vector<roster::Sheet> sent(3);
    sent[0].name = "一岗";
    sent[0].note = "说明";
    sent[0].rows = {{2, {{roster::CellType::Number, "78.77", "", 2, "78.8"}}}};
    sent[1].name = "旧成绩";
    sent[1].hidden = true;
    sent[1].chosen = false;
    sent[2].name = "二岗";
    sent[2].rows = {{1, {{roster::CellType::Text, "姓名", "", 0}}}};
    return sent;
}

/// `count` sheets of four rows, each of `textBytes` of text in all.
inline std::vector<roster::Sheet> apartSheetsOf(std::size_t count, std::size_t textBytes) {
    std::vector<roster::Sheet> made(count);
    for (std::size_t i = 0; i < count; ++i) {
        made[i].name = "岗位" + std::to_string(i + 1);
        for (long r = 1; r <= 4; ++r)
            made[i].rows.push_back({r, {{roster::CellType::Text, std::string(textBytes / 4, 'x'), "", 0}}});
    }
    return made;
}

/// What fake_sheet_reader writes to its standard output and error in the mode "prints".
inline constexpr const char* kApartNoise = "liborcus: assertion failed in the reader's own words";

} // namespace testing_support
