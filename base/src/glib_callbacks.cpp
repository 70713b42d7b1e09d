#include "vorda/base/glib_callbacks.h"

#include <utility>

namespace vorda::base {

// What a pending source carries. The source's own reference keeps it until GLib destroys the
// source, which is after a running callback has returned even when that callback removed it.
struct Timeout::Pending {
    Timeout* owner;
    Repeating callback;

    static gboolean dispatch(gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        const bool again = pending->callback();
        // The callback may have stopped or restarted this timeout, or destroyed its holder: any of
        // those cleared `owner`, and a new source belongs to the holder now.
        if (!pending->owner) return G_SOURCE_REMOVE;
        if (!again) {
            pending->owner->m_pending = nullptr;
            pending->owner->m_id = 0;
            pending->owner = nullptr;
        }
        return again ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }
};

void Timeout::start(std::chrono::milliseconds delay, Once callback, int priority) {
    start_repeating(
        delay,
        [callback = std::move(callback)] {
            callback();
            return false;
        },
        priority);
}

void Timeout::start_repeating(std::chrono::milliseconds interval, Repeating callback, int priority) {
    const auto ms = interval.count() < 0 ? 0 : interval.count();
    attach(g_timeout_source_new(static_cast<guint>(ms)), std::move(callback), priority);
}

void Timeout::start_idle(Once callback, int priority) {
    attach(
        g_idle_source_new(),
        [callback = std::move(callback)] {
            callback();
            return false;
        },
        priority);
}

void Timeout::attach(GSource* source, Repeating callback, int priority) {
    stop();
    auto* pending = new Pending{this, std::move(callback)};
    g_source_set_priority(source, priority);
    g_source_set_callback(source, &Pending::dispatch, pending, &delete_data<Pending>);
    m_pending = pending;
    m_id = g_source_attach(source, nullptr);
    g_source_unref(source);
}

void Timeout::stop() {
    if (!m_pending) return;
    std::exchange(m_pending, nullptr)->owner = nullptr;
    g_source_remove(std::exchange(m_id, 0));
}

}  // namespace vorda::base
