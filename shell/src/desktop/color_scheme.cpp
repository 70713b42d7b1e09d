#include "desktop/color_scheme.h"

#include <gtk/gtk.h>

#include "vorda/base/main_thread.h"
#include "vorda/machine/color_scheme.h"

namespace vorda::shell {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

}  // namespace

ColorSchemeFollower::ColorSchemeFollower(Changed changed)
    : m_changed(std::move(changed)), m_cancellable(base::GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
    // Asynchronous: the main thread never waits on the bus.
    g_bus_get(G_BUS_TYPE_SESSION, m_cancellable.get(), base::typed_callback<&ColorSchemeFollower::on_bus>(), this);
}

ColorSchemeFollower::~ColorSchemeFollower() {
    g_cancellable_cancel(m_cancellable.get());
    // Unsubscribed on the thread that subscribed: no signal already queued is delivered after.
    if (m_subscription != 0) g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
}

void ColorSchemeFollower::on_bus(ColorSchemeFollower* self, GObject*, GAsyncResult* result) {
    base::assert_main_thread();
    auto bus = base::GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, nullptr));
    // No bus, or the follower is gone (the call was cancelled): nothing to follow.
    if (!bus) return;
    self->m_bus = std::move(bus);
    self->m_subscription = g_dbus_connection_signal_subscribe(
        self->m_bus.get(), kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        base::member_callback<&ColorSchemeFollower::on_setting_changed>(), self, nullptr);
    g_dbus_connection_call(self->m_bus.get(), kPortalName, kPortalPath, kSettingsInterface, "Read",
                           g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000,
                           self->m_cancellable.get(), base::typed_callback<&ColorSchemeFollower::on_read>(), self);
}

void ColorSchemeFollower::on_read(ColorSchemeFollower* self, GObject* source, GAsyncResult* result) {
    base::assert_main_thread();
    const base::GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
    // No portal: the toolkit's own default stays. Cancelled: the follower is gone.
    if (!reply) return;
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    const base::GVariantPtr owned(value);
    self->apply(owned.get());
}

void ColorSchemeFollower::on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                                             GVariant* parameters) {
    // Subscribed from the main thread, so delivered in its context.
    base::assert_main_thread();
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const char* ns = nullptr;
    const char* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    const base::GVariantPtr owned(value);
    if (g_strcmp0(ns, kNamespace) == 0 && g_strcmp0(key, kKey) == 0)
        apply(owned.get());
}

bool ColorSchemeFollower::prefers_dark(std::chrono::milliseconds wait) {
    base::assert_main_thread();
    if (m_known) return m_dark;
    // The session connection is the one the follower is getting anyway; made now if it is not
    // there yet. Neither call runs the main loop, so nothing else happens meanwhile.
    const auto bus = base::GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return false;
    const base::GVariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), kPortalName, kPortalPath, kSettingsInterface, "Read", g_variant_new("(ss)", kNamespace, kKey),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(wait.count()), nullptr, nullptr));
    if (!reply) return false;
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    const base::GVariantPtr owned(value);
    apply(owned.get());
    return m_dark;
}

void ColorSchemeFollower::assume(bool dark) {
    base::assert_main_thread();
    if (!m_known) set(dark);
}

// A value of a type the setting does not have counts as no preference: light.
void ColorSchemeFollower::apply(GVariant* value) {
    if (value) set(machine::prefers_dark_from(value).value_or(false));
}

void ColorSchemeFollower::set(bool dark) {
    m_known = true;
    // The toolkit loads its theme again whenever the preference is set, a change or not (some
    // 10 ms of the main thread): it is set only when it changes.
    GtkSettings* settings = gtk_settings_get_default();
    gboolean toolkit_dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &toolkit_dark, nullptr);
    if (bool(toolkit_dark) != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
    if (dark == m_dark) return;
    m_dark = dark;
    if (m_changed) m_changed(dark);
}

}  // namespace vorda::shell
