#pragma once
// Small fixtures shared by the tests: temporary directories, file bytes, and running a piece
// of a test without root's power over file permissions.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <sched.h>

#include "applicants/applicant.h"
#include "store/record_store.h"

namespace testing_support {

/// A fresh directory below $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    /// Names of the entries in the directory.
    std::set<std::string> entries() const;

private:
    std::string path_;
};

/// A real filesystem of a few KiB (tmpfs, mounted on `dir` for as long as this object lives;
/// needs root) that runs full somewhere in what a test does, or is full from the start.
class SmallFilesystem {
public:
    SmallFilesystem(const std::string& dir, int kib);
    ~SmallFilesystem();
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;
    bool mounted() const { return mounted_; }
    /// Writes a file until no byte more fits.
    void fill() const;

private:
    std::string dir_;
    bool mounted_ = false;
};

/// Makes `dir` the working directory for as long as this object lives.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& dir);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::string previous_;
};

/// Restricts this process (and what it starts meanwhile) to its first usable core for as long
/// as this object lives, as taskset would: a test of threads then runs as on a one-core machine.
class OnOneCore {
public:
    OnOneCore();
    ~OnOneCore();
    OnOneCore(const OnOneCore&) = delete;
    OnOneCore& operator=(const OnOneCore&) = delete;

private:
    cpu_set_t all_{};
};

std::string readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::string& bytes);

/// Runs `body` in a forked child without root's privileges (as nobody when the tests run
/// as root) and returns its exit status: body's result, or 128 + signal number.
int runUnprivileged(const std::function<int()>& body);

/// Every record of the open applicant table, its five fields read by name as the lookup
/// reads them (records the store cannot vouch for are skipped, as lookups skip them).
std::vector<store::Record> readAllRecords(store::RecordStore& table);

/// Every record of the applicant table at `path`; empty when it cannot be opened as one.
std::vector<store::Record> readTableFile(const std::string& path);

/// The applicants of the table at `path`, each field read by its name; empty when it cannot be
/// opened, and a default applicant for a record that is not one.
std::vector<applicants::Applicant> readApplicants(const std::string& path);

/// `rows` CSV lines of applicants with valid, distinct identity numbers and nothing to warn
/// about (no header), UTF-8.
std::string soundRows(int rows);

/// GBK bytes of a UTF-8 literal; fails the test when it has no GBK form.
std::string gbk(const char* utf8);

/// UTF-16 of well-formed UTF-8, with its byte order mark, as "Unicode text" is saved.
std::string utf16(const std::string& utf8, bool bigEndian);

} // namespace testing_support
