#include "vorda/notification/notification_service.h"

#include <gio/gio.h>

#include <cassert>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "vorda/base/glib_ptr.h"
#include "vorda/base/main_thread.h"
#include "vorda/base/result.h"
#include "vorda/base/worker_pool.h"
#include "vorda/notification/engine_notifications.h"

namespace vorda::notification {

namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";
constexpr const char* kMatchRule =
    "type='signal',path='/org/freedesktop/Notifications',interface='org.freedesktop.Notifications'";

// Notify round trips are serialised by the table lock anyway; a second worker keeps a
// notification that goes over its own connection from queueing behind a slow one.
constexpr unsigned kWorkers = 2;

using ConnectionPtr = base::GObjectPtr<GDBusConnection>;

// A private connection to the bus: never the process-wide shared one, whose traffic is
// dispatched in whatever context first asked for it.
base::Result<ConnectionPtr> connect(const std::string& configured_address,
                                    GCancellable* cancellable) {
    base::GErrorOut error;
    base::GCharPtr found;
    const char* address = configured_address.c_str();
    if (configured_address.empty()) {
        found.reset(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable, error.out()));
        if (!found) return base::make_error(error.message());
        address = found.get();
    }
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    auto connection = ConnectionPtr::adopt(
        g_dbus_connection_new_for_address_sync(address, flags, nullptr, cancellable, error.out()));
    if (!connection) return base::make_error(error.message());
    return connection;
}

struct NotifyReply {
    uint32_t id = 0;
    std::string server;  // unique bus name of the server that answered
};

base::Result<NotifyReply> call_notify(GDBusConnection* connection, const NotifyRequest& request,
                                      GCancellable* cancellable) {
    GVariant* body = notify_body(request);

    auto message = base::GObjectPtr<GDBusMessage>::adopt(
        g_dbus_message_new_method_call(kServerName, kServerPath, kServerInterface, "Notify"));
    g_dbus_message_set_body(message.get(), body);  // consumes the floating reference

    // The reply message rather than g_dbus_connection_call_sync: its sender names the server
    // that will also send this notification's signals.
    base::GErrorOut error;
    auto reply =
        base::GObjectPtr<GDBusMessage>::adopt(g_dbus_connection_send_message_with_reply_sync(
            connection, message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr, cancellable,
            error.out()));
    if (!reply) return base::make_error(error.message());
    if (g_dbus_message_to_gerror(reply.get(), error.out()))
        return base::make_error(error.message());

    GVariant* reply_body = g_dbus_message_get_body(reply.get());
    const char* sender = g_dbus_message_get_sender(reply.get());
    if (!reply_body || !g_variant_is_of_type(reply_body, G_VARIANT_TYPE("(u)")) || !sender)
        return base::make_error("unexpected reply to Notify");
    NotifyReply out;
    g_variant_get(reply_body, "(u)", &out.id);
    out.server = sender;
    return out;
}

base::Result<void> add_match(GDBusConnection* connection, GCancellable* cancellable) {
    base::GErrorOut error;
    base::GVariantPtr reply(g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "AddMatch", g_variant_new("(s)", kMatchRule), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        cancellable, error.out()));
    if (!reply) return base::make_error(error.message());
    return {};
}

}  // namespace

struct NotificationService::Impl {
    struct Shown {
        int32_t page_id = 0;
        Json options;
        std::string server;
        // The server's activation token for the user's latest action on it, sent just before
        // that action's ActionInvoked.
        std::string activation_token;
    };

    enum class Setup { NotTried, Listening, Failed };

    // What the listener thread reports to the worker that started it.
    struct Handshake {
        std::mutex mutex;
        std::condition_variable changed;
        enum class State { Pending, Ready, Failed } state = State::Pending;
        bool abandoned = false;    // the worker stopped waiting, or the service is going away
        ConnectionPtr connection;  // set when ready
        GMainContext* context = nullptr;  // the listener's context while it runs
        base::GObjectPtr<GCancellable> setup =
            base::GObjectPtr<GCancellable>::adopt(g_cancellable_new());
        gulong cancel_link = 0;  // m_cancellable -> setup
    };

    explicit Impl(ServiceConfig config)
        : m_config(std::move(config)),
          m_cancellable(base::GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
        m_workers = std::make_unique<base::WorkerPool>(kWorkers);
    }

    ~Impl() {
        // Calls in flight (a slow server, a connection being made) end at once; a worker
        // waiting for the listener's setup is released by the same cancellation.
        g_cancellable_cancel(m_cancellable.get());
        m_workers.reset();
        std::shared_ptr<Handshake> handshake;
        {
            std::lock_guard lock(m_setup_mutex);
            handshake = m_handshake;
        }
        if (handshake) {
            {
                std::lock_guard lock(handshake->mutex);
                handshake->abandoned = true;
                if (handshake->context) g_main_context_wakeup(handshake->context);
            }
            if (m_listener_thread.joinable()) m_listener_thread.join();
            g_cancellable_disconnect(m_cancellable.get(), handshake->cancel_link);
        }
        if (m_listening) g_dbus_connection_close_sync(m_listening.get(), nullptr, nullptr);
    }

