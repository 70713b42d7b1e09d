#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>

#include "vorda/base/glib_ptr.h"

namespace vorda::shell {

// Follows the desktop's light or dark preference through the desktop portal: sets the toolkit's
// dark-theme preference and tells `changed` of each change. Owned by the app; going away
// cancels what is still on its way and leaves the bus. Main thread only.
class ColorSchemeFollower {
public:
    using Changed = std::function<void(bool dark)>;
    explicit ColorSchemeFollower(Changed changed);
    ~ColorSchemeFollower();
    ColorSchemeFollower(const ColorSchemeFollower&) = delete;
    ColorSchemeFollower& operator=(const ColorSchemeFollower&) = delete;

    // Whether the desktop prefers dark, known before a window is first drawn: the answer when it
    // has come, else asked now and waited for (at most `wait`, and only when the portal already
    // runs: it is not started for this). Light when there is no answer.
    bool prefers_dark(std::chrono::milliseconds wait);
    // Takes an answer the program had before the follower's own came (a later one still counts).
    void assume(bool dark);

private:
    // The bus's callbacks (through base::member_callback). The answers to the follower's own
    // asynchronous calls come also after it has gone, for calls its going cancelled: those are
    // static (through base::typed_callback) and look at nothing of `self` before they know the
    // call was not cancelled.
    static void on_bus(ColorSchemeFollower* self, GObject* source, GAsyncResult* result);
    static void on_read(ColorSchemeFollower* self, GObject* source, GAsyncResult* result);
    void on_setting_changed(GDBusConnection* bus, const char* sender, const char* path, const char* interface,
                            const char* signal, GVariant* parameters);
    void apply(GVariant* value);
    void set(bool dark);

    Changed m_changed;
    bool m_dark = false;
    // The portal's answer (or a change it announced) has arrived.
    bool m_known = false;
    // Cancelled on destruction, so that no answer on its way reaches a destroyed follower.
    base::GObjectPtr<GCancellable> m_cancellable;
    base::GObjectPtr<GDBusConnection> m_bus;
    guint m_subscription = 0;
};

}  // namespace vorda::shell
