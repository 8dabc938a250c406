// Power loss during a real run of a real program: the run is recorded below the program (the
// recorder library), every crash state the file-system model allows is built from the
// recording (crash_model.h), and each state is checked on a copy of its own:
// - the file under the program's name for it is the old one or the new one: a table opened by
//   the store and compared record by record, an exported file byte for byte; or it is
//   absent, where nothing stood there before and the program had not yet said it was done;
//   once the program has said so (or ended with 0), it is the new one;
// - every backup the program made is the old table, whole, and is there once it said so;
// - the program's input files are as they were;
// - anything else is the program's own private leftover, which its next start removes
//   (the store's own cleanup, run on the copy).
// Usage: crash_states SCENARIO --recorder LIB --tool PATH --seed PATH --lookup PATH
//        --unsafe PATH --office PATH [--all] [--keep DIR]
// The scenarios unsafe_* run a writer known to be unsafe: there the checker must find losses.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "applicants/applicant_table.h"
#include "intake/atomic_file.h"
#include "store/platform.h"
#include "store/record_store.h"
#include "tests/crash/crash_model.h"
#include "tests/support/realistic_roster.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Programs {
    std::string recorder, tool, seed, lookup, unsafe, office;
};

enum class Kind { Table, File };

struct Scenario {
    std::string name;     // as printed
    std::string key;      // as given on the command line
    Kind kind;            // what stands under the target name
    std::string target;   // the name the program writes
    std::string saysDone; // a piece of its message on success; empty: it ends with 0
    std::string mustLose; // for a writer known to be unsafe: a piece of the loss it must show
    // Prepares the folder; returns the command to record (empty for the window).
    std::function<std::vector<std::string>(const Programs&, const std::string& folder)> setup;
};

const std::string kTable = applicants::kTableFile;
std::string g_tmp; // this run's own temporary folder

// A roster of `rows` applicants as an office saves it, as UTF-8 CSV.
void writeRoster(const std::string& path, int rows) {
    auto roster = testing_support::realisticRoster(rows);
    std::ofstream out(path, std::ios::binary);
    for (auto& row : roster.rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            const std::string& cell = row[c];
            std::string quoted;
            for (char ch : cell)
                quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
            out << (c > 0 ? "," : "") << '"' << quoted << '"';
        }
        out << "\r\n";
    }
}

int run(const std::vector<std::string>& argv, const std::string& dir,
        const std::vector<std::string>& extraEnv, std::string* out = nullptr);

void mustRun(const std::vector<std::string>& argv, const std::string& dir) {
    std::string out;
    if (run(argv, dir, {}, &out) != 0)
        throw std::runtime_error("setup failed: " + argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + ": " +
                                 out);
}

// Rosters of different lengths make different tables.
std::vector<std::string> importInto(const Programs& p, const std::string& folder, int rows, bool replace) {
    std::string roster = folder + "/roster" + std::to_string(rows) + ".csv";
    writeRoster(roster, rows);
    std::vector<std::string> cmd = {p.tool, "import", roster, "--table", folder + "/" + kTable};
    if (replace)
        cmd.push_back("--replace");
    return cmd;
}

// An older export stands under the name; the table exported now holds other applicants.
std::vector<std::string> exportOver(const Programs& p, const std::string& folder, const std::string& format) {
    std::string other = folder + "/other.edb", name = folder + "/out." + format;
    auto first = importInto(p, folder, 1500, false);
    first[4] = other;
    mustRun(first, folder);
    mustRun({p.tool, "export", "--table", other, "--format", format, "-o", name}, folder);
    fs::remove(other);
    mustRun(importInto(p, folder, 3000, false), folder);
    return {p.tool, "export", "--table", folder + "/" + kTable, "--format", format, "-o", name};
}

