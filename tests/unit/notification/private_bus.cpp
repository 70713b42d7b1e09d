/*
 * Runs a throwaway dbus-daemon and owns three things for it: the child process, the pipe from its
 * standard output and a temporary folder with its configuration and socket. start() creates them
 * in that order of need: folder, configuration file, process, then the address read from the pipe.
 * stop() gives back the process and the pipe, and the destructor calls it before deleting the
 * folder. A start() that fails half way leaves what it already made in the members, so the same
 * destructor path clears it up.
 */
#include "private_bus.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace vorda::notification::test {

namespace {

// One budget for the whole wait in start(), not for each read.
constexpr auto kStartTimeout = std::chrono::seconds(10);

std::string config_text(const std::string& dir, MatchRules rules) {
    std::string text =
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <listen>unix:dir=" +
        dir +
        "</listen>\n"
        "  <auth>EXTERNAL</auth>\n"
        "  <policy context=\"default\">\n"
        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        "    <allow eavesdrop=\"true\"/>\n"
        "    <allow own=\"*\"/>\n"
        "  </policy>\n";
    // With a limit of zero, even a connection's first match rule is over the limit.
    if (rules == MatchRules::Refused)
        text += "  <limit name=\"max_match_rules_per_connection\">0</limit>\n";
    text += "</busconfig>\n";
    return text;
}

}  // namespace

PrivateBus::~PrivateBus() {
    stop();
    if (!m_dir.empty()) {
        // The configuration and whatever socket the daemon left behind.
        if (GDir* dir = g_dir_open(m_dir.c_str(), 0, nullptr)) {
            while (const gchar* name = g_dir_read_name(dir)) g_remove((m_dir + "/" + name).c_str());
            g_dir_close(dir);
        }
        // g_rmdir removes only an empty folder, hence the loop over its entries first.
        g_rmdir(m_dir.c_str());
    }
}

bool PrivateBus::start(MatchRules rules) {
    gchar* dir = g_dir_make_tmp("vorda-notification-bus-XXXXXX", nullptr);
    if (!dir) {
        m_error = "cannot make a temporary folder";
        return false;
    }
    m_dir = dir;
    g_free(dir);
    const std::string config = m_dir + "/bus.conf";
    std::ofstream(config) << config_text(m_dir, rules);

    const std::string config_arg = "--config-file=" + config;
    // --nofork keeps the daemon in the spawned process, so the pid stored below is the one stop()
    // must signal.
    const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--print-address", "--nofork",
                          nullptr};
    GError* error = nullptr;
    GPid pid = 0;
    // DO_NOT_REAP_CHILD leaves the exit status for the waitpid in stop().
    if (!g_spawn_async_with_pipes(
            nullptr, const_cast<gchar**>(argv), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                     G_SPAWN_STDERR_TO_DEV_NULL),
            nullptr, nullptr, &pid, nullptr, &m_stdout, nullptr, &error)) {
        m_error = error->message;
        g_error_free(error);
        return false;
    }
    m_pid = pid;

    // The daemon prints its address on one line once it listens.
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    std::string line;
    // The address may arrive in pieces, so chunks are gathered until a newline shows up.
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd{m_stdout, POLLIN, 0};
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            m_error = "dbus-daemon printed no address";
            return false;
        }
        char buffer[256];
        const ssize_t n = read(m_stdout, buffer, sizeof buffer);
        if (n <= 0) {
            m_error = "dbus-daemon exited before printing its address";
            return false;
        }
        line.append(buffer, static_cast<size_t>(n));
    }
    m_address = line.substr(0, line.find('\n'));
    return true;
}

void PrivateBus::stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        // Waiting here means the daemon is gone before the destructor empties its folder.
        // Resetting the members afterwards makes a second stop() do nothing.
        waitpid(m_pid, nullptr, 0);
        g_spawn_close_pid(m_pid);
        m_pid = -1;
    }
    if (m_stdout >= 0) {
        close(m_stdout);
        m_stdout = -1;
    }
}

}  // namespace vorda::notification::test