    void notify(NotificationOptions options, const AppIdentity& identity) {
        if (!options.id) options.id = random_notification_id();
        bool listening;
        {
            std::lock_guard lock(m_listeners_mutex);
            listening = !m_listeners.empty();
        }
        const auto listen = listening ? ListenForActions::Yes : ListenForActions::No;
        std::optional<Shown> keep;
        if (listening) keep = Shown{*options.id, options_to_json(options), {}, {}};
        auto request = build_notify_request(options, identity, listen);

        {
            std::lock_guard lock(m_pending_mutex);
            ++m_pending;
        }
        m_workers->post([this, request = std::move(request), keep = std::move(keep)]() mutable {
            struct Done {
                Impl* impl;
                ~Done() {
                    {
                        std::lock_guard lock(impl->m_pending_mutex);
                        --impl->m_pending;
                    }
                    impl->m_idle.notify_all();
                }
            } done{this};
            show(request, std::move(keep));
        });
    }

    // On a worker: one Notify round trip. Every failure ends the attempt silently.
    void show(const NotifyRequest& request, std::optional<Shown> keep) {
        if (GDBusConnection* connection = listening_connection()) {
            // Held across the round trip: the listener waits here for the entry of a
            // notification clicked before its reply was read.
            std::lock_guard lock(m_table_mutex);
            auto reply = call_notify(connection, request, m_cancellable.get());
            if (reply && keep) {
                keep->server = std::move(reply->server);
                m_table.insert_or_assign(reply->id, std::move(*keep));
            }
            return;
        }
        auto own = connect(m_config.bus_address, m_cancellable.get());
        if (!own) return;
        (void)call_notify(own->get(), request, m_cancellable.get());
        g_dbus_connection_close_sync(own->get(), nullptr, nullptr);
    }

    // The listening connection, set up on first use. Null when that failed; not retried.
    GDBusConnection* listening_connection() {
        std::lock_guard lock(m_setup_mutex);
        if (m_setup == Setup::NotTried)
            m_setup = start_listener() ? Setup::Listening : Setup::Failed;
        return m_setup == Setup::Listening ? m_listening.get() : nullptr;
    }

    bool start_listener() {
        auto handshake = std::make_shared<Handshake>();
        // Service shutdown cancels the setup too; connecting runs after this, so a shutdown
        // that came first is seen (GLib calls the handler at once for a cancelled source).
        handshake->cancel_link = g_cancellable_connect(
            m_cancellable.get(), G_CALLBACK(+[](GCancellable*, gpointer setup) {
                g_cancellable_cancel(static_cast<GCancellable*>(setup));
            }),
            handshake->setup.get(), nullptr);
        m_handshake = handshake;
        m_listener_thread = std::thread([this, handshake] {
            base::name_this_thread("vorda:notes");
            listen(*handshake);
        });

        std::unique_lock lock(handshake->mutex);
        const bool settled = handshake->changed.wait_for(
            lock, m_config.listener_setup_timeout,
            [&] { return handshake->state != Handshake::State::Pending; });
        if (!settled) {
            // Too slow: give up for good. The thread stops on its own once it sees this.
            handshake->abandoned = true;
            g_cancellable_cancel(handshake->setup.get());
            return false;
        }
        if (handshake->state != Handshake::State::Ready) return false;
        m_listening = handshake->connection;
        return true;
    }