// A writer that replaces out.txt unsafely, and the loss the checker must find in it.
Scenario unsafe(const std::string& mode, const std::string& loss) {
    return {"unsafe writer, " + mode,
            "unsafe_" + mode,
            Kind::File,
            "out.txt",
            "done",
            loss,
            [mode](const Programs& p, const std::string& folder) {
                std::string old;
                for (int i = 0; i < 100; ++i)
                    old += "old line " + std::to_string(i) + "\n";
                std::ofstream(folder + "/out.txt", std::ios::binary) << old;
                return std::vector<std::string>{p.unsafe, mode, folder};
            }};
}

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> all = {
        {"first start of the lookup window", "seed_window", Kind::Table, kTable, "", "",
         [](const Programs&, const std::string&) { return std::vector<std::string>{}; }},
        {"applicant-seed", "applicant_seed", Kind::Table, kTable, "sample table of", "",
         [](const Programs& p, const std::string& folder) {
             return std::vector<std::string>{p.seed, folder};
         }},
        {"import", "import", Kind::Table, kTable, "imported", "",
         [](const Programs& p, const std::string& folder) { return importInto(p, folder, 3000, false); }},
        {"import --replace", "import_replace", Kind::Table, kTable, "imported", "",
         [](const Programs& p, const std::string& folder) {
             mustRun(importInto(p, folder, 2000, false), folder);
             return importInto(p, folder, 3000, true);
         }},
        {"export -o out.csv", "export_csv", Kind::File, "out.csv", "", "",
         [](const Programs& p, const std::string& folder) { return exportOver(p, folder, "csv"); }},
        {"export -o out.xlsx", "export_xlsx", Kind::File, "out.xlsx", "", "",
         [](const Programs& p, const std::string& folder) { return exportOver(p, folder, "xlsx"); }},
        // The office's window (driven offscreen) publishing a roster over the table, and putting
        // the backup back, the table it replaces kept as a backup in turn.
        {"office publish", "office_publish", Kind::Table, kTable, "told: ", "",
         [](const Programs& p, const std::string& folder) {
             mustRun(importInto(p, folder, 2000, false), folder);
             auto cmd = importInto(p, folder, 3000, true);
             return std::vector<std::string>{p.office, "publish", cmd[4], cmd[2]};
         }},
        {"office restore", "office_restore", Kind::Table, kTable, "told: ", "",
         [](const Programs& p, const std::string& folder) {
             mustRun(importInto(p, folder, 2000, false), folder);
             mustRun(importInto(p, folder, 3000, true), folder);
             return std::vector<std::string>{p.office, "restore", folder + "/" + kTable};
         }},
        unsafe("rename-without-sync", "is neither the old nor the new one"),
        unsafe("unsynced-folder", "is not the new one, though the program had said it was done"),
        unsafe("in-place", "is neither the old nor the new one"),
        {"unsafe writer, a table in place", "unsafe_table-in-place", Kind::Table, kTable, "done",
         "is neither the old nor the new one",
         [](const Programs& p, const std::string& folder) {
             // The old table is the sample one; the new one is a real import, written over it page by page.
             mustRun({p.seed, folder}, folder);
             std::string newTable = g_tmp + "/new.edb";
             auto cmd = importInto(p, g_tmp, 300, false);
             cmd[4] = newTable;
             mustRun(cmd, g_tmp);
             return std::vector<std::string>{p.unsafe, "in-place", folder, kTable, newTable};
         }},
    };
    return all;
}

std::vector<std::string> baseEnv(const std::string& tmp) {
    std::vector<std::string> env = {
        "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "LANGUAGE=", "TMPDIR=" + tmp, "QT_QPA_PLATFORM=offscreen",
        "HOME=" + tmp};
    if (const char* path = getenv("PATH"))
        env.push_back(std::string("PATH=") + path);
    return env;
}

pid_t start(const std::vector<std::string>& argv, const std::string& dir,
            const std::vector<std::string>& extraEnv, int outFd) {
    std::vector<std::string> env = baseEnv(g_tmp);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args, envp;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        if (outFd >= 0) {
            dup2(outFd, 1);
            dup2(outFd, 2);
        }
        if (chdir(dir.c_str()) == 0)
            execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    return pid;
}

int exitCode(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int run(const std::vector<std::string>& argv, const std::string& dir,
        const std::vector<std::string>& extraEnv, std::string* out) {
    std::string outPath = g_tmp + "/output.txt";
    std::FILE* f = std::fopen(outPath.c_str(), "w");
    int code = exitCode(start(argv, dir, extraEnv, f != nullptr ? fileno(f) : -1));
    if (f != nullptr)
        std::fclose(f);
    if (out != nullptr) {
        std::ifstream in(outPath);
        std::ostringstream s;
        s << in.rdbuf();
        *out = s.str();
    }
    return code;
}

bool building(const std::string& folder) {
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(".new-") != std::string::npos)
            return true;
    return false;
}

