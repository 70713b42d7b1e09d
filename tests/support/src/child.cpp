#include "vorda/test/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace vorda::test {
namespace fs = std::filesystem;

namespace {

// Starts from our own environment unless clear_env is set, then applies options.env on top: a
// value overrides the inherited one, and an empty optional removes the variable.
std::map<std::string, std::string> child_environment(const ChildOptions& options) {
    std::map<std::string, std::string> env;
    if (!options.clear_env) {
        for (char** entry = environ; entry && *entry; ++entry) {
            std::string text = *entry;
            size_t eq = text.find('=');
            // Splits at the first "=", so "A=b=c" keeps the value "b=c".
            if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
        }
    }
    for (const auto& [name, value] : options.env) {
        if (value)
            env[name] = *value;
        else
            env.erase(name);
    }
    return env;
}

// The programs the tests start and the Debian package that provides each, so that a machine
// missing one is told what to install rather than only what is missing.
struct ProgramPackage {
    std::string_view program;
    std::string_view package;
};
constexpr ProgramPackage kProgramPackages[] = {
    {"dunst", "dunst"},
    {"dunstctl", "dunst"},
    {"Xvfb", "xvfb"},
    {"openbox", "openbox"},
    {"xdotool", "xdotool"},
    {"xprop", "x11-utils"},
    {"xwininfo", "x11-utils"},
    {"xdpyinfo", "x11-utils"},
    {"import", "imagemagick"},
    {"dbus-daemon", "dbus-daemon"},
    {"gdbus", "libglib2.0-bin"},
    {"update-desktop-database", "desktop-file-utils"},
    {"xdg-open", "xdg-utils"},
    {"xdg-mime", "xdg-utils"},
    {"openssl", "openssl"},
};

std::string program_not_found(const std::string& program) {
    std::string message = "program not found on PATH: " + program;
    for (const auto& entry : kProgramPackages) {
        if (entry.program == program) {
            message += " (install the Debian package " + std::string(entry.package) +
                       ", see scripts/install-deps.sh)";
            break;
        }
    }
    return message;
}

// execvp semantics, but against the PATH the child will have rather than ours.
std::string resolve_program(const std::string& program,
                            const std::map<std::string, std::string>& env) {
    // A name with a slash is a path already and is not searched for.
    if (program.find('/') != std::string::npos) return program;
    auto path = env.find("PATH");
    // The default applies only when PATH is absent; a PATH that is set but empty means the current
    // directory.
    std::string dirs = path != env.end() ? path->second : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        fs::path candidate = fs::path(dir.empty() ? "." : dir) / program;
        // Directories usually carry the execute bit too, so access alone would accept a folder
        // named like the program.
        if (access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate))
            return candidate.string();
    }
    throw std::runtime_error(program_not_found(program));
}

// The children still running. Each is in a process group of its own, so a signal that ends this
// process before the destructors run (a timeout's SIGTERM; Ctrl+C in a terminal, which reaches
// the terminal's foreground group only; the abort of an uncaught exception; a crash) would leave
// them behind: a session's display, bus and test site, holding the site's port and the display's
// number (its abstract socket, in every root that shares the network) for the next run. The
// handler below ends their groups first. Slots are plain atomics, which a signal handler may read.
std::atomic<pid_t> g_live_children[512];
static_assert(std::atomic<pid_t>::is_always_lock_free);

void end_children_and_die(int sig) {
    for (auto& slot : g_live_children) {
        const pid_t pid = slot.load();
        if (pid > 0) ::kill(-pid, SIGKILL);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Only where the signal has its default action: a handler of the program's own (a sanitizer's for
// crashes), or an ignored SIGHUP under nohup, stays as it was. The signal is raised again once the
// children are gone, so the program still ends by it (with its core dump, where one is made).
void end_children_on_fatal_signals() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGABRT, SIGSEGV, SIGBUS}) {
            struct sigaction current {};
            if (sigaction(sig, nullptr, &current) != 0) continue;
            if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) continue;
            struct sigaction ending {};
            ending.sa_handler = end_children_and_die;
            sigemptyset(&ending.sa_mask);
            sigaction(sig, &ending, nullptr);
        }
    });
}

void note_live(pid_t pid) {
    for (auto& slot : g_live_children) {
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, pid)) return;
    }
    // More children at once than slots: this one is still ended by its destructor.
}

// Once the child's group has been ended. The group's number is not given to a new process while
// the group has members, so until then the handler's signal reaches this child's helpers only.
void note_ended(pid_t pid) {
    for (auto& slot : g_live_children) {
        pid_t expected = pid;
        if (slot.compare_exchange_strong(expected, 0)) return;
    }
}

}  // namespace

// A status that was lost to another waiter is stored with code -1 and reads "exited with -1".
std::string ExitStatus::describe() const {
    if (kind == Kind::Exited) return "exited with " + std::to_string(code);
    const char* name = strsignal(signal);
    return "killed by signal " + std::to_string(signal) +
           (name ? std::string(" (") + name + ")" : "");
}

