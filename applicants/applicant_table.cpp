#include "applicants/applicant_table.h"

#include <algorithm>
#include <array>

#include "store/new_table.h"
#include "store/platform.h"
#include "text/gbk.h"

namespace applicants {
namespace {

struct SeedRow {
    const char* name;
    const char* idNumber;
    int score;
    const char* interview;
    const char* remark;
};

// Fictitious people; the numbers have the form of identity numbers, with valid check digits.
constexpr std::array<SeedRow, 41> kSeedRows{{
    {"张晓明", "610113199411035753", 79, "是", "无"},  {"李静怡", "440106199504087688", 76, "是", "无"},
    {"王浩然", "320102199404096314", 76, "是", "无"},  {"刘思远", "510107199503270207", 71, "是", "无"},
    {"陈雨欣", "440106200009096849", 71, "是", "无"},  {"杨子涵", "440106199503146869", 70, "是", "无"},
    {"赵一鸣", "320102199710270018", 69, "是", "无"},  {"黄佳琪", "440106199405220738", 69, "是", "无"},
    {"周文博", "310104199803049196", 68, "是", "无"},  {"吴梦瑶", "330106200108278298", 68, "是", "无"},
    {"徐志强", "330106199905211824", 68, "是", "无"},  {"孙丽娟", "440106200110266988", 67, "否", "无"},
    {"马俊杰", "510107199511212824", 66, "否", "无"},  {"朱秀英", "31010419951018567X", 66, "否", "无"},
    {"胡建国", "510107200112071425", 65, "否", "无"},  {"郭晨曦", "330106199612020725", 65, "否", "无"},
    {"何家豪", "61011319970124246X", 65, "否", "无"},  {"林小燕", "330106199811129379", 63, "否", "无"},
    {"罗海涛", "440106199509210067", 62, "否", "无"},  {"高雅琴", "310104199602097685", 61, "否", "无"},
    {"梁宇航", "31010420010328334X", 61, "否", "无"},  {"宋晓峰", "320102200101045005", 61, "否", "无"},
    {"郑美玲", "320102199708138683", 60, "否", "无"},  {"谢天宇", "420111200107128231", 58, "否", "无"},
    {"韩冰", "510107200010215037", 58, "否", "无"},    {"唐明轩", "440106199810029830", 58, "否", "无"},
    {"冯丹", "510107199401248033", 57, "否", "无"},    {"于洋洋", "330106199503118571", 55, "否", "无"},
    {"董思琪", "610113199609285782", 51, "否", "无"},  {"萧逸", "440106199411231687", 51, "否", "无"},
    {"程立新", "420111199810033925", 51, "否", "无"},  {"曹阳", "420111199811283459", 49, "否", "无"},
    {"袁芳菲", "320102199507287666", 0, "否", "缺考"}, {"邓凯", "420111199808131788", 0, "否", "缺考"},
    {"许文静", "310104199704213237", 48, "是", "无"},  {"傅国栋", "320102199606279143", 60, "是", "无"},
    {"沈丽", "610113199410235307", 57, "是", "无"},    {"曾志伟", "11010519951008750X", 56, "是", "无"},
    {"彭欣然", "310104199506178629", 55, "是", "无"},  {"吕子豪", "420111199703248277", 50, "是", "无"},
    {"苏晴", "420111199411037267", 42, "是", "无"},
}};

// Every literal here is plain Chinese that GBK holds; a failure is a programming error
// that the tests catch, and yields an empty text rather than a wrong one.
std::string gbk(const char* utf8) {
    return text::utf8ToGbk(utf8).value_or(std::string());
}

store::Record toRecord(const SeedRow& row) {
    return {gbk(row.name), std::string(row.idNumber), static_cast<double>(row.score), gbk(row.interview),
            gbk(row.remark)};
}

bool hasField(const std::vector<store::FieldSpec>& fields, const store::FieldSpec& wanted) {
    return std::any_of(fields.begin(), fields.end(), [&](const store::FieldSpec& f) {
        return f.name == wanted.name && f.typeCode == wanted.typeCode;
    });
}

} // namespace

const FieldNames& fieldNames() {
    static const FieldNames names{gbk("姓名"), gbk("身份证号码"), gbk("笔试成绩"), gbk("是否进面试"),
                                  gbk("其他事项")};
    return names;
}

std::vector<store::FieldSpec> applicantFields() {
    const FieldNames& n = fieldNames();
    std::vector<store::FieldSpec> fields(5);
    fields[0].name = n.name;
    fields[0].typeCode = store::kTextType;
    fields[0].maxLength = 6;
    fields[1].name = n.idNumber;
    fields[1].typeCode = store::kTextType;
    fields[1].maxLength = 18;
    fields[1].indexed = true;
    fields[2].name = n.score;
    fields[2].typeCode = store::kNumericType;
    fields[3].name = n.interview;
    fields[3].typeCode = store::kTextType;
    fields[4].name = n.remark;
    fields[4].typeCode = store::kTextType;
    return fields;
}

const std::vector<store::Record>& seedRecords() {
    static const std::vector<store::Record> records = [] {
        std::vector<store::Record> r;
        for (const auto& row : kSeedRows)
            r.push_back(toRecord(row));
        return r;
    }();
    return records;
}

bool createAndSeedTable(store::RecordStore& store, const std::string& path) {
    store.closeTable();
    if (store::publishNewTable(path, applicantFields(), seedRecords()) == store::NewTableResult::Failed)
        return false;
    return openApplicantTable(store, path);
}

void removeLeftovers(const std::string& path) {
    store::platform::removeStaleTempFiles(path);
}

bool openApplicantTable(store::RecordStore& store, const std::string& path) {
    if (!store.openTable(path, store::OpenMode::ReadOnly))
        return false;
    for (const auto& wanted : applicantFields()) {
        if (!hasField(store.fields(), wanted)) {
            store.closeTable();
            return false;
        }
    }
    return true;
}

} // namespace applicants
