#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorda::app {

// A display server kind the toolkit can open, in the order it tries them.
enum class DisplayKind {
    Wayland,
    X11,
    Other,  // a backend this check does not know how to test (broadway, say)
};

// The kinds the toolkit tries for a GDK_BACKEND value, in its order: unset or "*" means Wayland,
// then X11; a comma-separated list is taken in order, "*" within it standing for both; an empty
// value names none (the toolkit then opens nothing). A name the check does not know becomes
// Other, and the check stops there.
std::vector<DisplayKind> backend_order(const char* gdk_backend);

// Where the toolkit would connect for WAYLAND_DISPLAY: an absolute path as it is, a name (default
// "wayland-0") inside XDG_RUNTIME_DIR. nullopt where it would not try a socket at all: no
// XDG_RUNTIME_DIR (the toolkit skips Wayland then), or a relative name and a relative folder.
std::optional<std::string> wayland_socket_path(const char* wayland_display, const char* runtime_dir);

// Whether a Unix stream socket at `path` accepts a connection (closed again at once).
bool socket_accepts(const std::string& path);

// Whether the toolkit would find a display in this process's environment: the first kind of
// backend_order that can be reached, the Wayland one by its socket, X11 by opening the display.
// False at the first Other kind, and when a Wayland socket is handed over as a file descriptor
// (WAYLAND_SOCKET): those starts take the toolkit's own path.
bool display_usable();

}  // namespace vorda::app
