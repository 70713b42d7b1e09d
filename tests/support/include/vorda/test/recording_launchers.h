#pragma once

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vorda/test/temp_dir.h"

namespace vorda::test {

struct LauncherBehaviour {
    int exit_code = 0;
    // Time to stay running after recording the call (a launcher that "keeps running").
    std::chrono::milliseconds run_for{0};
    // Stays running after recording until this file exists (empty: does not wait).
    std::filesystem::path run_until_exists{};
    // Ends killed by this signal instead of exiting (0: exits with exit_code).
    int end_by_signal = 0;
};

struct LauncherCall {
    std::string program;            // the name it was installed as
    std::vector<std::string> argv;  // arguments after the program name
    pid_t pid = 0;
    pid_t sid = 0;                           // the session it ran in
    std::vector<std::string> stdio;          // what its fds 0, 1 and 2 pointed to
    std::map<std::string, std::string> env;  // its environment

    std::optional<std::string> getenv(const std::string& name) const;
};

// Programs on a private PATH that record how they were started: each call appends
// {"program", "argv", "pid"} to a shared log, then the program exits with its configured code.
class RecordingLaunchers {
public:
    RecordingLaunchers();
    RecordingLaunchers(const RecordingLaunchers&) = delete;
    RecordingLaunchers& operator=(const RecordingLaunchers&) = delete;

    // Installs (or replaces) an executable script named `program` in bin_dir().
    void add(const std::string& program, LauncherBehaviour behaviour = {});
    // Installs a file named `program` that cannot be executed.
    void add_not_executable(const std::string& program);
    void remove(const std::string& program);
    void remove_all();

    // The folder to put first on PATH.
    const std::filesystem::path& bin_dir() const { return m_bin; }
    // bin_dir() followed by `rest` (default: this process's PATH).
    std::string path_with_bin_first(std::optional<std::string> rest = std::nullopt) const;

    std::vector<LauncherCall> calls() const;
    // The calls of one program, in order.
    std::vector<LauncherCall> calls_of(const std::string& program) const;
    // Forgets the calls recorded so far.
    void clear_calls();
    std::optional<LauncherCall> wait_for_call(const std::function<bool(const LauncherCall&)>& match,
                                              std::chrono::milliseconds timeout) const;
    const std::filesystem::path& log_path() const { return m_log; }

private:
    TempDir m_dir{"vorda-launchers"};
    std::filesystem::path m_bin;
    std::filesystem::path m_log;
};

}  // namespace vorda::test
