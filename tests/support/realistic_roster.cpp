#include "tests/support/realistic_roster.h"

#include <array>
#include <cstdio>

namespace testing_support {
namespace {

char checkCharacter(const std::string& first17) {
    static constexpr int kWeights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    int sum = 0;
    for (std::size_t i = 0; i < 17; ++i)
        sum += (first17[i] - '0') * kWeights[i];
    return "10X98765432"[sum % 11];
}

// Distinct numbers of people born in 1994-2003, in a few districts; every `xEvery`-th one is
// one whose check character is X.
std::string identityNumber(int i, bool wantX) {
    static constexpr std::array<const char*, 4> kRegions = {"610113", "110105", "310104", "320102"};
    for (int seq = 0;; ++seq) {
        char body[18];
        std::snprintf(body, sizeof body, "%s%04d%02d%02d%03d", kRegions[static_cast<std::size_t>(i % 4)],
                      1994 + i % 10, 1 + i % 12, 1 + i % 28, (i * 7 + seq) % 1000);
        std::string first17(body, 17);
        char check = checkCharacter(first17);
        if ((check == 'X') == wantX && !(first17.ends_with("00") && check == '0'))
            return first17 + check;
    }
}

// Common names, compound surnames too, none longer than the seed table's name field holds.
const std::array<const char*, 12> kNames = {"张伟", "王芳", "李娜", "刘洋", "陈静", "杨帆",
                                            "赵磊", "黄敏", "周杰", "吴迪", "徐丽", "孙浩"};

} // namespace

RealisticRoster realisticRoster(int applicants) {
    RealisticRoster r;
    r.rows.push_back({"2026年公开招聘工作人员笔试成绩", "", "", "", "", "", ""});
    r.titleRows = 1;
    r.rows.push_back({"序号", "准考证号", "姓名", "身份证号", "成绩", "是否面试", "备注"});
    r.headerWords = 4; // 身份证号, 成绩, 是否面试, 备注
    r.extraColumns = 2;
    for (int i = 0; i < applicants; ++i) {
        bool endsInX = i % 10 == 3 && r.lowerCaseX < 28;
        std::string id = identityNumber(i, endsInX);
        if (endsInX) {
            id.back() = 'x';
            ++r.lowerCaseX;
        }
        std::string name = kNames[static_cast<std::size_t>(i) % kNames.size()];
        int score = i % 37 == 5 ? 0 : 52 + (i * 13) % 45;
        std::string remark = score == 0 ? "缺考" : "无";
        std::string scoreText = std::to_string(score);
        if (i % 29 == 7) { // pasted from another sheet: a full-width space after the number
            id += "\u3000";
            ++r.trimmedValues;
        }
        if (i % 41 == 11) {
            name = " " + name + " ";
            ++r.trimmedValues;
        }
        if (i % 53 == 17) {
            scoreText = "\t" + scoreText;
            ++r.trimmedValues;
        }
        r.rows.push_back({std::to_string(i + 1), "2026" + std::to_string(100000 + i), name, id, scoreText,
                          score >= 80 ? "是" : "否", remark});
    }
    r.applicants = applicants;
    for (int i = 0; i < 4; ++i) // a spreadsheet's leftover rows: ,,,,,,
        r.rows.push_back(std::vector<std::string>(7, ""));
    for (int i = 0; i < 2; ++i) // a template's numbered rows without an applicant
        r.rows.push_back({std::to_string(applicants + i + 1), "", "", "", "", "", ""});
    r.emptyRows = 6;
    return r;
}

} // namespace testing_support
