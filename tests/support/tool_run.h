#pragma once
// The real applicant-table run as an office runs it, in a clean environment with the locale
// given and LANGUAGE pinned empty, for tests that check its messages in Chinese and English.

#include <string>
#include <vector>

namespace testing_support {

/// What a run of the table tool gave: its exit code and what it printed. The one result of
/// every runner, the real program's and the in-process one's (import_run.h).
struct Outcome {
    int code = -1;
    std::string out, err;
};

/// Becomes `program` with `args` under `locale` (LC_ALL), TMPDIR `tmp`, nothing else of ours set
/// (in a child just forked; exits 127 when it cannot).
[[noreturn]] void execInCleanEnvironment(const char* program, const std::vector<std::string>& args,
                                         const std::string& locale, const std::string& tmp);

/// Runs `program` with `args` under `locale` (LC_ALL), TMPDIR `tmp`, nothing else of ours set.
Outcome runTool(const char* program, const std::vector<std::string>& args, const std::string& locale,
                const std::string& tmp);

/// The locales the messages are checked in: Chinese, and English under C.UTF-8.
inline constexpr const char* kLocales[] = {"zh_CN.UTF-8", "C.UTF-8"};

/// True when every one of kLocales exists; else a failure that says how to generate it, since
/// without the Chinese locale the tool speaks English and every Chinese expectation would fail
/// for a reason the report does not show.
bool localesThere();

} // namespace testing_support
