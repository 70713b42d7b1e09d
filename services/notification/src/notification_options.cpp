#include "vorda/notification/notification_options.h"

#include <glib.h>

#include <limits>
#include <string_view>
#include <variant>

namespace vorda::notification {

namespace {

// A pointer to member names a field without an object; `options.*member` then applies it to a
// particular record.
template <typename T>
using Field = std::optional<T> NotificationOptions::*;

// Which JSON container a free-form field must hold.
enum class Shape { Object, List };

// Free-form fields keep their JSON as it came. Only the outer container is checked against
// `shape`, so whoever reads the contents must check them.
struct JsonField {
    Field<Json> member;
    Shape shape;
};

using Member = std::variant<Field<int32_t>, Field<int64_t>, Field<std::string>, Field<bool>,
                            Field<std::vector<std::string>>, JsonField>;

// The key is a view, so it must refer to text that outlives the table, as the string literals do.
struct OptionField {
    std::string_view key;
    Member member;
};

using O = NotificationOptions;

// The record, declared once: every key with its member and type.
const OptionField kFields[] = {
    {"id", &O::id},
    {"channelId", &O::channel_id},
    {"title", &O::title},
    {"body", &O::body},
    {"schedule", JsonField{&O::schedule, Shape::Object}},
    {"largeBody", &O::large_body},
    {"summary", &O::summary},
    {"actionTypeId", &O::action_type_id},
    {"group", &O::group},
    {"groupSummary", &O::group_summary},
    {"sound", &O::sound},
    {"inboxLines", &O::inbox_lines},
    {"icon", &O::icon},
    {"largeIcon", &O::large_icon},
    {"iconColor", &O::icon_color},
    {"attachments", JsonField{&O::attachments, Shape::List}},
    {"extra", JsonField{&O::extra, Shape::Object}},
    {"ongoing", &O::ongoing},
    {"autoCancel", &O::auto_cancel},
    {"silent", &O::silent},
    {"when", &O::when},
    {"usesChronometer", &O::uses_chronometer},
    {"chronometerCountDown", &O::chronometer_count_down},
};

// Merges several lambdas into one overload set for std::visit. A variant alternative that no
// lambda accepts is a compile error, so a new member type cannot be forgotten silently.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// The same wording the bridge uses for its own argument mismatches.
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<int64_t>()) + "`";
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
        case Json::value_t::number_float:
            // dump() keeps the fraction, so 3.0 reads as floating point `3.0` and is not mistaken
            // for an integer in the message.
            return "floating point `" + value.dump() + "`";
        case Json::value_t::string:
            return "string " + value.dump();
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

// For a value of the wrong JSON kind: a title of 5 gives "`title`: invalid type: integer `5`,
// expected a string".
base::Error invalid_type(std::string_view key, const Json& value, std::string_view expected) {
    return base::make_error("`" + std::string(key) + "`: invalid type: " + describe(value) +
                            ", expected " + std::string(expected));
}

// For a value of the right kind that does not fit the field's range.
base::Error invalid_value(std::string_view key, const Json& value, std::string_view expected) {
    return base::make_error("`" + std::string(key) + "`: invalid value: " + describe(value) +
                            ", expected " + std::string(expected));
}

// An integer of type T. Floating-point numbers are refused even when they hold a whole value:
// the page's numbers arrive as JSON integers when they are whole.
template <typename T>
base::Result<T> read_integer(std::string_view key, const Json& value, std::string_view expected) {
    // Unsigned first: is_number_integer() holds for unsigned values too, and reading one
    // above INT64_MAX as signed would wrap.
    if (value.is_number_unsigned()) {
        const auto n = value.get<uint64_t>();
        // Compared as unsigned, so nothing wraps before the check. For int32_t the limit is
        // 2147483647: that value passes and 2147483648 is refused.
        if (n > static_cast<uint64_t>(std::numeric_limits<T>::max()))
            return invalid_value(key, value, expected);
        return static_cast<T>(n);
    }
    // Parsed negative numbers arrive here. Both bounds are checked, since JSON built in code can
    // also hold a positive number as signed; for int32_t, -2147483649 is refused.
    if (value.is_number_integer()) {
        const auto n = value.get<int64_t>();
        if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max())
            return invalid_value(key, value, expected);
        return static_cast<T>(n);
    }
    return invalid_type(key, value, expected);
}

