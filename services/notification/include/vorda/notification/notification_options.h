#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vorda/base/result.h"

namespace vorda::notification {

using Json = nlohmann::json;

// What the page may say about a notification. Every field is optional; a JSON null reads as
// absent. Most fields change nothing on this desktop and only travel with the stored copy to
// the action event.
struct NotificationOptions {
    std::optional<int32_t> id;
    std::optional<std::string> channel_id;
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<Json> schedule;  // object
    std::optional<std::string> large_body;
    std::optional<std::string> summary;
    std::optional<std::string> action_type_id;
    std::optional<std::string> group;
    std::optional<bool> group_summary;
    std::optional<std::string> sound;
    std::optional<std::vector<std::string>> inbox_lines;
    std::optional<std::string> icon;
    std::optional<std::string> large_icon;
    std::optional<std::string> icon_color;
    std::optional<Json> attachments;  // list
    std::optional<Json> extra;        // object
    std::optional<bool> ongoing;
    std::optional<bool> auto_cancel;
    std::optional<bool> silent;
    std::optional<int64_t> when;
    std::optional<bool> uses_chronometer;
    std::optional<bool> chronometer_count_down;
};

// Reads the options object. A value of the wrong type is an error whose text names the key
// and the mismatch ("`id`: invalid value: integer `2147483648`, expected a 32-bit signed
// integer"). Keys outside the record are ignored.
base::Result<NotificationOptions> decode_options(const Json& object);

// The whole record as a JSON object with every key present; an absent field is null.
Json options_to_json(const NotificationOptions& options);

// The keys of the record, in declaration order.
const std::vector<std::string>& option_keys();

// A fresh notification id for options that carry none: any 32-bit value, negative included.
int32_t random_notification_id();

}  // namespace vorda::notification
