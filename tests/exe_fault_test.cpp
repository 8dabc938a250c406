// The real program, killed at many points of its first start, and started many times at once
// in one empty directory. Runs it on Qt's offscreen platform; the path comes as argument.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "applicants/applicant_table.h"
#include "store/platform.h"
#include "tests/support/test_support.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

std::string g_app;

// Starts the program in `dir`; with `fontConfig`, fontconfig reads that file instead of the
// system's, and the program's standard error goes to `dir`/stderr.txt.
pid_t startApp(const std::string& dir, const std::string& fontConfig = "") {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) == 0) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            if (!fontConfig.empty()) {
                setenv("FONTCONFIG_FILE", fontConfig.c_str(), 1);
                if (!freopen("stderr.txt", "w", stderr))
                    _exit(126);
            }
            execl(g_app.c_str(), g_app.c_str(), static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    return pid;
}

bool waitForFile(const std::string& path, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!store::platform::fileExists(path)) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(200us);
    }
    return true;
}

int killAndReap(pid_t pid) {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

bool stillRunning(pid_t pid) {
    return waitpid(pid, nullptr, WNOHANG) == 0;
}

std::chrono::microseconds timeToTable() {
    TempDir dir;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = startApp(dir.path());
    bool appeared = waitForFile(dir.file(applicants::kTableFile), 20s);
    auto took = std::chrono::steady_clock::now() - start;
    killAndReap(pid);
    EXPECT_TRUE(appeared);
    return std::chrono::duration_cast<std::chrono::microseconds>(took);
}

TEST(RealProgramKilled, AtAnyPointOfItsFirstStart) {
    constexpr int kKillPoints = 40;
    auto full = std::min({timeToTable(), timeToTable(), timeToTable()}); // warm, as the starts below are
    int complete = 0;
    for (int k = 0; k < kKillPoints; ++k) {
        SCOPED_TRACE("kill point " + std::to_string(k));
        TempDir dir;
        std::string path = dir.file(applicants::kTableFile);
        // Most points fall late, where the table is built; a few during the toolkit's start.
        auto delay = k < 8 ? full * k / 10 : full * (70 + (k - 8) * 90 / (kKillPoints - 8)) / 100;
        pid_t pid = startApp(dir.path());
        if (k == kKillPoints - 1) // the last start runs until its table is there, however slow
            waitForFile(path, 20s);
        else
            std::this_thread::sleep_for(delay);
        killAndReap(pid);
        if (store::platform::fileExists(path)) {
            ASSERT_TRUE(readTableFile(path) == applicants::seedRecords())
                << "a table that is there is complete";
            ++complete;
        }
        pid = startApp(dir.path()); // started normally
        ASSERT_TRUE(waitForFile(path, 20s));
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(stillRunning(pid));
        killAndReap(pid);
        EXPECT_TRUE(readTableFile(path) == applicants::seedRecords());
        EXPECT_EQ(dir.entries(), (std::set<std::string>{applicants::kTableFile})) << "leftovers are gone";
    }
    std::cout << "kill points: " << kKillPoints << ", table complete at " << complete << ", absent at "
              << kKillPoints - complete << " (first start takes " << full.count() << " us to its table)\n";
    EXPECT_GT(complete, 0);
    EXPECT_LT(complete, kKillPoints);
}

TEST(RealProgramRaces, ManyFirstStartsInOneDirectory) {
    constexpr int kRounds = 3;
    constexpr int kStarts = 16;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        std::vector<pid_t> pids;
        for (int i = 0; i < kStarts; ++i)
            pids.push_back(startApp(dir.path()));
        ASSERT_TRUE(waitForFile(dir.file(applicants::kTableFile), 30s));
        std::this_thread::sleep_for(1500ms); // every start has made its table or lost the race
        for (pid_t pid : pids) {
            EXPECT_TRUE(stillRunning(pid)) << "no start crashed";
            killAndReap(pid);
        }
        EXPECT_EQ(dir.entries(), (std::set<std::string>{applicants::kTableFile}));
        EXPECT_TRUE(readTableFile(dir.file(applicants::kTableFile)) == applicants::seedRecords());
    }
}

TEST(RealProgramFonts, SaysSoWhenNoChineseFontIsInstalled) {
    TempDir dir;
    TempDir config;
    writeBytes(config.file("fonts.conf"), "<?xml version=\"1.0\"?><fontconfig></fontconfig>\n");
    pid_t pid = startApp(dir.path(), config.file("fonts.conf"));
    ASSERT_TRUE(waitForFile(dir.file(applicants::kTableFile), 20s))
        << "the program still starts and seeds its table";
    // The font is chosen once the window is on the screen, a moment after the table is there.
    auto warned = [&] {
        return readBytes(dir.file("stderr.txt")).find("no CJK font is installed") != std::string::npos;
    };
    for (auto start = std::chrono::steady_clock::now();
         !warned() && std::chrono::steady_clock::now() - start < 20s;)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(stillRunning(pid));
    killAndReap(pid);
    EXPECT_TRUE(warned()) << readBytes(dir.file("stderr.txt"));
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::cerr << "usage: exe_fault_test PATH-TO-applicant-lookup\n";
        return 2;
    }
    g_app = std::filesystem::absolute(argv[1]).string();
    return RUN_ALL_TESTS();
}