// The window seeds its table as it starts; once the table stands and its build is gone, the
// window is closed.
int runWindow(const Programs& p, const std::string& folder, const std::vector<std::string>& env) {
    pid_t pid = start({p.lookup}, folder, env, -1);
    auto end = std::chrono::steady_clock::now() + 30s;
    while ((!fs::exists(folder + "/" + kTable) || building(folder)) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(300ms);
    kill(pid, SIGTERM);
    exitCode(pid);
    return fs::exists(folder + "/" + kTable) ? 0 : 1;
}

struct Table {
    std::vector<store::FieldSpec> fields;
    std::vector<store::Record> records;
};

bool operator==(const Table& x, const Table& y) {
    auto same = [](const store::FieldSpec& a, const store::FieldSpec& b) {
        return a.name == b.name && a.typeCode == b.typeCode && a.maxLength == b.maxLength;
    };
    return x.records == y.records &&
           std::equal(x.fields.begin(), x.fields.end(), y.fields.begin(), y.fields.end(), same);
}

// The table at `path` as the store reads it, or why it cannot be read whole.
std::optional<Table> readTable(const std::string& path, std::string& why) {
    store::RecordStore store;
    if (!store.openTable(path, store::OpenMode::ReadOnly)) {
        why = "the store refuses it (" + store.lastError() + ")";
        return std::nullopt;
    }
    Table t{store.fields(), {}};
    bool whole = true;
    bool read = store.forEachRecord([&](std::int64_t, const store::Record* values) {
        if (values == nullptr)
            whole = false;
        else
            t.records.push_back(*values);
    });
    if (!read || !whole) {
        why = "a record of it cannot be read";
        return std::nullopt;
    }
    return t;
}

std::optional<std::string> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What one run must leave in every crash state.
struct Expected {
    Kind kind = Kind::Table;
    std::string target;
    std::optional<std::string> oldBytes, newBytes;
    std::optional<Table> oldTable, newTable;
    std::set<std::string> backups;
    std::map<std::string, std::optional<std::string>> inputs;
};

std::string describe(const crash::Choice& c) {
    std::ostringstream s;
    s << "after " << c.prefix << " operations, of the unsynced ones kept:";
    for (std::size_t i : c.kept)
        s << " " << i;
    if (c.torn != SIZE_MAX)
        s << "; operation " << c.torn << " torn";
    if (c.swapFirst != SIZE_MAX)
        s << "; " << c.swapFirst << " and " << c.swapSecond << " reversed";
    return s.str();
}

// Checks states from memory; a file is written out and opened by the store only when its bytes
// are neither the old nor the new ones, and each verdict is kept for the same bytes again.
class Checker {
public:
    Checker(Expected e, std::string work, std::function<void(const std::string&)> cleanUp)
        : e_(std::move(e)), work_(std::move(work)), cleanUp_(std::move(cleanUp)) {}

    // Why the state is a loss; empty when it is not.
    std::string check(const crash::Tree& state, bool said) {
        auto entries = crash::rootEntries(state);
        std::string why = checkTarget(entries, said);
        if (why.empty())
            why = checkBackups(entries, said);
        if (why.empty())
            why = checkInputs(entries);
        if (why.empty())
            why = checkLeftovers(state, entries);
        return why;
    }

private:
    struct Verdict {
        bool isOld = false, isNew = false;
        std::string why;
    };

    Verdict verdict(const std::string& bytes) {
        auto key = crash::digest(bytes);
        auto it = verdicts_.find(key);
        if (it != verdicts_.end())
            return it->second;
        Verdict v;
        v.isOld = bytes == e_.oldBytes;
        v.isNew = bytes == e_.newBytes;
        if (e_.kind == Kind::Table && !v.isOld && !v.isNew) {
            std::string probe = work_ + "/probe";
            fs::remove_all(probe);
            fs::create_directories(probe);
            std::ofstream(probe + "/" + e_.target, std::ios::binary) << bytes;
            v.why = "it differs from both";
            auto t = readTable(probe + "/" + e_.target, v.why);
            v.isOld = t && e_.oldTable && *t == *e_.oldTable;
            v.isNew = t && e_.newTable && *t == *e_.newTable;
        } else if (!v.isOld && !v.isNew) {
            v.why = "its bytes differ from both";
        }
        return verdicts_[key] = v;
    }

    bool targetIsOld(const std::map<std::string, const crash::Node*>& entries) {
        auto it = entries.find(e_.target);
        return it == entries.end() ? !e_.oldBytes : !it->second->dir && verdict(it->second->data).isOld;
    }

    std::string checkTarget(const std::map<std::string, const crash::Node*>& entries, bool said) {
        auto it = entries.find(e_.target);
        if (it == entries.end()) {
            if (said)
                return e_.target + " is missing, though the program had said it was done";
            return e_.oldBytes ? e_.target + " is missing, though it stood there before" : "";
        }
        if (it->second->dir)
            return e_.target + " is a folder";
        Verdict v = verdict(it->second->data);
        if (said && !v.isNew)
            return e_.target + " is not the new one, though the program had said it was done: " +
                   (v.isOld ? "it is the old one" : v.why);
        return v.isOld || v.isNew ? "" : e_.target + " is neither the old nor the new one: " + v.why;
    }

    std::string checkBackups(const std::map<std::string, const crash::Node*>& entries, bool said) {
        for (const auto& name : e_.backups) {
            auto it = entries.find(name);
            if (it == entries.end()) {
                if (said)
                    return "the backup " + name + " is missing, though the program had reported it";
                continue;
            }
            Verdict v = it->second->dir ? Verdict{false, false, "a folder"} : verdict(it->second->data);
            if (!v.isOld)
                return "the backup " + name +
                       " is not the old table: " + (v.isNew ? "it is the new one" : v.why);
        }
        return "";
    }

    std::string checkInputs(const std::map<std::string, const crash::Node*>& entries) {
        for (const auto& [name, bytes] : e_.inputs) {
            if (name == e_.target)
                continue;
            auto it = entries.find(name);
            if (it == entries.end() || it->second->dir != !bytes.has_value() ||
                (bytes && it->second->data != *bytes))
                return "the input " + name + " changed";
        }
        return "";
    }

    // What the next run does first, run on a copy: it removes what earlier runs abandoned.
    std::string checkLeftovers(const crash::Tree& state,
                               const std::map<std::string, const crash::Node*>& entries) {
        std::string shape;
        for (const auto& [name, node] : entries)
            if (name != e_.target && e_.backups.count(name) == 0 && e_.inputs.count(name) == 0)
                shape += name + (node->dir ? "/" + std::to_string(node->entries.size()) : "") + "\n";
        if (shape.empty())
            return "";
        auto it = leftovers_.find(shape);
        if (it != leftovers_.end())
            return it->second;
        std::string dir = work_ + "/state";
        fs::remove_all(dir);
        crash::materialize(state, dir);
        cleanUp_(dir + "/" + e_.target);
        if (!withLeftovers_ && targetIsOld(entries))
            withLeftovers_ = state; // the same command can run on it again
        std::string why;
        for (const auto& entry : fs::directory_iterator(dir)) {
            std::string name = entry.path().filename().string();
            if (name != e_.target && e_.backups.count(name) == 0 && e_.inputs.count(name) == 0)
                why = "it leaves " + name + ", which the next run does not remove";
        }
        return leftovers_[shape] = why;
    }

public:
    /// The first state checked that had leftovers, for a real next run.
    std::optional<crash::Tree> withLeftovers_;

private:
    Expected e_;
    std::string work_;
    std::function<void(const std::string&)> cleanUp_;
    std::map<std::uint64_t, Verdict> verdicts_;
    std::map<std::string, std::string> leftovers_;
};

std::size_t fileOperations(const std::vector<crash::Op>& ops) {
    return static_cast<std::size_t>(
        std::count_if(ops.begin(), ops.end(), [](const crash::Op& op) { return op.tag != 'O'; }));
}

// Names that only a build or an export in progress makes.
std::string leftoverIn(const std::string& folder) {
    for (const auto& e : fs::directory_iterator(folder)) {
        std::string name = e.path().filename().string();
        if (name.find(".new-") != std::string::npos || name.find(".tmp-") != std::string::npos)
            return name;
    }
    return "";
}

struct Options {
    std::string scenario;
    Programs programs;
    bool all = false;
    std::string keep;
};

std::string thousands(std::size_t n) {
    std::string s = std::to_string(n);
    for (auto i = static_cast<std::ptrdiff_t>(s.size()) - 3; i > 0; i -= 3)
        s.insert(static_cast<std::size_t>(i), ",");
    return s;
}

// For each prefix of the run, whether the program had said it was done by then.
std::vector<bool> saidBy(const std::vector<crash::Op>& ops, const std::string& marker, int code) {
    std::vector<bool> said(ops.size() + 1, false);
    std::string out;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        if (ops[i].tag == 'O' && ops[i].a == 1)
            out += ops[i].payload;
        said[i + 1] = !marker.empty() && out.find(marker) != std::string::npos;
    }
    said[ops.size()] = said[ops.size()] || (marker.empty() && code == 0);
    return said;
}

