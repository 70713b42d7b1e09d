#include "vorda/notification/notify_request.h"

#include "vorda/base/i18n.h"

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
    // The default action carries a label: servers that take it for a click on the bubble show
    // none, and those that show it only as a button (and a click on the bubble only dismisses
    // it) need a word on that button.
    if (listen == ListenForActions::Yes)
        // Translators: the button of a desktop notification that opens what it is about.
        request.actions = {"default", base::tr_context("notification action", "Open")};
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
