#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "vorda/base/glib_ptr.h"
#include "window/window_state_rules.h"

namespace vorda::shell {

// Keeps a window's size, maximized state and zoom across starts (see WindowState): applies the
// saved state before the window is first shown, and saves it once a change has settled (half a
// second after the last resize, not at every step of a drag) and when the window goes. A file
// that cannot be read counts as none; one that cannot be written is said once on standard error.
// Main thread only.
class StateKeeper {
public:
    // `path`: the state file, nullopt to keep nothing.
    StateKeeper(GtkWindow* window, WebKitWebView* view, std::optional<std::string> path);
    ~StateKeeper();
    StateKeeper(const StateKeeper&) = delete;
    StateKeeper& operator=(const StateKeeper&) = delete;

    // Before the first show: the saved size (fitted between `min` and the monitor), maximized
    // state and zoom, or `default_width` x `default_height` without a saved state.
    void restore(int default_width, int default_height, int min_width, int min_height);
    // The zoom was changed (by the keys or the wheel).
    void zoom_changed();
    // Saves now what waits to be saved (the window is about to go).
    void flush();

private:
    gboolean on_configure(GtkWidget*, GdkEventConfigure*);
    gboolean on_window_state(GtkWidget*, GdkEventWindowState* event);

    void changed();
    void save();

    GtkWindow* m_window;
    WebKitWebView* m_view;
    std::optional<std::string> m_path;
    base::SignalHandlers m_signals;
    WindowState m_state;
    bool m_restored = false;
    base::Timeout m_settle;  // runs from a change until it has settled
    bool m_write_failed_said = false;
    std::optional<WindowState> m_written;
};

}  // namespace vorda::shell
