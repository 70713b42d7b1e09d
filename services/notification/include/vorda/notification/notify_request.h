#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorda/notification/notification_options.h"

namespace vorda::notification {

// Who is asking: the running executable's file name and the product name (either may be
// empty).
struct AppIdentity {
    std::string executable_name;
    std::string product_name;
};

enum class ListenForActions { No, Yes };

// The arguments of the desktop's Notify method, in its order.
struct NotifyRequest {
    std::string app_name;
    uint32_t replaces_id = 0;
    std::string app_icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;       // identifier, label, identifier, label, ...
    std::optional<std::string> sound_name;  // the only hint ever sent
    int32_t expire_timeout = -1;

    bool operator==(const NotifyRequest&) const = default;
};

// Builds the Notify arguments. Action types cannot be registered by the page, so the only
// action ever requested is the server's "default" one, labelled with the app's word for opening
// (in the app's language), and only when someone listens.
NotifyRequest build_notify_request(const NotificationOptions& options, const AppIdentity& identity,
                                   ListenForActions listen);

// The action identifier the listeners see for a key the server reported.
std::string action_id_for_key(std::string_view key);

// The action event: {"actionId", "inputValue": null, "notification": stored options}.
Json make_action_event(std::string_view key, Json stored_options);

}  // namespace vorda::notification
