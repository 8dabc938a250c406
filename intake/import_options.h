#pragma once
// What the clerk asks of one import or check of a roster.

#include <string>
#include <vector>

#include "applicants/applicant_table.h"

namespace roster {

struct ImportOptions {
    std::string roster;
    std::string table = applicants::kTableFile;
    std::string encoding;            // "gbk", "utf-8", or empty to detect
    std::vector<std::string> sheets; // of a workbook: names or numbers from 1; none for every visible one
    bool acceptWarnings = false;
    bool replace = false;
    bool strict = false;                // repairs are errors
    std::vector<std::string> flagWords; // "是=√,进入面试", "否=×": words read as 是否进面试
    std::vector<std::string> columns;   // "身份证号码=证件号码": the header cell that holds a field
};

} // namespace roster
