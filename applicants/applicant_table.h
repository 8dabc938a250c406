#pragma once
// The applicant table: its file, how a start opens it, and the 41 sample applicants a first
// start fills it with.

#include <string>
#include <vector>

#include "applicants/applicant.h"
#include "store/field.h"
#include "store/record_store.h"

namespace applicants {

/// The table file, relative to the working directory.
inline constexpr const char* kTableFile = "例子.edb";

/// The 41 sample applicants, texts in GBK, in append order.
const std::vector<Applicant>& seedApplicants();

/// The same as records of the table.
const std::vector<store::Record>& seedRecords();

/// Creates the table at `path` filled with the sample applicants, unless a table appeared
/// there meanwhile, then opens whichever table stands there. False when no table could be
/// created; then no table is open.
bool createAndSeedTable(store::RecordStore& store, const std::string& path);

/// Removes what killed first starts left beside `path` (never the table itself).
void removeLeftovers(const std::string& path);

/// Opens `path` for reading and keeps it open only when it holds the five applicant fields
/// with their types; otherwise no table is open and lookups find nothing, and `error` (when
/// given) says why.
bool openApplicantTable(store::RecordStore& store, const std::string& path, std::string* error = nullptr);

/// What a start does with the table at `path`: when something stands there, removes what
/// killed starts left beside it and opens it for reading; otherwise creates and seeds it.
/// False when no table is open afterwards.
bool openOrSeed(store::RecordStore& store, const std::string& path);

} // namespace applicants
