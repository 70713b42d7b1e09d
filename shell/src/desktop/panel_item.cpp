#include "desktop/panel_item.h"

#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/panel_menu_rules.h"
#include "vorda/base/i18n.h"
#include "vorda/base/main_thread.h"

namespace vorda::shell {

namespace interfaces {
extern const std::string_view kStatusNotifierItem;
extern const std::string_view kDbusMenu;
}  // namespace interfaces

namespace {

// Serves as the bus name to watch and call, and also as the interface name in the registration
// call.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kMenuPath = "/MenuBar";

// The interfaces' descriptions, each built in from the .xml file of its name beside this one
// (a string that ends in a NUL); parsed when the item first goes on the bus and kept for the
// process's life.
GDBusInterfaceInfo* item_interface() {
    static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(interfaces::kStatusNotifierItem.data(), nullptr);
    return g_dbus_node_info_lookup_interface(node, kItemInterface);
}
GDBusInterfaceInfo* menu_interface() {
    static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(interfaces::kDbusMenu.data(), nullptr);
    return g_dbus_node_info_lookup_interface(node, kMenuInterface);
}

// Pixels as the protocol carries them: ARGB32 in network byte order, one (width, height, bytes).
GVariant* argb_pixmap(int width, int height, const std::string& rgba) {
    // Same length as the input, since only the order within each pixel changes.
    std::string argb(rgba.size(), '\0');
    // Each RGBA pixel is rotated by one byte: 11 22 33 ff becomes ff 11 22 33. Writing single
    // bytes gives network order on any host. The bound i + 3 keeps an incomplete last pixel from
    // being read.
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        argb[i] = rgba[i + 3];
        argb[i + 1] = rgba[i];
        argb[i + 2] = rgba[i + 1];
        argb[i + 3] = rgba[i + 2];
    }
    // Copies the bytes, so the local string may go away. The result is floating and is taken over
    // by the tuple built next.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    return g_variant_new("(ii@ay)", width, height, bytes);
}

// The icon with a filled dot in its top right corner: the attention state's look for panels
// that draw the pixels.
std::string with_attention_dot(int width, int height, std::string rgba) {
    // A fifth of the width, but at least 3 pixels so that the dot stays visible on small icons.
    // For a 32 by 32 icon the radius is 6 and the centre (25, 7), so the dot covers x 19 to 31 and
    // y 1 to 13.
    const int radius = std::max(3, width / 5);
    const int cx = width - radius - 1, cy = radius + 1;
    // Walks the pixels of the image rather than those of the dot, so a dot larger than a tiny icon
    // is clipped instead of written outside the buffer.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy > radius * radius) continue;
            // Byte offset of the pixel, four bytes each, row by row. It stays inside the string
            // only if that holds width * height * 4 bytes, which pixmaps() checks before calling.
            const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
            // An opaque red that replaces the pixel without blending, so the dot also shows where
            // the icon is transparent.
            rgba[at] = static_cast<char>(0xe0);
            rgba[at + 1] = static_cast<char>(0x1b);
            rgba[at + 2] = static_cast<char>(0x24);
            rgba[at + 3] = static_cast<char>(0xff);
        }
    }
    return rgba;
}

}  // namespace

PanelItem::PanelItem(Options options, Callbacks callbacks)
    : m_options(std::move(options)),
      m_callbacks(std::move(callbacks)),
      m_bus_name("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1"),
      m_cancellable(base::GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
    base::assert_main_thread();
    g_bus_get(G_BUS_TYPE_SESSION, m_cancellable.get(), base::typed_callback<&PanelItem::on_bus>(), this);
}

PanelItem::~PanelItem() {
    base::assert_main_thread();
    g_cancellable_cancel(m_cancellable.get());
    if (m_watch) g_bus_unwatch_name(m_watch);
    if (m_watcher_signals) g_dbus_connection_signal_unsubscribe(m_bus.get(), m_watcher_signals);
    if (m_own) g_bus_unown_name(m_own);
    if (m_item_object) g_dbus_connection_unregister_object(m_bus.get(), m_item_object);
    if (m_menu_object) g_dbus_connection_unregister_object(m_bus.get(), m_menu_object);
}

void PanelItem::on_bus(PanelItem* self, GObject*, GAsyncResult* result) {
    base::assert_main_thread();
    base::GErrorOut error;
    auto bus = base::GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
    if (!bus) {
        // Cancelled: the item is gone.
        if (!g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) self->set_available(false);
        return;
    }
    self->m_bus = std::move(bus);
    self->m_watch = g_bus_watch_name_on_connection(self->m_bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             base::member_callback<&PanelItem::on_watcher_appeared>(),
                                             base::member_callback<&PanelItem::on_watcher_vanished>(), self, nullptr);
}

