#pragma once
// Small fixtures shared by the tests: temporary directories, file bytes, and running a piece
// of a test without root's power over file permissions.

#include <functional>
#include <set>
#include <string>
#include <vector>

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

/// GBK bytes of a UTF-8 literal; fails the test when it has no GBK form.
std::string gbk(const char* utf8);

} // namespace testing_support
