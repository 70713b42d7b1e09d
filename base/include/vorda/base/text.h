#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorda::base {

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The text as a JSON string literal: double quotes, with '"' and '\' escaped, control
// characters as \b \t \n \f \r or \u00XX (lower-case hex), every other character as it is.
std::string json_string_literal(std::string_view text);

// The last component of a path ("/usr/bin/vorda" -> "vorda").
std::string file_name_of(std::string_view path);

// One argument of a launcher entry's Exec value, written the way the Desktop Entry format
// requires: an argument holding a reserved character (space, tab, newline, a quote, '\\', '<',
// '>', '~', '|', '&', ';', '$', '*', '?', '#', '`', '(' or ')'), or an empty one, goes inside
// double quotes, where '"', '`', '$' and '\\' get a backslash; any other argument stays as it is.
// '%' is written "%%" either way, so that it is not read as a field code. The key file's own
// string escaping comes on top.
std::string desktop_exec_argument(std::string_view argument);

// The arguments of an Exec value as the Desktop Entry format reads it (after the key file's
// string escaping is undone): quoted ones unescaped, "%%" read as "%", field codes such as "%u"
// kept as they are. nullopt for a value the format does not allow (an unclosed quote, a reserved
// character outside quotes, a backslash before another character inside them).
std::optional<std::vector<std::string>> desktop_exec_arguments(std::string_view exec);

// The text as a whole number in decimal digits only (no sign, no spaces, no other characters);
// nullopt for anything else or a number beyond 64 bits.
std::optional<uint64_t> whole_number(std::string_view text);

// Every occurrence of `from` in `text` replaced by `to`, as plain text.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

}  // namespace vorda::base
