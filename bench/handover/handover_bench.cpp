// Wall time of a second start, from exec to exit, while an instance of the app runs, on a virtual
// X display and on a headless Wayland compositor: the real
// end-to-end build against the GIO-only caller (vorda_handover_gio_call) making the same
// ExecuteCallback call on the same name, path and interface. Both run alternately in the same
// session, against the same running instance; the figures are medians and their ratio.
//   vorda_handover_bench [runs]   (default 15; run under the end-to-end lock)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>

#include "desktop_session.h"
#include "measure.h"

extern char** environ;

using namespace vorda;
using namespace vorda::e2e;
using Clock = std::chrono::steady_clock;

namespace {

using bench::median;

constexpr const char* kName = "example.vorda.EndToEnd.SingleInstance";
constexpr const char* kPath = "/example/vorda/EndToEnd/SingleInstance";

// This process's environment with the session's changes applied.
std::vector<std::string> child_environment(const std::map<std::string, std::optional<std::string>>& changes) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const auto eq = text.find('=');
        if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (const auto& [key, value] : changes) {
        if (value)
            env[key] = *value;
        else
            env.erase(key);
    }
    std::vector<std::string> out;
    for (const auto& [key, value] : env) out.push_back(key + "=" + value);
    return out;
}

// Runs `argv` to its end; the wall time from spawn to reaping, or nullopt when it failed.
std::optional<double> timed_run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                const std::string& err_file) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    const auto end = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << argv[0] << " failed (wait status " << status << "): " << test::read_file(err_file) << "\n";
        return std::nullopt;
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Measures on one display kind; false when a run failed.
bool measure(DisplayKind kind, int runs) {
    SessionOptions options;
    options.display_kind = kind;
    DesktopSession session(options);
    session.page("/app", "<!doctype html><html><body>hand-over bench</body></html>");
    auto first = session.start_app();
    std::optional<test::WindowId> window;
    if (kind == DisplayKind::X11) {
        window = session.main_window(*first);
        if (!window) {
            std::cerr << "the first instance did not open its window: " << first->stderr_text() << "\n";
            return false;
        }
    } else if (!session.compositor()->wait_toplevel("VORDA", 30s)) {
        std::cerr << "the first instance did not open its window: " << first->stderr_text() << "\n";
        return false;
    }
    // Let the first instance finish its own start (the setup hook registers the scheme).
    session.launchers().wait_for_call([](const auto& c) { return c.program == "xdg-mime"; }, 30s);

    const auto env = child_environment(session.app_env());
    const std::string err_file = (session.home() / "bench-stderr.txt").string();
    const std::vector<std::string> app = {VORDA_E2E_APP};
    const std::vector<std::string> gio = {VORDA_HANDOVER_GIO_CALL, kName, kPath};

    // One untimed round each: page cache and the owner's first call.
    if (!timed_run(app, env, err_file) || !timed_run(gio, env, err_file)) return false;

    std::vector<double> app_ms, gio_ms;
    for (int i = 0; i < runs; ++i) {
        // Alternate which goes first so that neither always follows the other.
        const bool app_first = i % 2 == 0;
        for (int k = 0; k < 2; ++k) {
            const bool is_app = (k == 0) == app_first;
            const auto ms = timed_run(is_app ? app : gio, env, err_file);
            if (!ms) return false;
            (is_app ? app_ms : gio_ms).push_back(*ms);
        }
    }
    if (!first->running()) {
        std::cerr << "the first instance ended during the runs: " << first->stderr_text() << "\n";
        return false;
    }

    const double app_median = median(app_ms);
    const double gio_median = median(gio_ms);
    std::printf("[%s] second start of the app (exec to exit), median of %d: %8.1f ms (min %.1f, max %.1f)\n",
                display_kind_name(kind), runs, app_median, *std::min_element(app_ms.begin(), app_ms.end()),
                *std::max_element(app_ms.begin(), app_ms.end()));
    std::printf("[%s] GIO-only ExecuteCallback caller,        median of %d: %8.1f ms (min %.1f, max %.1f)\n",
                display_kind_name(kind), runs, gio_median, *std::min_element(gio_ms.begin(), gio_ms.end()),
                *std::max_element(gio_ms.begin(), gio_ms.end()));
    std::printf("[%s] ratio app / GIO-only: %.2fx (goal: at most 2.5x)\n", display_kind_name(kind),
                app_median / gio_median);
    std::fflush(stdout);

    if (window) session.close_app(*first, *window);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    for (const DisplayKind kind : {DisplayKind::X11, DisplayKind::Wayland})
        if (!measure(kind, runs)) return 1;
    return 0;
}
