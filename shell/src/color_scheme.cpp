/*
 * Keeps the toolkit's dark preference and the windows' theme events in step with the desktop
 * portal's color scheme setting. follow_color_scheme starts a chain of asynchronous callbacks:
 * once the session bus arrives, on_bus subscribes to changes and asks for the current value, and
 * both answers end in apply. One static state holds the app core, the bus and the last scheme
 * seen. If the bus or the portal's reply does not come, nothing is applied.
 */
#include <gio/gio.h>
#include <gtk/gtk.h>

#include "app_core.h"
#include "window_impl.h"

namespace vorda::shell {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

struct ColorSchemeState {
    AppCore* core = nullptr;
    GDBusConnection* bus = nullptr;
    bool dark = false;
};

ColorSchemeState& state() {
    static ColorSchemeState s;
    return s;
}

// 1 is "prefer dark"; 0 (no preference) and 2 (prefer light) are light.
void apply(GVariant* value) {
    while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) value = g_variant_get_variant(value);
    // The loop above strips any depth of variant wrapping, so the Read reply and the change signal
    // can share this function.
    if (!value) return;
    // A value of any other type leaves this at 0, which counts as light.
    guint32 scheme = 0;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
        scheme = g_variant_get_uint32(value);
    else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
        scheme = static_cast<guint32>(g_variant_get_int32(value));
    const bool dark = scheme == 1;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
    // The stored scheme starts as light, so a first answer of 2 emits nothing, while a first
    // answer of 1 emits "dark" to each window.
    if (dark != state().dark) {
        state().dark = dark;
        // Every window changes theme: each one is the event's source.
        if (state().core)
            for (const auto& label : state().core->window_labels())
                state().core->emit(label, "window://theme-changed", dark ? "dark" : "light");
    }
}

void on_read(GObject* source, GAsyncResult* result, gpointer) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (!reply) return;  // no portal: the toolkit's own default stays
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    apply(value);
    g_variant_unref(reply);
}

void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                        gpointer) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const char* ns = nullptr;
    const char* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    // The subscription does not filter by namespace or key, so other settings arrive here too.
    // Both names point into the parameters and are not freed.
    if (g_strcmp0(ns, kNamespace) == 0 && g_strcmp0(key, kKey) == 0) apply(value);
    if (value) g_variant_unref(value);
}

void on_bus(GObject*, GAsyncResult* result, gpointer) {
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (!bus) return;
    state().bus = bus;
    // Subscribing before the read means that a change made while the read is pending is still
    // reported.
    g_dbus_connection_signal_subscribe(bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
    g_dbus_connection_call(bus, kPortalName, kPortalPath, kSettingsInterface, "Read",
                           g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000,
                           nullptr, on_read, nullptr);
}

}  // namespace

void follow_color_scheme(AppCore& core) {
    // Only the first call takes effect; a second one would subscribe twice.
    if (state().core) return;
    state().core = &core;
    // Asynchronous: the main thread never waits on the bus.
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
}

}  // namespace vorda::shell