Expected expectation(const Scenario& s, const crash::Tree& before, const std::string& folder) {
    Expected e;
    e.kind = s.kind;
    e.target = s.target;
    auto old = crash::rootFiles(before);
    std::string why;
    if (old.count(s.target) != 0) {
        e.oldBytes = old[s.target];
        if (s.kind == Kind::Table) {
            e.oldTable = readTable(folder + "/" + s.target, why);
            if (!e.oldTable)
                throw std::runtime_error("the old table cannot be read: " + why);
        }
    }
    e.inputs = old;
    return e;
}

struct Recorded {
    crash::Tree before;
    Expected expected;
    std::vector<std::string> cmd; // empty for the window
    std::string folder, log;
    int code = 0;
};

// Prepares the folder, runs the program on it under the recorder, and notes what it made.
std::optional<Recorded> record(const Scenario& s, const Options& o) {
    Recorded r;
    r.folder = g_tmp + "/folder";
    r.log = g_tmp + "/ops.log";
    fs::create_directories(r.folder);
    r.cmd = s.setup(o.programs, r.folder);
    r.before = crash::snapshot(r.folder);
    Expected& e = r.expected = expectation(s, r.before, r.folder);
    std::vector<std::string> env = {"LD_PRELOAD=" + o.programs.recorder, "CRASH_FOLDER=" + r.folder,
                                    "CRASH_LOG=" + r.log};
    std::string out, why;
    r.code = r.cmd.empty() ? runWindow(o.programs, r.folder, env) : run(r.cmd, r.folder, env, &out);
    if (r.code != 0) {
        std::cerr << s.name << ": the recorded run failed (" << r.code << "): " << out << "\n";
        return std::nullopt;
    }
    if (s.kind == Kind::Table && !(e.newTable = readTable(r.folder + "/" + s.target, why))) {
        std::cerr << s.name << ": the table the run made cannot be read: " << why << "\n";
        return std::nullopt;
    }
    e.newBytes = fileBytes(r.folder + "/" + s.target);
    for (const auto& [name, bytes] : crash::rootFiles(crash::snapshot(r.folder)))
        if (name != s.target && e.inputs.count(name) == 0)
            e.backups.insert(name);
    if (e.oldBytes && (s.kind == Kind::Table ? *e.oldTable == *e.newTable : e.oldBytes == e.newBytes)) {
        std::cerr << s.name << ": the old and the new " << s.target
                  << " are the same; the run shows nothing\n";
        return std::nullopt;
    }
    if (!o.keep.empty())
        fs::copy_file(r.log, o.keep + ".ops", fs::copy_options::overwrite_existing);
    return r;
}

