/*
 * Reads typed values out of a command's JSON arguments and words the refusal when one does not
 * fit. Each reader goes through the same order: the arguments must be an object, the key must be
 * there, and the value must have the right kind. All refusals pass through invalid(), which puts
 * the key and command in front of the reason. The arguments are held by reference, so they have to
 * outlive the Args object.
 */
#include "vorda/shell/plugin.h"

namespace vorda::shell {

namespace {
// For the value 5 where a string is wanted this gives "invalid type: integer `5`, expected a
// string".
std::string expected(const Json& value, std::string_view what) {
    return "invalid type: " + Args::describe(value) + ", expected " + std::string(what);
}
}  // namespace

std::string Args::describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<int64_t>()) + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
        // dump() writes the short JSON form, such as 1.5, where std::to_string would print
        // 1.500000.
        case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case Json::value_t::string: return "string " + value.dump();
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

base::Error Args::invalid(std::string_view key, std::string_view reason) const {
    return base::make_error("invalid args `" + std::string(key) + "` for command `" + std::string(m_command) +
                            "`: " + std::string(reason));
}

base::Error Args::missing(std::string_view key) const {
    // The key appears twice in the full text: "invalid args `path` for command `open`: command
    // open missing required key path".
    return invalid(key, "command " + std::string(m_command) + " missing required key " + std::string(key));
}

base::Result<std::string> Args::required_string(std::string_view key) const {
    // Without this check, find() on a non-object would simply return end(), and the refusal would
    // speak of a missing key instead of the wrong kind of arguments.
    if (!m_args.is_object()) return invalid(key, expected(m_args, "a map of arguments"));
    const auto it = m_args.find(key);
    if (it == m_args.end()) return missing(key);
    if (!it->is_string()) return invalid(key, expected(*it, "a string"));
    return it->get<std::string>();
}

base::Result<std::optional<std::string>> Args::optional_string(std::string_view key) const {
    if (!m_args.is_object()) return invalid(key, expected(m_args, "a map of arguments"));
    const auto it = m_args.find(key);
    // An absent key and an explicit null both mean "not given". An empty string is a given value,
    // and any other kind is still refused.
    if (it == m_args.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return invalid(key, expected(*it, "a string"));
    return std::optional<std::string>(it->get<std::string>());
}

base::Result<Json> Args::required_object(std::string_view key) const {
    if (!m_args.is_object()) return invalid(key, expected(m_args, "a map of arguments"));
    const auto it = m_args.find(key);
    if (it == m_args.end()) return missing(key);
    if (!it->is_object()) return invalid(key, expected(*it, "a map"));
    return *it;
}

base::Result<int64_t> Args::required_integer(std::string_view key) const {
    if (!m_args.is_object()) return invalid(key, expected(m_args, "a map of arguments"));
    const auto it = m_args.find(key);
    if (it == m_args.end()) return missing(key);
    // is_number_integer() holds for unsigned values too (every non-negative number the parser
    // reads): those are taken only up to INT64_MAX, never wrapped to a negative one.
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<int64_t>();
    if (it->is_number_unsigned() && it->get<uint64_t>() <= uint64_t(INT64_MAX)) return int64_t(it->get<uint64_t>());
    // Floating-point numbers end here even when whole: 5.0 is refused, with "floating point `5.0`"
    // in the text.
    return invalid(key, expected(*it, "an integer"));
}

}  // namespace vorda::shell
