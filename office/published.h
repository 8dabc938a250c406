#pragma once
// The table the lookup computers read, as the office's window sees it: where it is, how many
// applicants it holds and since when, the backups kept beside it, whether this user may
// publish there, and putting a backup back.

#include <ctime>
#include <string>
#include <vector>

#include "intake/intake.h"
#include "intake/store_words.h"

namespace office {

/// The group whose members may publish into the shared table's folder.
inline constexpr const char* kOfficeGroup = roster::kOfficeGroup;

struct TableInfo {
    bool readable = false;
    long count = 0;
    std::time_t modified = 0;
    std::string why; ///< when not readable: why not, in the user's language
};

TableInfo tableInfo(const std::string& table);

struct Backup {
    std::string path;
    std::string made; ///< when it was replaced, "2026-12-22 09:30:05"
    long count = -1;  ///< -1 when it cannot be read as a table
};

/// The backups import kept beside `table` (`<table>.bak-DATE`), newest first.
std::vector<Backup> backups(const std::string& table);

/// Empty when this user may publish at `table`; otherwise one sentence: what stands in the
/// way and what to do about it.
std::string publishRefusal(const std::string& table);

/// Puts `backup` back at `table` as import --replace publishes a roster: its rows written out
/// in a private folder, checked, built privately and published with the current table kept as
/// a backup.
intake::Result restore(const std::string& backup, const std::string& table, const intake::FrontEnd& front);

} // namespace office
