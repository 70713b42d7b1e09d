#include "window/window_state_rules.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>

#include "vorda/base/files.h"
#include "vorda/base/glib_ptr.h"
#include "vorda/base/process.h"

namespace vorda::shell {

namespace {

constexpr const char* kGroup = "Window";
constexpr int kLargest = 100000;

}  // namespace

double nearest_zoom(double level) {
    double best = 1.0;
    for (const double step : kZoomLevels)
        if (std::abs(step - level) < std::abs(best - level)) best = step;
    return best;
}

double zoom_in(double level) {
    for (const double step : kZoomLevels)
        if (step > level + 1e-6) return step;
    return kZoomLevels.back();
}

double zoom_out(double level) {
    for (auto it = kZoomLevels.rbegin(); it != kZoomLevels.rend(); ++it)
        if (*it < level - 1e-6) return *it;
    return kZoomLevels.front();
}

std::optional<std::string> window_state_path(std::string_view app_id, const char* xdg_state_home, const char* home) {
    auto folder = base::state_home(xdg_state_home, home);
    if (!folder) return std::nullopt;
    return *folder + "/" + std::string(app_id) + "/window.ini";
}

std::optional<WindowState> parse_window_state(std::string_view text) {
    base::GKeyFilePtr file(g_key_file_new());
    if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
    base::GErrorOut error;
    WindowState state;
    state.width = g_key_file_get_integer(file.get(), kGroup, "Width", error.out());
    if (!error) state.height = g_key_file_get_integer(file.get(), kGroup, "Height", error.out());
    if (!error) state.maximized = g_key_file_get_boolean(file.get(), kGroup, "Maximized", error.out());
    if (!error && g_key_file_has_key(file.get(), kGroup, "Zoom", nullptr))
        state.zoom = g_key_file_get_double(file.get(), kGroup, "Zoom", error.out());
    if (error) return std::nullopt;
    if (state.width <= 0 || state.height <= 0 || state.width >= kLargest || state.height >= kLargest) return std::nullopt;
    if (!std::isfinite(state.zoom) || state.zoom < kZoomLevels.front() - 1e-6 || state.zoom > kZoomLevels.back() + 1e-6)
        return std::nullopt;
    state.zoom = nearest_zoom(state.zoom);
    return state;
}

std::string window_state_text(const WindowState& state) {
    base::GKeyFilePtr file(g_key_file_new());
    g_key_file_set_integer(file.get(), kGroup, "Width", state.width);
    g_key_file_set_integer(file.get(), kGroup, "Height", state.height);
    g_key_file_set_boolean(file.get(), kGroup, "Maximized", state.maximized);
    g_key_file_set_double(file.get(), kGroup, "Zoom", state.zoom);
    gsize length = 0;
    base::GCharPtr data(g_key_file_to_data(file.get(), &length, nullptr));
    return std::string(data.get(), length);
}

std::optional<WindowState> read_window_state(const std::string& path) {
    const auto file = base::read_small_file(path, base::kSmallFileCap);
    if (!file.read()) return std::nullopt;
    return parse_window_state(file.text);
}

base::Result<void> write_window_state(const std::string& path, const WindowState& state) {
    const std::string text = window_state_text(state);
    return base::write_file_whole(path, text, 0600, 0700);
}

std::pair<int, int> fitted_size(int width, int height, int min_width, int min_height, int monitor_width,
                                int monitor_height) {
    if (monitor_width > 0) width = std::min(width, monitor_width);
    if (monitor_height > 0) height = std::min(height, monitor_height);
    return {std::max(width, min_width), std::max(height, min_height)};
}

}  // namespace vorda::shell