struct Tally {
    std::size_t tried = 0, lost = 0;
    bool caught = false; // a loss of the kind the scenario must show
};

Tally checkStates(const Scenario& s, const Options& o, const Recorded& r, const crash::Replay& replay,
                  Checker& checker) {
    crash::Bounds bounds = o.all ? crash::allBounds() : crash::sampleBounds();
    std::mt19937_64 rng(20261222);
    std::unordered_set<std::uint64_t> seen;
    Tally t;
    std::vector<bool> saidAt = saidBy(replay.ops(), s.saysDone, r.code);
    for (std::size_t prefix = 0; prefix <= replay.size(); ++prefix) {
        bool said = saidAt[prefix];
        // A message changes no file: the states are those of the prefix before it.
        if (prefix > 0 && replay.ops()[prefix - 1].tag == 'O' && said == saidAt[prefix - 1])
            continue;
        for (const auto& choice : replay.choices(prefix, bounds, rng)) {
            crash::Tree state = replay.build(choice);
            if (!seen.insert(crash::digest(state) ^ (said ? 1 : 0)).second)
                continue;
            ++t.tried;
            std::string loss = checker.check(state, said);
            if (loss.empty())
                continue;
            t.caught = t.caught || (!s.mustLose.empty() && loss.find(s.mustLose) != std::string::npos);
            if (++t.lost <= 5)
                std::cerr << s.name << ": LOST " << describe(choice) << ": " << loss << "\n";
            if (!o.keep.empty() && t.lost == 1) {
                fs::remove_all(o.keep);
                crash::materialize(state, o.keep);
            }
        }
    }
    return t;
}

