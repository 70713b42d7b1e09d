/*
 * Plays the notification service on a bus, and a second client beside it, for tests. The
 * constructor starts a thread that connects, registers the object, claims the name and then
 * iterates its own main context, where incoming Notify calls are handled. The test's thread
 * meanwhile reads the recorded calls, releases held replies and emits signals. The state both
 * threads change is guarded by m_mutex, and m_changed announces startup and each recorded call.
 * The destructor wakes the loop and joins the thread.
 */
#include "fake_notification_server.h"

namespace vorda::notification::test {

namespace {

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// The argument types here must agree with the format string that on_method_call unpacks,
// (susssasa{sv}i), because GDBus checks incoming calls against this description before the handler
// runs.
constexpr const char* kIntrospection =
    "<node>"
    "  <interface name='org.freedesktop.Notifications'>"
    "    <method name='Notify'>"
    "      <arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' "
    "direction='in'/>"
    "      <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' "
    "direction='in'/>"
    "      <arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "      <arg type='u' direction='out'/>"
    "    </method>"
    "  </interface>"
    "</node>";

GDBusConnection* connect(const std::string& address) {
    // The message bus flag makes GDBus say Hello to the daemon, which is what assigns the unique
    // name. The result is null if the connection fails.
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    return g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr,
                                                  nullptr);
}

void emit_on(GDBusConnection* connection, const char* member, GVariant* parameters) {
    // A null destination makes the signal a broadcast. Emitting consumes the floating parameters,
    // so callers must not release them; the flush then blocks until the message has been written
    // out.
    g_dbus_connection_emit_signal(connection, nullptr, kPath, kInterface, member, parameters,
                                  nullptr);
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
}

}  // namespace

FakeNotificationServer::FakeNotificationServer(std::string address, Replies replies,
                                               uint32_t first_id)
    : m_address(std::move(address)), m_replies(replies), m_next_id(first_id) {
    // Started in the body, once all members are initialised, since run() uses them at once. The
    // wait ends after 10 seconds even without a start and its result is dropped, so tests have to
    // ask ready().
    m_thread = std::thread([this] { run(); });
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_started; });
}

FakeNotificationServer::~FakeNotificationServer() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // The loop blocks inside an iteration, so the flag alone would not end it. Holding the
        // lock keeps the context alive here, because run() clears m_context under the same lock
        // before dropping its reference.
        if (m_context) g_main_context_wakeup(m_context);
    }
    m_thread.join();
}

void FakeNotificationServer::run() {
    GMainContext* context = g_main_context_new();
    // Must come before the object is registered: GDBus delivers method calls to the context that
    // was the thread default at registration.
    g_main_context_push_thread_default(context);

    GDBusConnection* connection = connect(m_address);
    guint registration = 0;
    bool owned = false;
    if (connection) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {
            &FakeNotificationServer::on_method_call, nullptr, nullptr, {}};
        registration = g_dbus_connection_register_object(connection, kPath, node->interfaces[0],
                                                         &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        // The name is claimed after the object is registered, so a client that sees the name can
        // already call it. If another connection owns the name, the request is refused rather than
        // queued and owned stays false.
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName",
            g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* DO_NOT_QUEUE */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            owned = result == 1;  // PRIMARY_OWNER
            g_variant_unref(reply);
        }
    }
    {
        // Everything the waiting constructor and the accessors need is published in one step. A
        // failed connection also counts as started, with m_ready false, so the constructor does
        // not sit out its timeout.
        std::lock_guard lock(m_mutex);
        m_started = true;
        m_ready = registration != 0 && owned;
        m_connection = connection;
        m_context = context;
        if (connection) m_unique_name = g_dbus_connection_get_unique_name(connection);
    }
    m_changed.notify_all();

    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) break;
        }
        // Runs without the lock, because on_method_call takes m_mutex from inside this iteration
        // and would deadlock on it.
        g_main_context_iteration(context, TRUE);
    }

    {
        // Each held invocation must still be answered, which also gives up its reference. Clearing
        // the pointers makes a later emit() drop its signal instead of using a closed connection.
        std::lock_guard lock(m_mutex);
        for (auto& [invocation, id] : m_held)
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.Failed", "stopped");
        m_held.clear();
        m_context = nullptr;
        m_connection = nullptr;
    }
    if (connection) {
        if (registration) g_dbus_connection_unregister_object(connection, registration);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
    // Runs what is still queued on the context, without blocking, before the context is released.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

void FakeNotificationServer::on_method_call(GDBusConnection*, const gchar* sender, const gchar*,
                                            const gchar*, const gchar* method, GVariant* parameters,
                                            GDBusMethodInvocation* invocation, gpointer data) {
    // Runs on the server thread, inside run()'s iteration; data is the `this` given at
    // registration.
    auto* self = static_cast<FakeNotificationServer*>(data);
    if (g_strcmp0(method, "Notify") != 0) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
        return;
    }
    NotifyCall call;
    const gchar *app_name, *app_icon, *summary, *body;
    GVariantIter *actions, *hints;
    // The & formats borrow strings from parameters, so they are copied into the call below. The
    // two iterators are allocated and need freeing.
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &call.replaces_id, &app_icon,
                  &summary, &body, &actions, &hints, &call.expire_timeout);
    call.app_name = app_name;
    call.app_icon = app_icon;
    call.summary = summary;
    call.body = body;
    const gchar* action;
    while (g_variant_iter_loop(actions, "&s", &action)) call.actions.emplace_back(action);
    const gchar* hint;
    GVariant* value;
    // The loop function releases value on each pass, so the body must not unref it.
    while (g_variant_iter_loop(hints, "{&sv}", &hint, &value)) {
        // TRUE adds type annotations where the text alone would be ambiguous: an unsigned 5 prints
        // as "uint32 5", a string as "'x'".
        gchar* printed = g_variant_print(value, TRUE);
        call.hints[hint] = printed;
        g_free(printed);
    }
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    call.caller = sender ? sender : "";

    {
        // The reply goes out before the call is stored, but under the same lock, so a test that
        // has seen the reply finds the call in calls(). With first_id 100 the calls get 100, 101
        // and so on, held or not.
        std::lock_guard lock(self->m_mutex);
        call.returned = self->m_next_id++;
        if (self->m_replies == Replies::Held)
            self->m_held.emplace_back(invocation, call.returned);
        else
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.returned));
        self->m_calls.push_back(std::move(call));
    }
    self->m_changed.notify_all();
}

