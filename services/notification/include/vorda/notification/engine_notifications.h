#pragma once

#include <glib.h>

#include <functional>
#include <optional>
#include <string>

#include "vorda/notification/notify_request.h"

namespace vorda::notification {

// What the desktop is sent for a notification that the engine shows by itself (a service
// worker's): the engine's title, body and replaced notification (a later one with the same tag
// replaces the earlier), in every other respect what the service sends for a page's notification
// (app name, icon, the one "default" action, hints), so that the desktop sees one app.
NotifyRequest conform_engine_notify(const NotifyRequest& engine, const AppIdentity& identity);

// The engine's Notify arguments read from a message body; nullopt for a body of another shape.
std::optional<NotifyRequest> read_notify_body(GVariant* body);

// The Notify arguments of a request as a message body (a floating reference), as the service's
// own calls and the engine's rewritten ones send them.
GVariant* notify_body(const NotifyRequest& request);

// Follows the notifications that the engine shows itself over the process's shared session-bus
// connection, where it also hears their clicks and closings and routes them to the service
// worker: each Notify it sends is conformed (above) on its way out, its reply tells the server's
// id, and a click on one of those ids is reported with the server's activation token. The
// engine's own routing is left as it is. One per process; the filter runs on the connection's
// worker thread.
class EngineNotifications {
public:
    // `clicked` runs on the connection's worker thread, with the token ("" when none came).
    using Clicked = std::function<void(const std::string& activation_token)>;

    EngineNotifications(AppIdentity identity, Clicked clicked);
    // After this, `clicked` is never called again.
    ~EngineNotifications();
    EngineNotifications(const EngineNotifications&) = delete;
    EngineNotifications& operator=(const EngineNotifications&) = delete;

    // Installs the filter, once per process, on the process's shared session-bus connection (the
    // engine's), found off the main thread; the connection is kept for the life of the process so
    // that the engine finds that very one.
    static void follow_session_bus();
};

}  // namespace vorda::notification