void PanelItem::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*) {
    m_watcher_present = true;
    export_objects();
    // A host that comes (or goes) later says so: a watcher without one shows nothing.
    if (!m_watcher_signals)
        m_watcher_signals = g_dbus_connection_signal_subscribe(
            m_bus.get(), kWatcherName, kWatcherName, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            base::member_callback<&PanelItem::on_watcher_signal>(), this, nullptr);
    if (!m_own) {
        m_own = g_bus_own_name_on_connection(m_bus.get(), m_bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                             base::member_callback<&PanelItem::on_name_acquired>(),
                                             base::member_callback<&PanelItem::on_name_lost>(), this, nullptr);
    } else if (m_name_owned) {
        // A panel that comes back (restarted) learns of the item again.
        register_with_watcher();
    }
}

void PanelItem::on_watcher_vanished(GDBusConnection*, const gchar*) {
    m_watcher_present = false;
    m_registered = false;
    m_host = false;
    set_available(false);
}

void PanelItem::on_name_acquired(GDBusConnection*, const gchar*) {
    m_name_owned = true;
    if (m_watcher_present) register_with_watcher();
}

void PanelItem::on_name_lost(GDBusConnection*, const gchar*) {
    // Another process has the name (it cannot be ours twice), or the bus is gone.
    m_name_owned = false;
    set_available(false);
}

