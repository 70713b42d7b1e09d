#include "vorda/opener/launcher.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "vorda/base/user_environment.h"

namespace vorda::opener {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a started launcher is watched. A launcher that has neither failed nor finished by
// then is taken to be the opened program itself running in the foreground.
constexpr auto kWatchPeriod = 250ms;
constexpr auto kMaxPollInterval = 10ms;

// Errors are fatal so that a failure reaches us as a non-zero exit. The URL arrives through
// the environment and is never part of the script text; Test-Path tells a Windows path to
// open from any other target (URLs among them), which goes to Start-Process.
constexpr std::string_view kWslScript =
    "$ErrorActionPreference = 'Stop'; "
    "$target = $env:VORDA_OPEN_TARGET; "
    "if (Test-Path -LiteralPath $target) { Invoke-Item -LiteralPath $target } "
    "else { Start-Process -FilePath $target }";

std::string double_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out += text;
    out += '"';
    return out;
}

std::string launcher_error(const LaunchCommand& command, int wait_status) {
    return "Launcher " + command.describe() + " failed with ExitStatus(unix_wait_status(" +
           std::to_string(wait_status) + "))";
}

// Collects the exit status of a launcher we no longer watch, so that it leaves no zombie.
void reap_in_background(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie until we exit, which is all we lose.
    }
}

// The posix_spawn attribute and file-action objects, destroyed on every path.
class SpawnSetup {
public:
    SpawnSetup() {
        m_attr_error = ::posix_spawnattr_init(&m_attr);
        m_actions_error = ::posix_spawn_file_actions_init(&m_actions);
    }
    ~SpawnSetup() {
        if (m_attr_error == 0) ::posix_spawnattr_destroy(&m_attr);
        if (m_actions_error == 0) ::posix_spawn_file_actions_destroy(&m_actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // A new session, standard streams on the null device, and a clean signal state: the
    // calling thread's blocked signals and ignored dispositions are ours, not the launcher's.
    int prepare() {
        if (m_attr_error != 0) return m_attr_error;
        if (m_actions_error != 0) return m_actions_error;
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        int error = 0;
        if ((error = ::posix_spawnattr_setsigmask(&m_attr, &none)) != 0) return error;
        if ((error = ::posix_spawnattr_setsigdefault(&m_attr, &all)) != 0) return error;
        if ((error = ::posix_spawnattr_setflags(
                 &m_attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) !=
            0)
            return error;
        if ((error = ::posix_spawn_file_actions_addopen(&m_actions, STDIN_FILENO, "/dev/null",
                                                        O_RDONLY, 0)) != 0)
            return error;
        if ((error = ::posix_spawn_file_actions_addopen(&m_actions, STDOUT_FILENO, "/dev/null",
                                                        O_WRONLY, 0)) != 0)
            return error;
        return ::posix_spawn_file_actions_addopen(&m_actions, STDERR_FILENO, "/dev/null", O_WRONLY,
                                                  0);
    }

    const posix_spawnattr_t* attr() const { return &m_attr; }
    const posix_spawn_file_actions_t* actions() const { return &m_actions; }

private:
    posix_spawnattr_t m_attr;
    posix_spawn_file_actions_t m_actions;
    int m_attr_error = 0;
    int m_actions_error = 0;
};

// The user's environment (ours, with what was set for the web engine given back) with
// `additions` set over it, as "NAME=value" entries.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& additions) {
    std::vector<std::string> entries;
    for (const std::string& text : base::user_environment()) {
        const std::string_view name = std::string_view(text).substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [added, value] : additions) replaced = replaced || name == added;
        if (!replaced) entries.emplace_back(text);
    }
    for (const auto& [name, value] : additions) entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts the launcher. The pid, or the errno of the failed start.
struct Started {
    pid_t pid = -1;
    int error = 0;
};

Started start(const LaunchCommand& command) {
    SpawnSetup setup;
    if (const int error = setup.prepare(); error != 0) return {-1, error};

    std::vector<std::string> argv_texts;
    argv_texts.reserve(command.args.size() + 1);
    argv_texts.push_back(command.program);
    argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv = pointers_to(argv_texts);

    std::vector<std::string> env_texts = child_environment(command.env);
    std::vector<char*> envp = pointers_to(env_texts);

    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, command.program.c_str(), setup.actions(), setup.attr(),
                                     argv.data(), envp.data());
    if (error != 0) return {-1, error};
    return {pid, 0};
}

enum class WatchOutcome { Exited, StillRunning, PollFailed };

struct Watched {
    WatchOutcome outcome;
    int value = 0;  // the wait status when Exited, the errno when PollFailed
};

// Watches a started launcher for kWatchPeriod from `started`.
Watched watch(pid_t pid, Clock::time_point started) {
    const auto deadline = started + kWatchPeriod;
    for (;;) {
        int status = 0;
        const pid_t polled = ::waitpid(pid, &status, WNOHANG);
        if (polled == pid) return {WatchOutcome::Exited, status};
        if (polled == -1 && errno != EINTR) return {WatchOutcome::PollFailed, errno};

        const auto now = Clock::now();
        if (now >= deadline) return {WatchOutcome::StillRunning};
        std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, kMaxPollInterval));
        if (Clock::now() >= deadline) return {WatchOutcome::StillRunning};
    }
}

}  // namespace

