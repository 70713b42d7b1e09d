#include "desktop/launcher_entry.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "vorda/base/glib_callbacks.h"
#include "vorda/base/main_thread.h"

namespace vorda::shell {

namespace {

// Object paths allow [A-Za-z0-9_] only; an app id is reverse-domain, so its dots and dashes
// become underscores. The path only has to be stable for this app.
std::string object_path_for(std::string_view app_id) {
    std::string path = "/com/canonical/unity/launcherentry/";
    for (char c : app_id) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        path += plain ? c : '_';
    }
    return path;
}

}  // namespace

// The bus asked for when the entry was made. The answer may come after the entry has gone (its
// cancelled request still answers, from the main loop): the request owns itself until then, and
// an entry that goes first clears `owner`.
struct LauncherEntry::BusRequest {
    LauncherEntry* owner;
    void arrived(GObject*, GAsyncResult* result) {
        base::assert_main_thread();
        const std::unique_ptr<BusRequest> done(this);
        auto bus = base::GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, nullptr));
        if (!owner) return;
        owner->m_bus_request = nullptr;
        // No bus: nothing to show.
        if (!bus) return;
        owner->m_bus = std::move(bus);
        owner->flush();
    }
};

LauncherEntry::LauncherEntry(std::string app_id)
    : m_app_uri("application://" + app_id + ".desktop"),
      m_object_path(object_path_for(app_id)),
      m_cancellable(base::GObjectPtr<GCancellable>::adopt(g_cancellable_new())),
      m_bus_request(new BusRequest{this}) {
    base::assert_main_thread();
    // Asynchronous: the main thread never waits on the bus. Updates made before it arrives are
    // sent together then.
    g_bus_get(G_BUS_TYPE_SESSION, m_cancellable.get(), base::member_callback<&BusRequest::arrived>(), m_bus_request);
}

LauncherEntry::~LauncherEntry() {
    if (m_bus_request) m_bus_request->owner = nullptr;
    g_cancellable_cancel(m_cancellable.get());
}

void LauncherEntry::set_count(std::optional<int64_t> count) {
    base::assert_main_thread();
    if (count) count = std::max<int64_t>(*count, 0);
    m_wanted.count = count;
    flush();
}

void LauncherEntry::set_progress(std::optional<double> fraction) {
    base::assert_main_thread();
    if (fraction) fraction = std::clamp(*fraction, 0.0, 1.0);
    m_wanted.progress = fraction;
    flush();
}

void LauncherEntry::flush() {
    if (!m_bus) return;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    bool changed = false;
    if (m_wanted.count != m_sent.count) {
        if (m_wanted.count) g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(*m_wanted.count));
        g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(m_wanted.count.has_value()));
        changed = true;
    }
    if (m_wanted.progress != m_sent.progress) {
        if (m_wanted.progress)
            g_variant_builder_add(&properties, "{sv}", "progress", g_variant_new_double(*m_wanted.progress));
        g_variant_builder_add(&properties, "{sv}", "progress-visible",
                              g_variant_new_boolean(m_wanted.progress.has_value()));
        changed = true;
    }
    if (!changed) {
        g_variant_builder_clear(&properties);
        return;
    }
    // The builder's result is floating and consumed by the call.
    g_dbus_connection_emit_signal(m_bus.get(), nullptr, m_object_path.c_str(), kInterface, "Update",
                                  g_variant_new("(sa{sv})", m_app_uri.c_str(), &properties), nullptr);
    m_sent = m_wanted;
}

}  // namespace vorda::shell
