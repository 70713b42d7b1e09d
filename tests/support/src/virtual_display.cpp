#include "vorda/test/virtual_display.h"

#include <stdexcept>

#include "vorda/test/x11.h"

namespace vorda::test {

using namespace std::chrono_literals;

VirtualDisplay::VirtualDisplay(VirtualDisplayOptions options) {
    // -displayfd lets the server pick a free display number itself (no race between test
    // processes) and report it once it accepts connections.
    m_server = std::make_unique<Child>(ChildOptions{
        .argv = {"Xvfb", "-displayfd", "1", "-screen", "0",
                 std::to_string(options.width) + "x" + std::to_string(options.height) + "x" +
                     std::to_string(options.depth),
                 "-nolisten", "tcp", "-noreset"},
    });
    auto line = m_server->wait_for_stdout_line(
        [](const std::string& text) {
            return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
        },
        20s);
    if (!line) throw std::runtime_error("Xvfb did not start: " + m_server->stderr_text());
    m_display = ":" + *line;

    if (options.window_manager == WindowManager::None) return;
    m_window_manager = std::make_unique<Child>(ChildOptions{
        .argv = {"openbox", "--sm-disable"},
        .env = {{"DISPLAY", m_display}},
    });
    if (!wait_until([this] { return window_manager_running() || !m_window_manager->running(); },
                    20s) ||
        !window_manager_running()) {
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
    auto text = xprop_root(m_display, "_NET_SUPPORTING_WM_CHECK");
    return text && text->find("window id #") != std::string::npos;
}

}  // namespace vorda::test
