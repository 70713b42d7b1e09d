#include "window/state_keeper.h"

#include <chrono>
#include <cstdio>

#include "vorda/base/main_thread.h"

namespace vorda::shell {

namespace {

constexpr auto kSettle = std::chrono::milliseconds(500);

// The work area of the monitor a new window opens on: the primary one, else the first.
GdkRectangle work_area(GtkWindow* window) {
    // Stays 0 x 0 when no monitor is found, and the size fitting in restore() receives those
    // zeros.
    GdkRectangle area{0, 0, 0, 0};
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
    return area;
}

}  // namespace

StateKeeper::StateKeeper(GtkWindow* window, WebKitWebView* view, std::optional<std::string> path)
    : m_window(window), m_view(view), m_path(std::move(path)) {
    base::assert_main_thread();
    m_signals = base::SignalHandlers(window);
    m_signals.connect<&StateKeeper::on_configure>("configure-event", this);
    m_signals.connect<&StateKeeper::on_window_state>("window-state-event", this);
}

StateKeeper::~StateKeeper() = default;

void StateKeeper::restore(int default_width, int default_height, int min_width, int min_height) {
    const auto saved = m_path ? read_window_state(*m_path) : std::nullopt;
    m_state = saved.value_or(WindowState{default_width, default_height, false, 1.0});
    const GdkRectangle area = work_area(m_window);
    const auto [width, height] = fitted_size(m_state.width, m_state.height, min_width, min_height, area.width, area.height);
    m_state.width = width;
    m_state.height = height;
    gtk_window_set_default_size(m_window, width, height);
    if (m_state.maximized) gtk_window_maximize(m_window);
    webkit_web_view_set_zoom_level(m_view, m_state.zoom);
    // Set last, so that changes signalled while the saved state is being applied do not schedule a
    // save.
    m_restored = true;
}

void StateKeeper::zoom_changed() { changed(); }

void StateKeeper::flush() {
    if (!m_settle.active()) return;
    m_settle.stop();
    save();
}

gboolean StateKeeper::on_configure(GtkWidget*, GdkEventConfigure*) {
    // A maximized window keeps the size it had before, to come back to when unmaximized.
    if (!gtk_window_is_maximized(m_window))
        gtk_window_get_size(m_window, &m_state.width, &m_state.height);
    changed();
    return FALSE;
}

gboolean StateKeeper::on_window_state(GtkWidget*, GdkEventWindowState*) {
    changed();
    return FALSE;
}

void StateKeeper::changed() {
    if (!m_restored || !m_path) return;
    m_settle.start(kSettle, [this] { save(); });
}

void StateKeeper::save() {
    // Maximized state and zoom are read only now, while the size was gathered by on_configure.
    // m_path can be dereferenced below because a save is reached only through a timer, which
    // changed() starts only with a path.
    m_state.maximized = gtk_window_is_maximized(m_window);
    m_state.zoom = nearest_zoom(webkit_web_view_get_zoom_level(m_view));
    const WindowState state = m_state;
    // Skips the write when changes cancel out, such as zooming in and back within the half second
    // after an earlier save.
    if (m_written && *m_written == state) return;
    m_written = state;
    if (auto written = write_window_state(*m_path, state); !written && !m_write_failed_said) {
        m_write_failed_said = true;
        std::fprintf(stderr, "vorda: the window's size will not be kept: %s\n", written.error().c_str());
    }
}

}  // namespace vorda::shell