void PanelItem::register_with_watcher() {
    g_dbus_connection_call(m_bus.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", m_bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                           m_cancellable.get(), base::typed_callback<&PanelItem::on_registered>(), this);
}

void PanelItem::on_registered(PanelItem* self, GObject* source, GAsyncResult* result) {
    base::GErrorOut error;
    const base::GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (!reply) {
        // Cancelled: the item is gone.
        if (!g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) self->set_available(false);
        return;
    }
    self->m_registered = true;
    self->ask_for_host();
}

void PanelItem::ask_for_host() {
    g_dbus_connection_call(m_bus.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, 5000, m_cancellable.get(),
                           base::typed_callback<&PanelItem::on_host_answer>(), this);
}

void PanelItem::on_host_answer(PanelItem* self, GObject* source, GAsyncResult* result) {
    base::GErrorOut error;
    const base::GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    // Cancelled: the item is gone.
    if (!reply && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    // A watcher that cannot say counts as one without a host.
    bool host = false;
    if (reply) {
        GVariant* value = nullptr;
        g_variant_get(reply.get(), "(v)", &value);
        const base::GVariantPtr owned(value);
        host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    }
    self->m_host = host;
    self->update_available();
}

void PanelItem::on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                  GVariant*) {
    const std::string name = signal;
    if (name == "StatusNotifierHostRegistered") {
        m_host = true;
        update_available();
    } else if (name == "StatusNotifierHostUnregistered" && m_registered) {
        // Another host may still be there.
        ask_for_host();
    }
}

void PanelItem::update_available() {
    // Before the watcher took the item, only a "no" is known (a host alone shows no item).
    if (!m_registered) return;
    set_available(m_watcher_present && m_name_owned && m_host);
}

void PanelItem::set_available(bool available) {
    // The first result is reported even when it is false, since until then the app does not know
    // whether a panel exists. Later calls report only a change, so true followed by true is
    // silent. It has to be computed before m_settled is set.
    const bool changed = !m_settled || m_available != available;
    m_settled = true;
    m_available = available;
    // Comes after both fields are stored, and the callers do nothing with the item afterwards.
    if (changed && m_callbacks.availability) m_callbacks.availability(available);
}

void PanelItem::export_objects() {
    if (m_item_object) return;
    static const GDBusInterfaceVTable item_vtable = {
        base::member_callback<&PanelItem::on_item_call>(), base::member_callback<&PanelItem::on_item_property>(),
        nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable = {
        base::member_callback<&PanelItem::on_menu_call>(), base::member_callback<&PanelItem::on_menu_property>(),
        nullptr, {}};
    m_item_object = g_dbus_connection_register_object(m_bus.get(), kItemPath, item_interface(), &item_vtable, this,
                                                      nullptr, nullptr);
    m_menu_object = g_dbus_connection_register_object(m_bus.get(), kMenuPath, menu_interface(), &menu_vtable, this,
                                                      nullptr, nullptr);
}

void PanelItem::emit_item_signal(const char* name, GVariant* parameters) {
    if (!m_item_object) {
        // Nothing takes the (floating) parameters: they are sunk and dropped here.
        if (parameters) base::GVariantPtr{g_variant_ref_sink(parameters)};
        return;
    }
    g_dbus_connection_emit_signal(m_bus.get(), nullptr, kItemPath, kItemInterface, name, parameters, nullptr);
}

void PanelItem::set_unread(std::optional<int64_t> count) {
    base::assert_main_thread();
    // Taken before the new count is stored, to tell whether the status flips. From none to 3 sends
    // NewStatus and NewToolTip; from 3 to 5 sends only NewToolTip. No count and a count of 0 both
    // mean no attention.
    const bool attention_before = m_unread.value_or(0) > 0;
    if (m_unread == count) return;
    m_unread = count;
    const bool attention = m_unread.value_or(0) > 0;
    if (attention != attention_before)
        emit_item_signal("NewStatus", g_variant_new("(s)", attention ? "NeedsAttention" : "Active"));
    emit_item_signal("NewToolTip", nullptr);
}

void PanelItem::set_window_shown(bool shown) {
    base::assert_main_thread();
    if (m_menu_state.window_shown == shown) return;
    m_menu_state.window_shown = shown;
    menu_changed();
}

void PanelItem::set_checks(bool keep_running, bool start_at_login) {
    base::assert_main_thread();
    if (m_menu_state.keep_running == keep_running && m_menu_state.start_at_login == start_at_login) return;
    m_menu_state.keep_running = keep_running;
    m_menu_state.start_at_login = start_at_login;
    menu_changed();
}

void PanelItem::menu_changed() {
    // Counts up even before the menu is exported, so GetLayout reports the current revision from
    // the first call on. The signal names item 0 as the parent, which makes panels read the whole
    // menu again.
    ++m_menu_revision;
    if (!m_menu_object) return;
    g_dbus_connection_emit_signal(m_bus.get(), nullptr, kMenuPath, kMenuInterface, "LayoutUpdated",
                                  g_variant_new("(ui)", m_menu_revision, 0), nullptr);
}

GVariant* PanelItem::pixmaps(bool attention) const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    // A 32 by 32 icon needs 4096 bytes. With any other length the array stays empty, and panels
    // are left with the icon name; this check is also what the pixel loops rely on.
    const size_t size = static_cast<size_t>(m_options.icon_width) * static_cast<size_t>(m_options.icon_height) * 4;
    if (m_options.icon_width > 0 && m_options.icon_rgba.size() == size) {
        g_variant_builder_add_value(
            &builder, argb_pixmap(m_options.icon_width, m_options.icon_height,
                                  attention ? with_attention_dot(m_options.icon_width, m_options.icon_height,
                                                                 m_options.icon_rgba)
                                            : m_options.icon_rgba));
    }
    return g_variant_builder_end(&builder);
}

GVariant* PanelItem::item_property(const std::string& name) const {
    const bool attention = m_unread.value_or(0) > 0;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(m_options.id.c_str());
    if (name == "Title") return g_variant_new_string(m_options.title.c_str());
    if (name == "Status") return g_variant_new_string(attention ? "NeedsAttention" : "Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName") return g_variant_new_string(m_options.icon_name.c_str());
    if (name == "IconPixmap") return pixmaps(false);
    // Panels that look the attention state up by name draw the installed attention icon; those
    // that find none (a build run in place) take the pixels: the icon with a dot. It is named
    // only while the item needs attention: xfce4-panel keeps drawing an attention icon that is
    // named after the status has gone back to active.
    if (name == "AttentionIconName")
        return g_variant_new_string(attention ? m_options.attention_icon_name.c_str() : "");
    if (name == "OverlayIconName" || name == "AttentionMovieName" || name == "IconThemePath")
        return g_variant_new_string("");
    if (name == "AttentionIconPixmap") return pixmaps(true);
    if (name == "OverlayIconPixmap") return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (name == "ToolTip") {
        // Translators: the panel icon's tooltip; %s is the count of unread messages.
        const std::string description =
            attention ? base::fill(base::tr_plural("%s unread", "%s unread", static_cast<unsigned long>(*m_unread)),
                                   {std::to_string(*m_unread)})
                      : "";
        return g_variant_new("(s@a(iiay)ss)", m_options.icon_name.c_str(),
                             g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), m_options.title.c_str(),
                             description.c_str());
    }
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
}

GVariant* PanelItem::on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                      GError** error) const {
    GVariant* value = item_property(property);
    if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return value;
}

void PanelItem::on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation) {
    const std::string name = method;
    // Answered first: what the app does next may take the item away.
    if (name == "ProvideXdgActivationToken") {
        const gchar* token = nullptr;
        g_variant_get(parameters, "(&s)", &token);
        m_activation_token = token;
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name == "Activate" || name == "SecondaryActivate") {
        const std::string token = std::exchange(m_activation_token, {});
        if (m_callbacks.activate) m_callbacks.activate(token);
    }
    // ContextMenu and Scroll: the panel shows the menu itself from the Menu property.
}