// The first state with leftovers, given to the real program's next run instead of the copy's
// cleanup: the run must remove them.
bool nextRunCleansUp(const Scenario& s, const Options& o, const Recorded& r, const crash::Tree& state) {
    std::string next = g_tmp + "/next", out;
    crash::materialize(state, next);
    std::string before = leftoverIn(next);
    auto again = r.cmd;
    for (auto& arg : again)
        if (arg.compare(0, r.folder.size(), r.folder) == 0)
            arg = next + arg.substr(r.folder.size());
    int code = again.empty() ? runWindow(o.programs, next, {}) : run(again, next, {}, &out);
    std::string left = leftoverIn(next);
    if (code == 0 && left.empty()) {
        std::cout << s.name << ": the real next run removed " << before << ", left by a crash state\n";
        return true;
    }
    std::cerr << s.name << ": LOST the real next run on a state with " << before << " exits " << code
              << (left.empty() ? "" : " and leaves " + left) << ": " << out << "\n";
    return false;
}

int runScenario(const Scenario& s, const Options& o) {
    auto r = record(s, o);
    if (!r)
        return 1;
    crash::Replay replay(r->before, crash::readLog(r->log));
    if (replay.size() == 0) {
        std::cerr << s.name << ": nothing was recorded (is the recorder loaded?)\n";
        return 1;
    }
    if (!s.saysDone.empty() && !saidBy(replay.ops(), s.saysDone, r->code).back()) {
        std::cerr << s.name << ": the recorded run never said it was done (no \"" << s.saysDone
                  << "\" on its output)\n";
        return 1;
    }
    Checker checker(r->expected, g_tmp, [&s](const std::string& target) {
        if (s.kind == Kind::Table)
            store::platform::removeStaleTempFiles(target);
        else
            roster::AtomicFile next(target); // the next export's start, which removes what crashed ones left
    });
    Tally t = checkStates(s, o, *r, replay, checker);
    if (s.mustLose.empty() && checker.withLeftovers_ && !nextRunCleansUp(s, o, *r, *checker.withLeftovers_))
        ++t.lost;
    std::cout << s.name << ": " << thousands(t.tried) << " crash states, " << thousands(t.lost) << " lost ("
              << fileOperations(replay.ops()) << " file operations recorded"
              << (o.all ? ", the whole set" : ", a sample") << ")\n";
    for (const auto& name : r->expected.backups)
        std::cout << s.name << ": the backup " << name << " checked in every state\n";
    if (!s.mustLose.empty()) {
        std::cout << s.name << ": " << (t.caught ? "caught" : "NOT caught") << " (" << s.mustLose << ")\n";
        return t.caught ? 0 : 1;
    }
    return t.lost == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--recorder")
            o.programs.recorder = next();
        else if (a == "--tool")
            o.programs.tool = next();
        else if (a == "--seed")
            o.programs.seed = next();
        else if (a == "--lookup")
            o.programs.lookup = next();
        else if (a == "--unsafe")
            o.programs.unsafe = next();
        else if (a == "--office")
            o.programs.office = next();
        else if (a == "--all")
            o.all = true;
        else if (a == "--keep")
            o.keep = next();
        else
            o.scenario = a;
    }
    if (getenv("CRASH_STATES_ALL") != nullptr)
        o.all = true;
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr ? tmp : "/tmp") + "/crash-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    g_tmp = templ;
    int code = 2;
    try {
        for (const auto& s : scenarios())
            if (s.key == o.scenario)
                code = runScenario(s, o);
        if (code == 2)
            std::cerr << "usage: crash_states SCENARIO --recorder LIB --tool PATH --seed PATH --lookup PATH "
                         "--unsafe PATH --office PATH [--all] [--keep DIR]\n";
    } catch (const std::exception& ex) {
        std::cerr << o.scenario << ": " << ex.what() << "\n";
        code = 1;
    }
    fs::remove_all(g_tmp);
    return code;
}
