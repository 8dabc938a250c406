#pragma once
// The administrators' commands on an applicant table. Each returns the process exit code:
// 0 all well, 1 problems found (nothing written), 2 wrong use. Every failure is reported on
// `err` with what failed, why, and what to do next.

#include <cstdio>
#include <iosfwd>
#include <string>

#include "intake/import_options.h"
#include "roster/terminal.h"

namespace roster {

int importRoster(const ImportOptions& options, std::ostream& out, std::ostream& err,
                 const Output& output = {});

/// The folder whose table the lookup window started from the menu reads.
inline constexpr const char* kMenuTableFolder = "/var/lib/applicant-lookup";

/// Where an import put its table, for the clerk: the table's full path, and when `menuFolder`
/// exists and the table is elsewhere, that the menu's window will not show it and how to
/// publish it there. Empty when nothing needs saying beyond the path.
std::string menuHint(const std::string& roster, const std::string& table, const std::string& menuFolder);
int checkTable(const std::string& table, std::ostream& out, std::ostream& err, const Output& output = {});
/// Checks a roster exactly as import would, and writes nothing.
int checkRoster(const ImportOptions& options, std::ostream& out, std::ostream& err,
                const Output& output = {});
/// True when `path` is to be checked as a table (its first bytes, or the name .edb), false for
/// a roster.
bool looksLikeTable(const std::string& path);
/// Who reads an exported CSV: a program (every field exactly as stored), or a spreadsheet program
/// (a field it would take for a formula gets a leading apostrophe, its mark for text).
enum class CsvFor { Programs, Spreadsheets };
int exportTable(const std::string& table, const std::string& encoding, std::FILE* out, std::ostream& err,
                CsvFor reader = CsvFor::Programs);

/// Makes SIGTERM, SIGINT and SIGHUP stop an import or a roster's check between two rows, or
/// while a pipe is copied or waited on, so that it removes what it has built before it exits.
void stopImportsOnSignals();

} // namespace roster
