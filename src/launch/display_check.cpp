/*
 * Finds out, without starting the toolkit, whether it could open a display: GDK_BACKEND gives the
 * kinds to try, and they are probed in turn until one answers. Wayland is probed by a plain socket
 * connection, X11 by a full Xlib open, and either is closed again before the answer is returned.
 * run() offers its arguments to a running instance only when the answer is true.
 */
#include "display_check.h"

#include <X11/Xlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace vorda::app {

std::vector<DisplayKind> backend_order(const char* gdk_backend) {
    if (!gdk_backend) return {DisplayKind::Wayland, DisplayKind::X11};
    const std::string_view value = gdk_backend;
    std::vector<DisplayKind> order;
    size_t start = 0;
    // Empty items are skipped and an unknown one ends the list: "wayland,,foo,x11" gives Wayland,
    // Other, and x11 is not reached.
    while (start < value.size()) {
        size_t end = value.find(',', start);
        if (end == std::string_view::npos) end = value.size();
        const std::string_view name = value.substr(start, end - start);
        if (name == "*") {
            order.push_back(DisplayKind::Wayland);
            order.push_back(DisplayKind::X11);
        } else if (name == "wayland") {
            order.push_back(DisplayKind::Wayland);
        } else if (name == "x11") {
            order.push_back(DisplayKind::X11);
        } else if (!name.empty()) {
            order.push_back(DisplayKind::Other);
            break;
        }
        start = end + 1;
    }
    return order;
}

std::optional<std::string> wayland_socket_path(const char* wayland_display, const char* runtime_dir) {
    // The toolkit does not try Wayland at all without a runtime folder, whatever the name.
    if (!runtime_dir) return std::nullopt;
    // An empty name counts as unset, so front() below has a character to read.
    const std::string name = wayland_display && *wayland_display ? wayland_display : "wayland-0";
    if (name.front() == '/') return name;
    // This also turns away an empty folder, which back() below could not take.
    if (runtime_dir[0] != '/') return std::nullopt;
    std::string folder = runtime_dir;
    if (folder.back() != '/') folder += '/';
    return folder + name;
}

bool socket_accepts(const std::string& path) {
    sockaddr_un address{};
    // The path must leave room for its closing zero, which the zeroed address supplies.
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

namespace {

bool x11_usable() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    Display* connection = XOpenDisplay(nullptr);
    if (!connection) return false;
    XCloseDisplay(connection);
    return true;
}

bool wayland_usable() {
    const auto path = wayland_socket_path(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_RUNTIME_DIR"));
    return path && socket_accepts(*path);
}

}  // namespace

bool display_usable() {
    const char* handed = std::getenv("WAYLAND_SOCKET");
    if (handed && *handed) return false;
    for (const DisplayKind kind : backend_order(std::getenv("GDK_BACKEND"))) {
        switch (kind) {
            case DisplayKind::Wayland:
                if (wayland_usable()) return true;
                break;
            case DisplayKind::X11:
                if (x11_usable()) return true;
                break;
            case DisplayKind::Other:
                // Reached only when the kinds listed before it failed: "x11,foo" still gives true
                // if X11 answers.
                return false;
        }
    }
    return false;
}

}  // namespace vorda::app
