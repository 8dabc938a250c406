#pragma once
// Finds identity numbers that stand on several rows, in a scratch database on disk, so that a
// million rows need no more memory than a few. Every SQLite step is checked: a finder that
// cannot keep count says so (ok() and error()) instead of finding nothing. An import finds
// them through the index of the table it builds instead (and names their lines by
// intake/record_lines).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace roster {

class Problems;

class DuplicateFinder {
public:
    /// Keeps its numbers in a new file at `path`, or with an empty path in a temporary file.
    explicit DuplicateFinder(const std::string& path = "");
    ~DuplicateFinder();
    DuplicateFinder(const DuplicateFinder&) = delete;
    DuplicateFinder& operator=(const DuplicateFinder&) = delete;

    void add(const std::string& id, std::int64_t place);
    /// Calls `found` with each number seen more than once, its first place and all places
    /// ("2, 4"), in the order of the first places. False when the finder failed at any point.
    bool report(
        const std::function<void(const std::string& id, std::int64_t first, const std::string& all)>& found);
    bool ok() const { return error_.empty(); }
    /// Stops the SQLite work running now (the search of report(), say), which then fails;
    /// safe from another thread while this one works.
    void interrupt();
    /// Whether interrupt() was called: a failure since is the caller's doing, not SQLite's.
    bool interrupted() const { return interrupted_; }
    /// SQLite's reason for the first failure.
    const std::string& error() const { return error_; }

private:
    struct Close {
        void operator()(sqlite3* db) const;
    };
    struct Finalize {
        void operator()(sqlite3_stmt* s) const;
    };
    using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

    bool check(int rc, int wanted);
    bool exec(const char* sql);
    Statement prepare(const char* sql);
    std::unique_ptr<sqlite3, Close> db_;
    Statement insert_; // after db_, so that it is finalized first
    std::string error_;
    std::atomic<bool> interrupted_{false};
};

/// Reports each number `dups` saw more than once, at its first place (`place` names it), or
/// at `where` that the numbers could not be counted. `rows` names the list of all its places
/// ("2, 4") where they need more than their numbers; `told` leaves out numbers reported
/// otherwise already. An interrupted search reports nothing more.
void reportDuplicates(DuplicateFinder& dups, Problems& problems, const std::string& where,
                      const std::function<std::string(std::int64_t)>& place,
                      const std::function<std::string(const std::string&)>& rows = {},
                      const std::function<bool(const std::string& id)>& told = {});

} // namespace roster