Child::Child(ChildOptions options) {
    if (options.argv.empty()) throw std::runtime_error("Child: empty argv");
    m_stdout = m_dir / "stdout";
    m_stderr = m_dir / "stderr";

    auto env = child_environment(options);
    std::string program = resolve_program(options.argv[0], env);

    std::vector<std::string> env_strings;
    for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : env_strings) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& arg : options.argv) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_stdout.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_stderr.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so that the child and whatever it starts can be ended together;
    // default signal dispositions and an empty mask whatever the test runner changed.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    int result =
        posix_spawn(&m_pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        m_pid = -1;
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(result));
    }
    end_children_on_fatal_signals();
    note_live(m_pid);
}

Child::~Child() {
    if (m_pid <= 0) return;
    if (!m_status) terminate(std::chrono::seconds(3));
    // Helpers the child started in its group must not outlive the test either.
    ::kill(-m_pid, SIGKILL);
    note_ended(m_pid);
}

std::optional<ExitStatus> Child::poll() {
    // Once a status is stored the pid is reaped and may be reused, so waitpid must not be called
    // on it again.
    if (m_status || m_pid <= 0) return m_status;
    int status = 0;
    pid_t result;
    do {
        // WNOHANG returns 0 while the child runs; neither branch below then applies and the result
        // stays empty.
        result = waitpid(m_pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == m_pid) {
        ExitStatus exit;
        if (WIFSIGNALED(status)) {
            exit.kind = ExitStatus::Kind::Signaled;
            exit.signal = WTERMSIG(status);
        } else {
            exit.code = WEXITSTATUS(status);
        }
        m_status = exit;
    } else if (result < 0) {
        // Reaped elsewhere (a SIGCHLD handler of some library): the status is lost.
        m_status = ExitStatus{ExitStatus::Kind::Exited, -1, 0};
    }
    return m_status;
}

std::optional<ExitStatus> Child::wait_for_exit(std::chrono::milliseconds timeout) {
    // The answer comes from the poll after the wait, so an empty result means that the child was
    // still running at that point.
    wait_until([this] { return poll().has_value(); }, timeout, std::chrono::milliseconds(10));
    return poll();
}

void Child::signal(int sig) {
    // Polling first avoids signalling a pid that has already been reaped.
    if (!poll()) ::kill(m_pid, sig);
}

// SIGTERM goes to the child alone, giving it `grace` to shut down its own helpers; SIGKILL then
// goes to the whole group. Returns at once with the stored status when the child has already
// ended.
ExitStatus Child::terminate(std::chrono::milliseconds grace) {
    if (auto status = poll()) return *status;
    ::kill(m_pid, SIGTERM);
    if (auto status = wait_for_exit(grace)) return *status;
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
    // A waitpid that is interrupted or finds no child leaves m_status empty; the next poll then
    // retries or records the lost status, so the loop still ends.
    while (!poll()) {
        int status = 0;
        // SIGKILL cannot be ignored: a blocking wait ends promptly.
        if (waitpid(m_pid, &status, 0) == m_pid) {
            m_status = WIFSIGNALED(status)
                           ? ExitStatus{ExitStatus::Kind::Signaled, 0, WTERMSIG(status)}
                           : ExitStatus{ExitStatus::Kind::Exited, WEXITSTATUS(status), 0};
        }
    }
    return *m_status;
}

std::string Child::stdout_text() const {
    return read_file(m_stdout);
}
std::string Child::stderr_text() const {
    return read_file(m_stderr);
}

// Rereads the output from its start on each check, so `match` may see the same line several times.
// Text after the last newline is not offered, as the child may still be writing that line.
std::optional<std::string> Child::wait_for_stdout_line(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout) {
    std::optional<std::string> found;
    auto check = [&] {
        std::string text = stdout_text();
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = text.substr(start, end - start);
            if (match(line)) {
                found = line;
                return true;
            }
        }
        return false;
    };
    // Stop early when the child has died: its output will not change any more.
    wait_until([&] { return check() || poll().has_value(); }, timeout);
    // The child may print the line and exit between the check and the poll above, so the finished
    // output is searched once more.
    if (!found) check();
    return found;
}

RunResult run(ChildOptions options, std::chrono::milliseconds timeout) {
    Child child(std::move(options));
    RunResult result;
    result.status = child.wait_for_exit(timeout);
    // A timeout leaves result.status empty although the child is ended here, which is how callers
    // tell it from a normal exit. Output is read afterwards, so it includes what the child wrote
    // while shutting down.
    if (!result.status) child.terminate(std::chrono::milliseconds(500));
    result.out = child.stdout_text();
    result.err = child.stderr_text();
    return result;
}

}  // namespace vorda::test
