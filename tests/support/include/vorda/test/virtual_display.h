#pragma once

#include <memory>
#include <string>

#include "vorda/test/child.h"

namespace vorda::test {

enum class WindowManager { Openbox, None };

struct VirtualDisplayOptions {
    int width = 1600;
    int height = 1200;
    int depth = 24;
    WindowManager window_manager = WindowManager::Openbox;
};

// An Xvfb server on a free display number, with an EWMH window manager (openbox) running on it
// unless asked otherwise. Both are stopped on destruction.
class VirtualDisplay {
public:
    explicit VirtualDisplay(VirtualDisplayOptions options = {});  // throws std::runtime_error
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N", the value for DISPLAY.
    const std::string& display() const { return m_display; }
    // True while the window manager announces itself on the root window.
    bool window_manager_running() const;

private:
    std::unique_ptr<Child> m_server;
    std::unique_ptr<Child> m_window_manager;
    std::string m_display;
};

}  // namespace vorda::test
