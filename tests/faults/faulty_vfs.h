#pragma once
// A SQLite VFS over the default one that fails the Nth file operation (open, write, sync,
// truncate, delete), and interposed link/renameat2/fsync that count towards the same N, so a
// test can make every single I/O step of an operation fail in turn.

#include <string>

namespace faults {

enum class Failure { IoError, DiskFull };

/// Installs the VFS as SQLite's default; from then on the Nth operation fails (0: none).
void install();
void failAt(int n, Failure kind);
/// Operations counted since the last failAt().
int operationsSeen();
/// True once the Nth operation has been reached and failed.
bool failed();

} // namespace faults
