#pragma once
// The store's failures in the user's language: what failed, why (the system's reason, or
// SQLite's in our own words) and, where this user may not write, what to do about it.

#include <string>

#include "store/failure.h"

namespace roster {

/// The system group whose members may publish into the folder of the menu's table.
inline constexpr const char* kOfficeGroup = "applicant-office";

/// Why a step of the store failed on the table at `path`, e.g. "cannot create it: Permission
/// denied; ask the administrator …", in the user's language.
std::string storeReason(const store::Failure& failure, const std::string& path);

/// True when SQLite could not read or write the table because another process holds it.
bool heldElsewhere(const store::Failure& failure);

/// Why the table at `path` cannot be opened and locked for replacing (the system's error number
/// `err`), with what to do when this user may not.
std::string lockReason(int err, const std::string& path);

/// True when `folder` belongs to the office's group.
bool belongsToOfficeGroup(const std::string& folder);

/// What to do when this user may not write `folder`: when the folder belongs to the office's
/// group (or is the office's shared folder, `officeFolder`, which should), to be added to it,
/// to log in again once added, or to have the folder given back to the group; otherwise to ask
/// the administrator or to choose another folder.
std::string writeAdvice(const std::string& folder, bool officeFolder = false);

/// The folder `path` stands in ("." for a bare name).
std::string folderOf(const std::string& path);

} // namespace roster
