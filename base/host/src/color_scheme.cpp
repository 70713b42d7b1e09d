/*
 * Reads the desktop's colour scheme over D-Bus on a worker thread and passes it back through a
 * promise and a shared future. The constructor starts the thread, which unwraps the portal's reply
 * with prefers_dark_from() and sets the promise; answer() only looks at the future. A missing bus,
 * a failed call or an unexpected value all arrive as nullopt.
 */
#include "vorda/host/color_scheme.h"

#include <gio/gio.h>

#include "vorda/base/glib_ptr.h"
#include "vorda/base/main_thread.h"

namespace vorda::host {

std::optional<bool> prefers_dark_from(GVariant* value) {
    base::GVariantPtr unwrapped;
    // A doubly wrapped value, <<uint32 1>>, takes two rounds and then gives true. The inner value
    // is fetched before reset() drops the wrapper it came from.
    while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        unwrapped.reset(g_variant_get_variant(value));
        value = unwrapped.get();
    }
    if (!value) return std::nullopt;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value) == 1;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(value) == 1;
    return std::nullopt;
}

ColorSchemeQuestion::ColorSchemeQuestion(std::chrono::milliseconds limit) {
    std::promise<std::optional<bool>> promise;
    m_result = promise.get_future().share();
    m_thread = std::thread([promise = std::move(promise), limit]() mutable {
        base::name_this_thread("vorda:scheme");
        std::optional<bool> dark;
        // The process's shared session connection: made here, off the main thread, it is ready
        // for everything else that uses the bus later.
        const auto bus = base::GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (bus) {
            // With "(v)" as the expected type, a reply of another shape comes back as null, so the
            // unpacking below can rely on it.
            const base::GVariantPtr reply(g_dbus_connection_call_sync(
                bus.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                "org.freedesktop.portal.Settings", "Read",
                g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
                G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(limit.count()), nullptr, nullptr));
            if (reply) {
                GVariant* value = nullptr;
                g_variant_get(reply.get(), "(v)", &value);
                const base::GVariantPtr owned(value);
                dark = prefers_dark_from(owned.get());
            }
        }
        // Reached without a bus or reply too; a promise destroyed unset would make get() in
        // answer() throw.
        promise.set_value(dark);
    });
}

ColorSchemeQuestion::~ColorSchemeQuestion() {
    if (m_thread.joinable()) m_thread.join();
}

// Running out of time uses nothing up: a later call can still get the answer.
std::optional<bool> ColorSchemeQuestion::answer(std::chrono::milliseconds limit) {
    if (m_result.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return m_result.get();
}

}  // namespace vorda::host
