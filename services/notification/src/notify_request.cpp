#include "vorda/notification/notify_request.h"

namespace vorda::notification {

NotifyRequest build_notify_request(const NotificationOptions& options, const AppIdentity& identity,
                                   ListenForActions listen) {
    NotifyRequest request;
    request.app_name = identity.executable_name;
    request.replaces_id = 0;
    request.app_icon = options.icon.value_or(identity.executable_name);
    request.summary = options.title.value_or(identity.product_name);
    // Markup in the body is the page's to choose; servers that render it do so.
    request.body = options.body.value_or(std::string());
    if (listen == ListenForActions::Yes) request.actions = {"default", ""};
    request.sound_name = options.sound;
    request.expire_timeout = -1;
    return request;
}

std::string action_id_for_key(std::string_view key) {
    // The server's "default" action is a click on the notification itself.
    if (key == "default") return "tap";
    return std::string(key);
}

Json make_action_event(std::string_view key, Json stored_options) {
    return Json{{"actionId", action_id_for_key(key)},
                {"inputValue", nullptr},
                {"notification", std::move(stored_options)}};
}

}  // namespace vorda::notification
