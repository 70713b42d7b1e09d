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

// A display number that no other test display uses while this object lives, in any test process
// on the machine (network namespaces included).
class DisplayNumber {
public:
    // The first free number from `first` up (by default the first of the test displays'
    // numbers). Throws std::runtime_error when every number is taken.
    explicit DisplayNumber(int first = 0);
    ~DisplayNumber();
    DisplayNumber(const DisplayNumber&) = delete;
    DisplayNumber& operator=(const DisplayNumber&) = delete;

    int number() const { return m_number; }

private:
    int m_fd = -1;
    int m_number = -1;
};

// An Xvfb server on a free display number, with an EWMH window manager (openbox) running on it
// unless asked otherwise. Both are stopped on destruction.
class VirtualDisplay {
public:
    explicit VirtualDisplay(VirtualDisplayOptions options = {});  // throws std::runtime_error
    // On the number `claimed` first (held until the server has gone).
    VirtualDisplay(VirtualDisplayOptions options, std::unique_ptr<DisplayNumber> claimed);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N", the value for DISPLAY.
    const std::string& display() const { return m_display; }
    // True while the window manager announces itself on the root window.
    bool window_manager_running() const;

private:
    // First in, last out: held until the server has gone. Another claim replaces it when the
    // server could not listen on the number claimed.
    std::unique_ptr<DisplayNumber> m_number;
    std::unique_ptr<Child> m_server;
    std::unique_ptr<Child> m_window_manager;
    std::string m_display;
};

}  // namespace vorda::test
