// Window inspection on an X display. The queries a test repeats while it waits (searches, states,
// geometry, properties) ask the server in-process over Xlib; actions on windows and input go
// through xdotool, the whole-screen image through ImageMagick's import. Window ids are X resource
// ids.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vorda/test/child.h"

namespace vorda::test {

using WindowId = unsigned long;

struct WindowQuery {
    // POSIX extended expressions, matched case-insensitively anywhere in the text.
    std::optional<std::string> name{};          // on the title (_NET_WM_NAME, else WM_NAME)
    std::optional<std::string> window_class{};  // on WM_CLASS's class (with a name: either part)
    std::optional<pid_t> pid{};                 // _NET_WM_PID
    // A query with none of name, class and pid matches nothing.
    bool only_visible = true;  // mapped windows only
};

// Polls until a window matches; the first match, or nullopt after `timeout`.
std::optional<WindowId> find_window(const std::string& display, const WindowQuery& query,
                                    std::chrono::milliseconds timeout);
// Every match, children of a window before their descendants, in stacking order from the bottom.
std::vector<WindowId> search_windows(const std::string& display, const WindowQuery& query);

// `xprop -id window property` output ("NAME(TYPE) = value"), or nullopt when it failed.
std::optional<std::string> xprop(const std::string& display, WindowId window,
                                 const std::string& property);
// A text property (8-bit items: STRING, UTF8_STRING) as its bytes, or nullopt when unset.
std::optional<std::string> text_property(const std::string& display, WindowId window,
                                         const std::string& property);

// Whether the root window carries the property at all (an empty list counts).
bool root_has_property(const std::string& display, const std::string& property);
// The window a root window property names (_NET_SUPPORTING_WM_CHECK, ...), or nullopt.
std::optional<WindowId> root_window_property(const std::string& display, const std::string& property);

// The atoms of _NET_WM_STATE ("_NET_WM_STATE_MAXIMIZED_VERT", ...); empty when unset.
std::set<std::string> net_wm_state(const std::string& display, WindowId window);

// The window named by _NET_ACTIVE_WINDOW on the root window.
std::optional<WindowId> active_window(const std::string& display);

struct Geometry {
    int x = 0;  // absolute position of the inside of the window
    int y = 0;
    int width = 0;
    int height = 0;
};
// Position and inner size of the window.
std::optional<Geometry> window_geometry(const std::string& display, WindowId window);

struct SizeHints {
    std::optional<std::pair<int, int>> min_size{};
    std::optional<std::pair<int, int>> max_size{};
};
// WM_NORMAL_HINTS as set by the client.
std::optional<SizeHints> normal_hints(const std::string& display, WindowId window);

// Saves the whole screen as an image (format from the extension, e.g. ".png").
bool screenshot(const std::string& display, const std::filesystem::path& path);

// Asks the window to close the way a user does (the window manager's Alt+F4, which sends
// WM_DELETE_WINDOW), unlike `xdotool windowclose`, which destroys the window under the client.
bool close_window(const std::string& display, WindowId window);

// Closes a window the user's way (close_window) until it has gone, as a user presses Alt+F4
// again when a close went nowhere: on a loaded machine the key can reach the window manager
// before it has made the window active. At most three closes, each given a few seconds; false
// when the window is still there after them.
bool close_until_gone(const std::string& display, WindowId window);

// Where the pointer is, in root coordinates of the screen it is on; nullopt without a display.
std::optional<std::pair<int, int>> pointer_position(const std::string& display);

// Moves the pointer to (x, y) and returns once it is there; false when it could not be moved.
// A pointer already at (x, y) stays there and the call returns at once: `xdotool mousemove
// --sync` waits for the pointer to leave where it was, which takes it 15 s to give up on when
// there is nowhere to go (a second click on the same spot).
bool move_pointer(const std::string& display, int x, int y);

// Runs xdotool with DISPLAY set.
RunResult xdotool(const std::string& display, const std::vector<std::string>& args);

// The text on the display's clipboard (the CLIPBOARD selection, as UTF-8), asked of its owner
// in-process; nullopt when nobody owns it or the owner gives no text within 5 s.
std::optional<std::string> clipboard_text(const std::string& display);

std::string window_id_hex(WindowId window);

}  // namespace vorda::test
