#include "vorda/notification/engine_notifications.h"

#include <gio/gio.h>

#include <map>
#include <mutex>
#include <set>
#include <string_view>

#include "vorda/base/glib_ptr.h"

namespace vorda::notification {

namespace {

constexpr std::string_view kInterface = "org.freedesktop.Notifications";
constexpr std::string_view kPath = "/org/freedesktop/Notifications";

// The one state of the process's filter. The bus may still run the filter on its worker thread
// after the filter was removed, so the state outlives every owner: it lives as long as the
// process, and an owner that goes only empties it.
struct FilterState {
    std::mutex mutex;
    bool installed = false;
    AppIdentity identity;
    EngineNotifications::Clicked clicked;
    std::set<uint32_t> pending;              // serials of the conformed Notify calls sent
    std::set<uint32_t> shown;                // server ids of the engine's notifications
    std::map<uint32_t, std::string> tokens;  // server id → activation token of the latest action
    std::string server;                      // the server that answered them

    static FilterState& get() {
        static FilterState state;
        return state;
    }
};

bool is(const char* value, std::string_view wanted) {
    return value && wanted == value;
}

GDBusMessage* outgoing(FilterState& state, GDBusMessage* message) {
    if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        !is(g_dbus_message_get_member(message), "Notify") ||
        !is(g_dbus_message_get_interface(message), kInterface) ||
        !is(g_dbus_message_get_path(message), kPath))
        return message;
    const auto engine = read_notify_body(g_dbus_message_get_body(message));
    if (!engine) return message;
    // The message is locked once it is being sent: the conformed one is a copy of it, serial
    // included, so that the engine still takes the server's reply for its own.
    base::GErrorOut error;
    GDBusMessage* copy = g_dbus_message_copy(message, error.out());
    if (!copy) return message;
    g_dbus_message_set_body(copy, notify_body(conform_engine_notify(*engine, state.identity)));
    state.pending.insert(g_dbus_message_get_serial(copy));
    g_object_unref(message);
    return copy;
}

void incoming(FilterState& state, GDBusMessage* message) {
    GVariant* body = g_dbus_message_get_body(message);
    const char* sender = g_dbus_message_get_sender(message);
    const auto type = g_dbus_message_get_message_type(message);
    if (type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN || type == G_DBUS_MESSAGE_TYPE_ERROR) {
        const auto it = state.pending.find(g_dbus_message_get_reply_serial(message));
        if (it == state.pending.end()) return;
        state.pending.erase(it);
        if (type != G_DBUS_MESSAGE_TYPE_METHOD_RETURN || !body ||
            !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)")))
            return;
        uint32_t id = 0;
        g_variant_get(body, "(u)", &id);
        state.shown.insert(id);
        state.server = sender ? sender : "";
        return;
    }
    if (type != G_DBUS_MESSAGE_TYPE_SIGNAL ||
        !is(g_dbus_message_get_interface(message), kInterface) ||
        !is(g_dbus_message_get_path(message), kPath) || !body)
        return;
    // Only the server that answered may speak of its notifications.
    if (!sender || state.server != sender) return;
    const char* member = g_dbus_message_get_member(message);
    if (is(member, "NotificationClosed") && g_variant_is_of_type(body, G_VARIANT_TYPE("(uu)"))) {
        uint32_t id = 0, reason = 0;
        g_variant_get(body, "(uu)", &id, &reason);
        state.shown.erase(id);
        state.tokens.erase(id);
        return;
    }
    if (!g_variant_is_of_type(body, G_VARIANT_TYPE("(us)"))) return;
    uint32_t id = 0;
    const char* text = nullptr;
    g_variant_get(body, "(u&s)", &id, &text);
    if (!state.shown.count(id)) return;
    if (is(member, "ActivationToken")) {
        state.tokens[id] = text;
    } else if (is(member, "ActionInvoked") && state.clicked) {
        const auto token = state.tokens.find(id);
        const std::string value = token == state.tokens.end() ? std::string() : token->second;
        if (token != state.tokens.end()) state.tokens.erase(token);
        // Nothing may unwind into the bus's worker.
        try {
            state.clicked(value);
        } catch (...) {
        }
    }
}

GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean is_incoming, gpointer) {
    auto& state = FilterState::get();
    std::lock_guard lock(state.mutex);
    if (!state.clicked) return message;
    if (!is_incoming) return outgoing(state, message);
    incoming(state, message);
    return message;
}

}  // namespace

GVariant* notify_body(const NotifyRequest& request) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    for (const auto& action : request.actions) g_variant_builder_add(&actions, "s", action.c_str());
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (request.sound_name)
        g_variant_builder_add(&hints, "{sv}", "sound-name",
                              g_variant_new_string(request.sound_name->c_str()));
    return g_variant_new("(susssasa{sv}i)", request.app_name.c_str(), request.replaces_id,
                         request.app_icon.c_str(), request.summary.c_str(), request.body.c_str(),
                         &actions, &hints, request.expire_timeout);
}

std::optional<NotifyRequest> read_notify_body(GVariant* body) {
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(susssasa{sv}i)")))
        return std::nullopt;
    const char *app_name = nullptr, *app_icon = nullptr, *summary = nullptr, *text = nullptr;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    NotifyRequest request;
    g_variant_get(body, "(&su&s&s&sas@a{sv}i)", &app_name, &request.replaces_id, &app_icon,
                  &summary, &text, &actions, &hints, &request.expire_timeout);
    request.app_name = app_name;
    request.app_icon = app_icon;
    request.summary = summary;
    request.body = text;
    const char* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) request.actions.emplace_back(action);
    g_variant_iter_free(actions);
    const char* sound = nullptr;
    if (g_variant_lookup(hints, "sound-name", "&s", &sound)) request.sound_name = sound;
    g_variant_unref(hints);
    return request;
}

NotifyRequest conform_engine_notify(const NotifyRequest& engine, const AppIdentity& identity) {
    NotificationOptions options;
    options.title = engine.summary;
    options.body = engine.body;
    NotifyRequest request = build_notify_request(options, identity, ListenForActions::Yes);
    request.replaces_id = engine.replaces_id;
    return request;
}

EngineNotifications::EngineNotifications(AppIdentity identity, Clicked clicked) {
    auto& state = FilterState::get();
    std::lock_guard lock(state.mutex);
    state.identity = std::move(identity);
    state.clicked = std::move(clicked);
}

EngineNotifications::~EngineNotifications() {
    auto& state = FilterState::get();
    std::lock_guard lock(state.mutex);
    state.clicked = nullptr;
    state.pending.clear();
    state.shown.clear();
    state.tokens.clear();
}

void EngineNotifications::follow_session_bus() {
    auto& state = FilterState::get();
    {
        std::lock_guard lock(state.mutex);
        if (state.installed) return;
        state.installed = true;
    }
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer) {
            GDBusConnection* connection = g_bus_get_finish(result, nullptr);
            if (!connection) return;
            // Kept (never unreferenced): the engine asks for the same shared connection later.
            static GDBusConnection* const kept = connection;
            g_dbus_connection_add_filter(kept, filter, nullptr, nullptr);
        },
        nullptr);
}

}  // namespace vorda::notification
