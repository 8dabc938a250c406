// Runs a command and writes its wall time and the peak memory of its whole process tree (the
// command and every process it starts, summed at each moment), as "SECONDS KIB", to a file:
// what /usr/bin/time -f "%e %M" gives, but counting a reader's child process beside its parent
// instead of the larger of the two. The tree is sampled every 10 ms; the largest single
// process's peak resident set (from wait4) is a floor under the figure, so that a peak shorter
// than a sample is not lost for a single process.
// Usage: tree_peak OUTFILE COMMAND [ARGS...]
#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

namespace {

// The processes `pid` started that are still there, from each of its threads' list.
std::set<long> children(long pid) {
    std::set<long> found;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr)
        return found;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        if (std::FILE* f = std::fopen((tasks + "/" + e->d_name + "/children").c_str(), "re")) {
            for (long child = 0; std::fscanf(f, "%ld", &child) == 1;)
                found.insert(child);
            std::fclose(f);
        }
    }
    closedir(dir);
    return found;
}

// A process's share of the memory it has resident (Pss): pages it shares with another
// process, such as the workbook's bytes a reader's child inherits, count half in each, so that
// the sum over a tree is the memory the tree takes.
long residentKiB(long pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/smaps_rollup";
    long kib = 0;
    if (std::FILE* f = std::fopen(path.c_str(), "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr)
            if (std::sscanf(line, "Pss: %ld kB", &kib) == 1)
                break;
        std::fclose(f);
    }
    return kib;
}

// The resident memory of `root` and all its descendants now.
long treeKiB(long root) {
    long sum = residentKiB(root);
    for (long child : children(root))
        sum += treeKiB(child);
    return sum;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tree_peak OUTFILE COMMAND [ARGS...]\n");
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        std::perror(argv[2]);
        _exit(127);
    }
    long peak = 0;
    int status = 0;
    rusage usage{};
    for (;;) {
        pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        peak = std::max(peak, treeKiB(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peak = std::max(peak, usage.ru_maxrss);
    if (std::FILE* out = std::fopen(argv[1], "w")) {
        std::fprintf(out, "%.2f %ld\n", seconds, peak);
        std::fclose(out);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