GVariant* PanelItem::menu_item_properties(int32_t id) const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
        g_variant_builder_add(&builder, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else if (const PanelMenuItem* item = panel_menu_item(id)) {
        if (item->kind == PanelMenuKind::Separator) {
            g_variant_builder_add(&builder, "{sv}", "type", g_variant_new_string("separator"));
        } else {
            g_variant_builder_add(&builder, "{sv}", "label",
                                  g_variant_new_string(base::tr(panel_menu_label(*item, m_menu_state))));
            if (const auto checked = panel_menu_checked(*item, m_menu_state)) {
                g_variant_builder_add(&builder, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
                g_variant_builder_add(&builder, "{sv}", "toggle-state", g_variant_new_int32(*checked ? 1 : 0));
            }
        }
    }
    return g_variant_builder_end(&builder);
}

GVariant* PanelItem::menu_layout(int32_t parent, int32_t depth) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (parent == 0 && depth != 0) {
        for (const PanelMenuItem& item : kPanelMenu) {
            GVariant* child = g_variant_new("(i@a{sv}@av)", item.id, menu_item_properties(item.id),
                                            g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
            g_variant_builder_add(&children, "v", child);
        }
    }
    return g_variant_new("(i@a{sv}av)", parent, menu_item_properties(parent), &children);
}

void PanelItem::menu_event(int32_t id, const std::string& event) {
    if (event != "clicked") return;
    const PanelMenuItem* item = panel_menu_item(id);
    if (item && item->action && m_callbacks.menu) m_callbacks.menu(*item->action);
}

GVariant* PanelItem::on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                      GError** error) const {
    const std::string name = property;
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

void PanelItem::on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation) {
    const std::string name = method;
    const auto known = [](int32_t id) { return id >= 0 && id <= kPanelMenuLastId; };
    if (name == "GetLayout") {
        gint32 parent = 0, depth = 0;
        g_variant_get(parameters, "(ii@as)", &parent, &depth, nullptr);
        if (!known(parent)) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no item %d",
                                                  parent);
            return;
        }
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u@(ia{sv}av))", m_menu_revision, menu_layout(parent, depth)));
    } else if (name == "GetGroupProperties") {
        // The ids are read in place (a fixed array), and only as many as panel_group_ids looks at:
        // the answer has each item once however many ids came.
        const base::GVariantPtr asked(g_variant_get_child_value(parameters, 0));
        gsize count = 0;
        const auto* ids = static_cast<const int32_t*>(g_variant_get_fixed_array(asked.get(), &count, sizeof(gint32)));
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        for (const int32_t id : panel_group_ids(ids, count, kPanelMenuLastId))
            g_variant_builder_add(&out, "(i@a{sv})", id, menu_item_properties(id));
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
    } else if (name == "GetProperty") {
        gint32 id = 0;
        const gchar* property = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &property);
        const base::GVariantPtr properties(known(id) ? g_variant_ref_sink(menu_item_properties(id)) : nullptr);
        const base::GVariantPtr value(properties ? g_variant_lookup_value(properties.get(), property, nullptr)
                                                 : nullptr);
        if (!value) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "no property %s on item %d", property, id);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
    } else if (name == "Event") {
        gint32 id = 0;
        const gchar* event = nullptr;
        g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
        const std::string event_name = event;
        g_dbus_method_invocation_return_value(invocation, nullptr);
        menu_event(id, event_name);
    } else if (name == "EventGroup") {
        // Only the events panel_group_events looks at are taken out of the call, each by its place
        // in the array; each item clicked acts once. The events' names point into the children
        // taken, which are held until the events are decided.
        PanelGroupEvents decided;
        {
            const base::GVariantPtr all(g_variant_get_child_value(parameters, 0));
            const gsize count = std::min<gsize>(g_variant_n_children(all.get()), kPanelScanLimit);
            std::vector<base::GVariantPtr> taken;
            std::vector<std::pair<int32_t, std::string_view>> events;
            for (gsize i = 0; i < count; ++i) {
                base::GVariantPtr one(g_variant_get_child_value(all.get(), i));
                gint32 id = 0;
                const gchar* event = nullptr;
                g_variant_get(one.get(), "(i&s@vu)", &id, &event, nullptr, nullptr);
                taken.push_back(std::move(one));
                events.emplace_back(id, event);
            }
            decided = panel_group_events(events, kPanelMenuLastId);
        }
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        for (const int32_t id : decided.unknown) g_variant_builder_add(&errors, "i", id);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        for (const int32_t item : decided.clicked) menu_event(item, "clicked");
    } else if (name == "AboutToShow") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                      g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                              method);
    }
}

}  // namespace vorda::shell
