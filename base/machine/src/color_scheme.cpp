#include "vorda/machine/color_scheme.h"

#include <gio/gio.h>

#include "vorda/base/glib_ptr.h"
#include "vorda/base/main_thread.h"

namespace vorda::machine {

std::optional<bool> prefers_dark_from(GVariant* value) {
    base::GVariantPtr unwrapped;
    while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        unwrapped.reset(g_variant_get_variant(value));
        value = unwrapped.get();
    }
    if (!value) return std::nullopt;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value) == 1;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(value) == 1;
    return std::nullopt;
}

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";

// Whether the bus answers a call of the bus daemon's `method` about the portal's name with true
// (NameHasOwner), or with a list holding it (ListActivatableNames).
bool bus_says(GDBusConnection* bus, const char* method, GVariant* parameters, const GVariantType* type,
              std::chrono::milliseconds limit) {
    const base::GVariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                              "org.freedesktop.DBus", method, parameters, type,
                                                              G_DBUS_CALL_FLAGS_NONE, static_cast<int>(limit.count()),
                                                              nullptr, nullptr));
    if (!reply) return false;
    if (g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(b)"))) {
        gboolean owned = FALSE;
        g_variant_get(reply.get(), "(b)", &owned);
        return owned;
    }
    const base::GVariantPtr names(g_variant_get_child_value(reply.get(), 0));
    const gchar** list = g_variant_get_strv(names.get(), nullptr);
    bool found = false;
    for (const gchar** name = list; name && *name && !found; ++name) found = g_strcmp0(*name, kPortalName) == 0;
    g_free(list);
    return found;
}

}  // namespace

ColorSchemeQuestion::ColorSchemeQuestion(std::chrono::milliseconds limit, std::chrono::milliseconds activation_limit) {
    std::promise<std::optional<bool>> promise;
    m_result = promise.get_future().share();
    m_thread = std::thread([this, promise = std::move(promise), limit, activation_limit]() mutable {
        base::name_this_thread("vorda:scheme");
        std::optional<bool> dark;
        // The process's shared session connection: made here, off the main thread, it is ready
        // for everything else that uses the bus later.
        const auto bus = base::GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (bus) {
            // A running portal answers at once. One that does not run is started only when the
            // bus can start it, and given longer; on a desktop without one, nothing is started
            // and nothing waited for.
            GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NO_AUTO_START;
            std::chrono::milliseconds wait = limit;
            if (!bus_says(bus.get(), "NameHasOwner", g_variant_new("(s)", kPortalName), G_VARIANT_TYPE("(b)"), limit) &&
                bus_says(bus.get(), "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), limit)) {
                flags = G_DBUS_CALL_FLAGS_NONE;
                wait = activation_limit;
                m_activation_deadline = std::chrono::steady_clock::now() + activation_limit;
                m_activating = true;
            }
            const base::GVariantPtr reply(g_dbus_connection_call_sync(
                bus.get(), kPortalName, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "Read",
                g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"), flags,
                static_cast<int>(wait.count()), nullptr, nullptr));
            if (reply) {
                GVariant* value = nullptr;
                g_variant_get(reply.get(), "(v)", &value);
                const base::GVariantPtr owned(value);
                dark = prefers_dark_from(owned.get());
            }
        }
        promise.set_value(dark);
    });
}

ColorSchemeQuestion::~ColorSchemeQuestion() {
    if (m_thread.joinable()) m_thread.join();
}

std::optional<bool> ColorSchemeQuestion::answer(std::chrono::milliseconds limit) {
    if (m_result.wait_for(limit) == std::future_status::ready) return m_result.get();
    if (!m_activating) return std::nullopt;
    if (m_result.wait_until(m_activation_deadline) != std::future_status::ready) return std::nullopt;
    return m_result.get();
}

}  // namespace vorda::machine