base::Result<void> read_field(NotificationOptions& options, const OptionField& field,
                              const Json& value) {
    const auto key = field.key;
    return std::visit(Overloaded{
                          [&](Field<int32_t> member) -> base::Result<void> {
                              VORDA_TRY(options.*member,
                                        read_integer<int32_t>(key, value, "a 32-bit signed integer"));
                              return {};
                          },
                          [&](Field<int64_t> member) -> base::Result<void> {
                              VORDA_TRY(options.*member,
                                        read_integer<int64_t>(key, value, "a 64-bit signed integer"));
                              return {};
                          },
                          [&](Field<std::string> member) -> base::Result<void> {
                              if (!value.is_string()) return invalid_type(key, value, "a string");
                              options.*member = value.get<std::string>();
                              return {};
                          },
                          [&](Field<bool> member) -> base::Result<void> {
                              if (!value.is_boolean()) return invalid_type(key, value, "a boolean");
                              options.*member = value.get<bool>();
                              return {};
                          },
                          [&](Field<std::vector<std::string>> member) -> base::Result<void> {
                              if (!value.is_array())
                                  return invalid_type(key, value, "a sequence of strings");
                              std::vector<std::string> lines;
                              lines.reserve(value.size());
                              for (std::size_t i = 0; i < value.size(); ++i) {
                                  if (!value[i].is_string())
                                      return invalid_type(
                                          std::string(key) + "[" + std::to_string(i) + "]",
                                          value[i], "a string");
                                  lines.push_back(value[i].get<std::string>());
                              }
                              options.*member = std::move(lines);
                              return {};
                          },
                          [&](JsonField json) -> base::Result<void> {
                              if (json.shape == Shape::Object && !value.is_object())
                                  return invalid_type(key, value, "a map");
                              if (json.shape == Shape::List && !value.is_array())
                                  return invalid_type(key, value, "a sequence");
                              options.*json.member = value;
                              return {};
                          },
                      },
                      field.member);
}

template <typename T>
Json or_null(const std::optional<T>& value) {
    // Parentheses matter here: with braces, the JSON library can take the value as an initializer
    // list and wrap it in an array.
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

base::Result<NotificationOptions> decode_options(const Json& object) {
    if (!object.is_object())
        return base::make_error("invalid type: " + describe(object) + ", expected a map");
    NotificationOptions options;
    for (const auto& field : kFields) {
        const auto it = object.find(field.key);
        if (it == object.end() || it->is_null()) continue;
        VORDA_TRY_VOID(read_field(options, field, *it));
    }
    return options;
}

Json options_to_json(const NotificationOptions& options) {
    Json out = Json::object();
    for (const auto& field : kFields) {
        // JsonField is not itself a pointer to member, so it needs its own branch to unwrap it;
        // the generic branch serves the other alternatives.
        out[std::string(field.key)] =
            std::visit(Overloaded{
                           [&](JsonField json) { return or_null(options.*json.member); },
                           [&](auto member) { return or_null(options.*member); },
                       },
                       field.member);
    }
    return out;
}

const std::vector<std::string>& option_keys() {
    // Built once, on the first call. Initialization of a local static is thread-safe, and the
    // returned reference stays valid until static objects are destroyed at exit.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        for (const auto& field : kFields) out.emplace_back(field.key);
        return out;
    }();
    return keys;
}

int32_t random_notification_id() {
    // The unsigned 32-bit result is reinterpreted as signed, so 4294967295 becomes -1. Values can
    // repeat; the service keys its table by the server's id, so a repeat here does not overwrite
    // an entry.
    return static_cast<int32_t>(g_random_int());
}

}  // namespace vorda::notification
