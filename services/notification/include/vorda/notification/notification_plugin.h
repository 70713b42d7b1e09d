#pragma once

#include <optional>
#include <string_view>

#include "vorda/notification/engine_notifications.h"
#include "vorda/notification/notification_service.h"
#include "vorda/shell/plugin.h"

namespace vorda::notification {

// The notification service as the bridge sees it: "plugin:notification|notify",
// "plugin:notification|is_permission_granted" and "plugin:notification|request_permission".
class NotificationPlugin : public shell::Plugin {
public:
    explicit NotificationPlugin(ServiceConfig config = {});

    std::string_view name() const override { return "notification"; }
    std::optional<shell::CommandResult> invoke(shell::AppHandle& app, std::string_view command,
                                               const shell::Json& args,
                                               const shell::InvokeContext& context) override;
    std::string_view page_script() const override;
    std::string_view page_api_script() const override;

    // A notification of the app's own (not the page's), shown the way the page's are.
    void notify_from_host(const shell::AppHandle& app, NotificationOptions options);

    // Host-side click listeners; they run on the service's listener thread.
    void register_action_listener(ActionListener listener);

    // The notifications the engine shows by itself (the site's service worker's) are sent as this
    // app's, and a click on one is told to `clicked` (on a bus thread) with the activation token.
    void follow_engine_notifications(const shell::AppHandle& app, EngineNotifications::Clicked clicked);

private:
    NotificationService m_service;
    std::unique_ptr<EngineNotifications> m_engine;
};

}  // namespace vorda::notification
