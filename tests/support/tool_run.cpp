#include "tests/support/tool_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/test_support.h"

namespace testing_support {

void execInCleanEnvironment(const char* program, const std::vector<std::string>& args,
                            const std::string& locale, const std::string& tmp) {
    std::vector<std::string> env = {"LC_ALL=" + locale, "LANGUAGE=", "PATH=/usr/bin:/bin", "TMPDIR=" + tmp};
    std::vector<char*> argv{const_cast<char*>(program)}, envp;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    for (auto& e : env)
        envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    execve(program, argv.data(), envp.data());
    _exit(127);
}

Outcome runTool(const char* program, const std::vector<std::string>& args, const std::string& locale,
                const std::string& tmp) {
    TempDir io;
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(io.file("out").c_str(), O_WRONLY | O_CREAT, 0600);
        int err = open(io.file("err").c_str(), O_WRONLY | O_CREAT, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        execInCleanEnvironment(program, args, locale, tmp);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, readBytes(io.file("out")),
            readBytes(io.file("err"))};
}

bool localesThere() {
    bool all = true;
    for (const char* l : kLocales) {
        locale_t made = newlocale(LC_ALL_MASK, l, nullptr);
        if (made == locale_t{})
            ADD_FAILURE() << "locale " << l << " is missing: tools/setup-debian --test generates it";
        else
            freelocale(made);
        all = all && made != locale_t{};
    }
    return all;
}

} // namespace testing_support
