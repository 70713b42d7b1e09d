#include "vorda/test/virtual_display.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>

#include "vorda/test/wait.h"
#include "vorda/test/x11.h"

namespace vorda::test {

using namespace std::chrono_literals;

namespace {

// Test displays take numbers from here up, clear of a desktop's own servers.
constexpr int kFirstDisplay = 100;
constexpr int kLastDisplay = 2000;
// How many numbers a display tries when each was taken by another root's server in the moment
// between the claim and the server's start.
constexpr int kStartAttempts = 5;

}  // namespace

DisplayNumber::DisplayNumber(int first) {
    // The number is held by a lock on a file of its own in /tmp, which every test process sees,
    // whatever network namespace it runs in (the X server's abstract socket, which would keep two
    // servers apart, is per network namespace). The lock goes with the process, so a test that
    // crashed blocks nothing. A number whose X lock file exists belongs to another server, and so
    // does one whose socket answers: a server that outlived the test process that claimed it, or
    // one of another root with a /tmp of its own that shares this network, seen by its abstract
    // socket alone (which a server of that number here could not bind).
    for (int n = std::max(first, kFirstDisplay); n <= kLastDisplay; ++n) {
        if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (unix_socket_accepts(socket) || unix_socket_accepts(std::string(1, '\0') + socket)) continue;
        const std::string path = "/tmp/.vorda-display-" + std::to_string(n) + ".lock";
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_fd = fd;
            m_number = n;
            return;
        }
        ::close(fd);
    }
    throw std::runtime_error("no free display number for a test display");
}

DisplayNumber::~DisplayNumber() {
    if (m_fd >= 0) ::close(m_fd);
}

VirtualDisplay::VirtualDisplay(VirtualDisplayOptions options)
    : VirtualDisplay(options, std::make_unique<DisplayNumber>()) {}

VirtualDisplay::VirtualDisplay(VirtualDisplayOptions options, std::unique_ptr<DisplayNumber> claimed)
    : m_number(std::move(claimed)) {
    // The server takes the number claimed for it, without an X lock file of its own (the claim
    // is the lock), and reports it on -displayfd once it accepts connections. Keys do not repeat
    // (-r): on a loaded machine a key that xdotool holds down past the repeat delay would be
    // typed twice.
    //
    // The claim keeps test displays of this root apart, and a number whose server already runs
    // in another root (a /tmp of its own, the same network) is skipped; but such a server can
    // start between the claim and this one's start, on the same abstract socket name. This server
    // then cannot listen ("server already running") and ends at once, and it is started again on
    // the next free number. The number's claim is held until the server has gone.
    std::optional<std::string> line;
    for (int attempt = 1;; ++attempt) {
        m_server = std::make_unique<Child>(ChildOptions{
            .argv = {"Xvfb", ":" + std::to_string(m_number->number()), "-nolock", "-displayfd", "1", "-screen", "0",
                     std::to_string(options.width) + "x" + std::to_string(options.height) + "x" +
                         std::to_string(options.depth),
                     "-nolisten", "tcp", "-noreset", "-r"},
        });
        line = m_server->wait_for_stdout_line(
            [](const std::string& text) {
                return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
            },
            20s);
        if (line) break;
        const bool taken = !m_server->running() &&
                           m_server->stderr_text().find("server already running") != std::string::npos;
        if (!taken || attempt == kStartAttempts)
            throw std::runtime_error("Xvfb did not start: " + m_server->stderr_text());
        m_server.reset();
        auto next = std::make_unique<DisplayNumber>(m_number->number() + 1);
        m_number = std::move(next);
    }
    m_display = ":" + *line;

    if (options.window_manager == WindowManager::None) return;
    m_window_manager = std::make_unique<Child>(ChildOptions{
        .argv = {"openbox", "--sm-disable"},
        .env = {{"DISPLAY", m_display}},
    });
    // Openbox announces itself before it has taken over the windows already on the display, and
    // a window mapped in between stays unmapped for good (on a fresh machine, where its start is
    // slower, four probe windows in ten did). Its client list comes last, once it handles every
    // new window: that is what is waited for.
    const auto ready = [this] {
        return window_manager_running() && root_has_property(m_display, "_NET_CLIENT_LIST");
    };
    if (!wait_until([&] { return ready() || !m_window_manager->running(); }, 20s) || !ready()) {
        throw std::runtime_error("openbox did not take the display " + m_display + ": " +
                                 m_window_manager->stderr_text());
    }
}

VirtualDisplay::~VirtualDisplay() {
    // The window manager goes first so that it does not see the server vanish under it.
    m_window_manager.reset();
    m_server.reset();
}

bool VirtualDisplay::window_manager_running() const {
    return root_window_property(m_display, "_NET_SUPPORTING_WM_CHECK").has_value();
}

}  // namespace vorda::test