bool FakeNotificationServer::wait_for_calls(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // The count is the total since the start, not the number of new calls; held calls are
    // included. Returns false on timeout.
    return m_changed.wait_for(lock, timeout, [&] { return m_calls.size() >= count; });
}

std::vector<NotifyCall> FakeNotificationServer::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::size_t FakeNotificationServer::held() const {
    std::lock_guard lock(m_mutex);
    return m_held.size();
}

void FakeNotificationServer::release_held() {
    std::lock_guard lock(m_mutex);
    // Returning an invocation is safe from any thread; it takes the invocation's reference.
    for (auto& [invocation, id] : m_held)
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    // The references are used up, so the entries must go. The server stays in Held mode and later
    // calls wait for another release.
    m_held.clear();
}

void FakeNotificationServer::emit(const char* member, GVariant* parameters) {
    GDBusConnection* connection;
    {
        std::lock_guard lock(m_mutex);
        // The extra reference keeps the connection alive after the lock is dropped, so the
        // blocking flush in emit_on does not hold up the server thread.
        connection = m_connection ? G_DBUS_CONNECTION(g_object_ref(m_connection)) : nullptr;
    }
    if (!connection) {
        // No one consumes the parameters on this path; sinking the floating reference first makes
        // it an owned one that can be released.
        g_variant_unref(g_variant_ref_sink(parameters));
        return;
    }
    emit_on(connection, member, parameters);
    g_object_unref(connection);
}

void FakeNotificationServer::emit_action_invoked(uint32_t id, const std::string& key) {
    emit("ActionInvoked", g_variant_new("(us)", id, key.c_str()));
}

void FakeNotificationServer::emit_closed(uint32_t id, uint32_t reason) {
    emit("NotificationClosed", g_variant_new("(uu)", id, reason));
}

BusClient::BusClient(const std::string& address) : m_connection(connect(address)) {}

BusClient::~BusClient() {
    if (m_connection) {
        g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
        g_object_unref(m_connection);
    }
}

void BusClient::emit_action_invoked(uint32_t id, const std::string& key) {
    // The daemon stamps the signal with this client's own unique name, so a receiver can tell it
    // from the server's signal although path, interface and member are the same.
    emit_on(m_connection, "ActionInvoked", g_variant_new("(us)", id, key.c_str()));
}

void BusClient::emit_closed(uint32_t id, uint32_t reason) {
    emit_on(m_connection, "NotificationClosed", g_variant_new("(uu)", id, reason));
}

void BusClient::sync_with_bus() {
    GVariant* reply = g_dbus_connection_call_sync(
        m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
}

}  // namespace vorda::notification::test