const std::vector<LauncherCandidate>& desktop_launchers() {
    static const std::vector<LauncherCandidate> launchers = {
        {"xdg-open", {}, false, false},   {"gio", {"open"}, false, false},
        {"gnome-open", {}, false, false}, {"kde-open6", {}, true, false},
        {"kde-open5", {}, true, false},   {"kde-open", {}, true, false},
    };
    return launchers;
}

std::string LaunchCommand::describe() const {
    std::string text;
    for (const auto& [name, value] : env) text += name + "=" + double_quoted(value) + " ";
    text += double_quoted(program);
    for (const auto& arg : args) text += " " + double_quoted(arg);
    return text;
}

LaunchCommand command_for(const LauncherCandidate& candidate, std::string_view url) {
    LaunchCommand command;
    command.program = candidate.program;
    command.args = candidate.fixed_args;
    if (candidate.takes_double_dash) command.args.emplace_back("--");
    command.args.emplace_back(url);
    command.stop_on_failure = candidate.stop_on_failure;
    return command;
}

LaunchCommand wsl_command(std::string_view url, std::optional<std::string_view> current_wslenv) {
    const std::string variable(kWslTargetVariable);
    LaunchCommand command;
    command.program = "powershell.exe";
    command.args = {"-NoProfile", "-NonInteractive", "-Command", std::string(kWslScript)};
    // WSLENV lists the variables that cross to Windows processes; ours goes first.
    std::string wslenv = variable;
    if (current_wslenv && !current_wslenv->empty()) wslenv += ":" + std::string(*current_wslenv);
    command.env = {{variable, std::string(url)}, {"WSLENV", std::move(wslenv)}};
    command.stop_on_failure = false;
    return command;
}

std::vector<LaunchCommand> launch_plan(std::string_view url, const LaunchOptions& options) {
    std::vector<LaunchCommand> plan;
    if (options.with) {
        plan.push_back(command_for({*options.with, {}, false, false}, url));
        return plan;
    }
    const bool under_wsl = options.wsl_probe ? detect_wsl(*options.wsl_probe) : running_under_wsl();
    if (under_wsl) {
        const char* wslenv = std::getenv("WSLENV");
        plan.push_back(
            wsl_command(url, wslenv ? std::optional<std::string_view>(wslenv) : std::nullopt));
    }
    for (const auto& candidate : desktop_launchers()) plan.push_back(command_for(candidate, url));
    return plan;
}

std::string os_error_text(int error_number) {
    char buffer[256];
    // GNU strerror_r: returns the text, which may or may not be in `buffer`.
    const char* description = ::strerror_r(error_number, buffer, sizeof buffer);
    return std::string(description) + " (os error " + std::to_string(error_number) + ")";
}

base::Result<void> open_url(std::string_view url, const LaunchOptions& options) {
    // An argument vector cannot carry a NUL: the launcher would get a cut-off URL.
    if (url.find('\0') != std::string_view::npos ||
        (options.with && options.with->find('\0') != std::string::npos))
        return base::make_error("nul byte found in provided data");

    std::optional<std::string> first_launcher_error;
    int last_start_error = ENOENT;
    for (const auto& command : launch_plan(url, options)) {
        const Started started = start(command);
        if (started.error != 0) {
            last_start_error = started.error;
            continue;
        }
        const Watched watched = watch(started.pid, Clock::now());
        switch (watched.outcome) {
            case WatchOutcome::StillRunning:
                reap_in_background(started.pid);
                return {};
            case WatchOutcome::PollFailed:
                reap_in_background(started.pid);
                return base::make_error(os_error_text(watched.value));
            case WatchOutcome::Exited: {
                if (WIFEXITED(watched.value) && WEXITSTATUS(watched.value) == 0) return {};
                std::string error = launcher_error(command, watched.value);
                if (command.stop_on_failure) return base::make_error(std::move(error));
                if (!first_launcher_error) first_launcher_error = std::move(error);
                break;
            }
        }
    }
    if (first_launcher_error) return base::make_error(*first_launcher_error);
    return base::make_error(os_error_text(last_start_error));
}

}  // namespace vorda::opener
