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
#include "vorda/test/wait.h"

namespace vorda::test {

struct ChildOptions {
    // argv[0] without "/" is looked up in the PATH the child gets (after `env`).
    std::vector<std::string> argv{};
    // Changes to the inherited environment: a value sets the variable, nullopt removes it.
    std::map<std::string, std::optional<std::string>> env{};
    // Start from an empty environment instead of this process's.
    bool clear_env = false;
    std::filesystem::path cwd{};  // empty: this process's
};

struct ExitStatus {
    enum class Kind { Exited, Signaled };
    Kind kind = Kind::Exited;
    int code = 0;    // exit code when Exited
    int signal = 0;  // terminating signal when Signaled

    bool exited_with(int c) const { return kind == Kind::Exited && code == c; }
    bool killed_by(int s) const { return kind == Kind::Signaled && signal == s; }
    std::string describe() const;
};

// A child process with standard input from /dev/null and standard output and error captured to
// files. It runs in its own process group; destruction ends the whole group (SIGTERM, then
// SIGKILL) and reaps the child, so nothing outlives a failing test.
class Child {
public:
    // Throws std::runtime_error when the program cannot be started.
    explicit Child(ChildOptions options);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }

    // The exit status once the child has ended; nullopt while it runs.
    std::optional<ExitStatus> poll();
    bool running() { return !poll().has_value(); }
    std::optional<ExitStatus> wait_for_exit(std::chrono::milliseconds timeout);

    // Sends `sig` to the child only (not its group).
    void signal(int sig);
    // SIGTERM, then SIGKILL to the group after `grace`; returns how the child ended.
    ExitStatus terminate(std::chrono::milliseconds grace = std::chrono::seconds(5));

    std::string stdout_text() const;
    std::string stderr_text() const;
    const std::filesystem::path& stdout_path() const { return m_stdout; }
    const std::filesystem::path& stderr_path() const { return m_stderr; }

    // Waits for a complete line of standard output for which `match` holds and returns it.
    std::optional<std::string> wait_for_stdout_line(
        const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout);

private:
    TempDir m_dir{"vorda-child"};
    std::filesystem::path m_stdout;
    std::filesystem::path m_stderr;
    pid_t m_pid = -1;
    std::optional<ExitStatus> m_status;
};

struct RunResult {
    std::optional<ExitStatus> status;  // nullopt: did not end within the timeout (it was killed)
    std::string out;
    std::string err;
    bool ok() const { return status && status->exited_with(0); }
};

// Runs a short-lived program to its end (killing it after `timeout`).
RunResult run(ChildOptions options, std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace vorda::test
