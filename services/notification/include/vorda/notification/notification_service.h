#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "vorda/notification/notification_options.h"
#include "vorda/notification/notify_request.h"

namespace vorda::notification {

// A host-side callback for clicks. It runs on the listener thread, never on the main thread.
using ActionListener = std::function<void(const Json& event)>;

struct ServiceConfig {
    // The bus to talk to. Empty: the session bus, found the way GIO finds it
    // (DBUS_SESSION_BUS_ADDRESS first).
    std::string bus_address;
    // How long the first notification waits for the listening connection to come up.
    std::chrono::milliseconds listener_setup_timeout{10000};
};

// Shows desktop notifications through the desktop's notification server and routes clicks on
// them to the registered action listeners.
//
// Every Notify round trip runs on a background worker. The first one sets up a private bus
// connection that a dedicated listener thread (with its own main context) reads for the
// server's ActionInvoked and NotificationClosed signals. Notifications shown over it are kept
// in a table keyed by the server's id; the table's lock is held across each Notify round trip
// so that a click on a new notification waits for its entry instead of missing it. When that
// connection cannot be set up, each notification goes over a connection of its own and clicks
// are not routed. Failures are silent.
class NotificationService {
public:
    explicit NotificationService(ServiceConfig config = {});
    // Cancels calls in flight and stops the worker and listener threads.
    ~NotificationService();
    NotificationService(const NotificationService&) = delete;
    NotificationService& operator=(const NotificationService&) = delete;

    // Hands the notification to a worker and returns at once. A missing id gets a random one.
    void notify(NotificationOptions options, const AppIdentity& identity);

    // Adds a listener; listeners are called in registration order.
    void register_action_listener(ActionListener listener);

    // Waits until every notification handed over so far has been shown or given up.
    // False when the timeout passed first.
    bool wait_idle(std::chrono::milliseconds timeout);

    // How many shown notifications the table holds.
    std::size_t shown_count() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace vorda::notification