    // The listener thread: connects, subscribes and dispatches the server's signals in a main
    // context of its own until the connection closes or the service goes away.
    void listen(Handshake& handshake) {
        const auto context = base::GMainContextPtr::adopt(g_main_context_new());
        m_listener_context = context.get();
        // Pushed before the connection exists: its "closed" signal and the signal
        // subscription's callbacks are dispatched in the context that was current then.
        g_main_context_push_thread_default(context.get());

        auto report = [&](Handshake::State state) {
            {
                std::lock_guard lock(handshake.mutex);
                handshake.state = state;
            }
            handshake.changed.notify_all();
        };

        auto connection = connect(m_config.bus_address, handshake.setup.get());
        if (!connection || !add_match(connection->get(), handshake.setup.get())) {
            if (connection) g_dbus_connection_close_sync(connection->get(), nullptr, nullptr);
            report(Handshake::State::Failed);
            g_main_context_pop_thread_default(context.get());
            m_listener_context = nullptr;
            return;
        }
        GDBusConnection* bus = connection->get();

        // The match rule was added explicitly above, so the subscription adds none of its own.
        const guint subscription = g_dbus_connection_signal_subscribe(
            bus, nullptr, kServerInterface, nullptr, kServerPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE, &Impl::on_signal, this, nullptr);
        struct Closed {
            GMainContext* context;
            bool closed = false;
        } closed{context.get()};
        const gulong closed_handler = g_signal_connect(
            bus, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
                auto* flag = static_cast<Closed*>(data);
                base::assert_on(flag->context);
                flag->closed = true;
            }),
            &closed);

        bool run;
        {
            std::lock_guard lock(handshake.mutex);
            run = !handshake.abandoned;
            handshake.state = run ? Handshake::State::Ready : Handshake::State::Failed;
            if (run) {
                handshake.connection = *connection;
                handshake.context = context.get();
            }
        }
        handshake.changed.notify_all();

        // Until the bus goes away (nothing reconnects) or the service stops.
        while (run && !closed.closed && !g_dbus_connection_is_closed(bus)) {
            g_main_context_iteration(context.get(), TRUE);
            std::lock_guard lock(handshake.mutex);
            run = !handshake.abandoned;
        }

        {
            std::lock_guard lock(handshake.mutex);
            handshake.context = nullptr;
        }
        g_signal_handler_disconnect(bus, closed_handler);
        g_dbus_connection_signal_unsubscribe(bus, subscription);
        if (handshake.state != Handshake::State::Ready)
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
        // Run what is still queued here (dropped signal deliveries) before the context goes.
        while (g_main_context_iteration(context.get(), FALSE)) {
        }
        g_main_context_pop_thread_default(context.get());
        m_listener_context = nullptr;
    }

    static void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                          const gchar* member, GVariant* parameters, gpointer data) {
        base::assert_on(static_cast<Impl*>(data)->m_listener_context);
        // Nothing may escape into GLib.
        try {
            static_cast<Impl*>(data)->handle_signal(sender ? sender : "", member ? member : "",
                                                    parameters);
        } catch (...) {
        }
    }

    // On the listener thread. Only the server that answered a notification's Notify may close
    // it or report a click on it: any other program on the bus can emit these signals too.
    void handle_signal(std::string_view sender, std::string_view member, GVariant* parameters) {
        if (member == "NotificationClosed" &&
            g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            guint32 id = 0, reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            std::lock_guard lock(m_table_mutex);
            const auto it = m_table.find(id);
            if (it != m_table.end() && it->second.server == sender) m_table.erase(it);
            return;
        }
        if (member == "ActivationToken" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            guint32 id = 0;
            const gchar* token = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &token);
            std::lock_guard lock(m_table_mutex);
            const auto it = m_table.find(id);
            if (it != m_table.end() && it->second.server == sender) it->second.activation_token = token;
            return;
        }
        if (member == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            guint32 id = 0;
            const gchar* key = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &key);
            Json stored;
            std::string token;
            {
                std::lock_guard lock(m_table_mutex);
                const auto it = m_table.find(id);
                if (it == m_table.end() || it->second.server != sender) return;
                stored = it->second.options;
                token = std::exchange(it->second.activation_token, std::string());
            }
            Json event = make_action_event(key, std::move(stored));
            // The listeners may bring the window forward with it; a server that gives none
            // leaves it out.
            if (!token.empty()) event["activationToken"] = token;
            std::vector<ActionListener> listeners;
            {
                std::lock_guard lock(m_listeners_mutex);
                listeners = m_listeners;
            }
            for (const auto& listener : listeners) {
                // One failing listener does not keep the others from hearing the click.
                try {
                    listener(event);
                } catch (...) {
                }
            }
        }
    }

    void register_action_listener(ActionListener listener) {
        assert(listener);
        std::lock_guard lock(m_listeners_mutex);
        m_listeners.push_back(std::move(listener));
    }

    bool wait_idle(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_pending_mutex);
        return m_idle.wait_for(lock, timeout, [this] { return m_pending == 0; });
    }

    std::size_t shown_count() {
        std::lock_guard lock(m_table_mutex);
        return m_table.size();
    }

    const ServiceConfig m_config;
    base::GObjectPtr<GCancellable> m_cancellable;

    std::mutex m_table_mutex;
    std::map<uint32_t, Shown> m_table;

    std::mutex m_listeners_mutex;
    std::vector<ActionListener> m_listeners;

    std::mutex m_setup_mutex;
    Setup m_setup = Setup::NotTried;
    std::shared_ptr<Handshake> m_handshake;
    std::thread m_listener_thread;
    // The listener thread's own context, borrowed from it while it runs (listener thread only).
    GMainContext* m_listener_context = nullptr;
    ConnectionPtr m_listening;

    std::mutex m_pending_mutex;
    std::condition_variable m_idle;
    std::size_t m_pending = 0;

    // Last, so that it is built after everything its tasks use.
    std::unique_ptr<base::WorkerPool> m_workers;
};

NotificationService::NotificationService(ServiceConfig config)
    : m_impl(std::make_unique<Impl>(std::move(config))) {}

NotificationService::~NotificationService() = default;

void NotificationService::notify(NotificationOptions options, const AppIdentity& identity) {
    m_impl->notify(std::move(options), identity);
}

void NotificationService::register_action_listener(ActionListener listener) {
    m_impl->register_action_listener(std::move(listener));
}

bool NotificationService::wait_idle(std::chrono::milliseconds timeout) {
    return m_impl->wait_idle(timeout);
}

std::size_t NotificationService::shown_count() const {
    return m_impl->shown_count();
}

}  // namespace vorda::notification
