#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "vorda/base/result.h"

namespace vorda::shell {

// What a window keeps across starts: its size (the page area's, without what the window
// manager draws around it), whether it was maximized, and the page zoom. Kept per app in
// `$XDG_STATE_HOME/<app id>/window.ini`, group [Window]. Where it was is not kept: Wayland cannot
// place a window, and window managers place new windows better than a remembered spot.
struct WindowState {
    int width = 0;
    int height = 0;
    bool maximized = false;
    double zoom = 1.0;

    bool operator==(const WindowState&) const = default;
};

// The zoom levels the keys and the wheel step through, as a browser's.
inline constexpr std::array<double, 12> kZoomLevels = {0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

// The next level above (below) `level`; `level` itself at the end of the scale. A level between
// two steps (from an older file, say) goes to the nearer step in that direction.
double zoom_in(double level);
double zoom_out(double level);
// The step nearest to `level`.
double nearest_zoom(double level);

// Where the file is; nullopt without a home folder. XDG_STATE_HOME when absolute, else
// HOME/.local/state.
std::optional<std::string> window_state_path(std::string_view app_id, const char* xdg_state_home, const char* home);

// The state a file's text holds; nullopt for a damaged one (not a key file, a value of the wrong
// type, a size that is not positive or not below 100000, a zoom off the scale's range), which
// counts as none: the window opens at its built-in size.
std::optional<WindowState> parse_window_state(std::string_view text);
std::string window_state_text(const WindowState& state);

// Through base::read_small_file: a FIFO, a link, a device or a huge file there counts as none.
std::optional<WindowState> read_window_state(const std::string& path);
// Through a temporary file and a rename, the folder made first (0700).
base::Result<void> write_window_state(const std::string& path, const WindowState& state);

// The size to open at: the saved one, never smaller than the minimum and never larger than the
// monitor's work area (either bound left out when it is zero).
std::pair<int, int> fitted_size(int width, int height, int min_width, int min_height, int monitor_width,
                                int monitor_height);

}  // namespace vorda::shell
