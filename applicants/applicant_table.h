#pragma once
// The applicant table: its file, its five fields, and the 41 sample applicants a first start
// fills it with.

#include <string>
#include <vector>

#include "store/field.h"
#include "store/record_store.h"

namespace applicants {

/// The table file, relative to the working directory.
inline constexpr const char* kTableFile = "例子.edb";

/// Field names as GBK bytes, the form in which they are stored and looked up.
struct FieldNames {
    std::string name, idNumber, score, interview, remark;
};
const FieldNames& fieldNames();

/// The five fields in table order: 姓名, 身份证号码, 笔试成绩, 是否进面试, 其他事项.
std::vector<store::FieldSpec> applicantFields();

/// The 41 sample applicants, texts in GBK, in append order.
const std::vector<store::Record>& seedRecords();

/// Creates the table at `path` filled with the sample applicants, unless a table appeared
/// there meanwhile, then opens whichever table stands there. False when no table could be
/// created; then no table is open.
bool createAndSeedTable(store::RecordStore& store, const std::string& path);

/// Removes what killed first starts left beside `path` (never the table itself).
void removeLeftovers(const std::string& path);

/// Opens `path` for reading and keeps it open only when it holds the five applicant fields
/// with their types; otherwise no table is open and lookups find nothing.
bool openApplicantTable(store::RecordStore& store, const std::string& path);

} // namespace applicants
