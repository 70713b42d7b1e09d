#include "vorda/notification/notification_plugin.h"

#include "vorda/base/text.h"
#include "vorda/shell/app.h"

namespace vorda::notification {

// A namespace-scope const has internal linkage by default; `extern` lets these names refer to
// definitions in another source file.
extern const std::string_view kPageScript;
extern const std::string_view kPageApiScript;

NotificationPlugin::NotificationPlugin(ServiceConfig config) : m_service(std::move(config)) {}

std::optional<shell::CommandResult> NotificationPlugin::invoke(
    shell::AppHandle& app, std::string_view command, const shell::Json& args,
    const shell::InvokeContext& context) {
    (void)context;
    if (command == "notify") {
        const shell::Args decoder(args, command);
        VORDA_TRY(const auto object, decoder.required_object("options"));
        auto options = decode_options(object);
        if (!options) return shell::CommandResult(decoder.invalid("options", options.error()));
        const AppIdentity identity{base::file_name_of(app.env().executable),
                                   app.settings().product_name};
        m_service.notify(std::move(*options), identity);
        // Answered as soon as a worker has the notification, before the desktop shows it.
        return shell::CommandResult(shell::Json(nullptr));
    }
    // The desktop's own notification settings are the only permission; nothing is asked.
    if (command == "is_permission_granted") return shell::CommandResult(shell::Json(true));
    if (command == "request_permission") return shell::CommandResult(shell::Json("granted"));
    // No "permission_state": the bridge answers it as an unknown command.
    return std::nullopt;
}

std::string_view NotificationPlugin::page_script() const {
    return kPageScript;
}

std::string_view NotificationPlugin::page_api_script() const {
    return kPageApiScript;
}

// These options are already typed, so no decoding is needed; a missing id is filled in by the
// service.
void NotificationPlugin::notify_from_host(const shell::AppHandle& app, NotificationOptions options) {
    m_service.notify(std::move(options), AppIdentity{base::file_name_of(app.env().executable), app.settings().product_name});
}

void NotificationPlugin::follow_engine_notifications(const shell::AppHandle& app, EngineNotifications::Clicked clicked) {
    m_engine = std::make_unique<EngineNotifications>(
        AppIdentity{base::file_name_of(app.env().executable), app.settings().product_name}, std::move(clicked));
    EngineNotifications::follow_session_bus();
}

// Register before notifying: the service checks for listeners when a notification is handed over,
// and one sent while there are none requests no click action and is not kept for routing.
void NotificationPlugin::register_action_listener(ActionListener listener) {
    m_service.register_action_listener(std::move(listener));
}

}  // namespace vorda::notification
