#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorda/test/child.h"
#include "vorda/test/temp_dir.h"

namespace vorda::test {

// A Wayland compositor without a screen (weston's headless backend and its desktop shell), on a
// socket in a runtime folder of its own. It logs the Wayland protocol: what a client asked of its
// windows (title, application id, minimise, maximise, size) is read from that log, since a
// headless compositor has no other outside view. Stopped on destruction.
class HeadlessCompositor {
public:
    HeadlessCompositor();  // throws std::runtime_error
    ~HeadlessCompositor();
    HeadlessCompositor(const HeadlessCompositor&) = delete;
    HeadlessCompositor& operator=(const HeadlessCompositor&) = delete;

    // The value for WAYLAND_DISPLAY (a name inside runtime_dir()).
    const std::string& display() const { return m_display; }
    // The value for XDG_RUNTIME_DIR.
    const std::filesystem::path& runtime_dir() const { return m_runtime.path(); }

    // A top-level window as the protocol log shows it: the client that made it and its object.
    struct Toplevel {
        std::string client;  // the compositor's handle of the client connection
        std::string object;  // "xdg_toplevel@N"
    };
    // Waits for a client to title a top-level window `title`; the most recent such window.
    std::optional<Toplevel> wait_toplevel(const std::string& title, std::chrono::milliseconds timeout);
    // The requests (from "rq <object>.") and events (from "ev <object>.") of `window` so far, as
    // "set_title(\"VORDA\")" and the like, in order.
    std::vector<std::string> requests(const Toplevel& window) const;
    std::vector<std::string> events(const Toplevel& window) const;
    // The last window geometry the client set for the surface of `window` ({width, height}).
    std::optional<std::pair<int, int>> window_size(const Toplevel& window) const;
    // The last request of `window` starting with `prefix` ("" when there was none).
    std::string last_request(const Toplevel& window, const std::string& prefix) const;
    // Waits for `window` to send a request starting with `prefix`.
    bool wait_request(const Toplevel& window, const std::string& prefix, std::chrono::milliseconds timeout) const;

private:
    std::vector<std::string> log_lines() const;

    TempDir m_runtime{"vorda-wayland"};
    std::string m_display = "wayland-vorda";
    std::unique_ptr<Child> m_server;
};

}  // namespace vorda::test
