#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorda::base {

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The text as a JSON string literal: double quotes, with '"' and '\' escaped, control
// characters as \b \t \n \f \r or \u00XX (lower-case hex), every other character as it is.
std::string json_string_literal(std::string_view text);

// The last component of a path ("/usr/bin/vorda" -> "vorda").
std::string file_name_of(std::string_view path);

// One argument of a launcher entry's Exec value, quoted the way the Desktop Entry format
// requires: inside double quotes, '"', '`', '$' and '\' get a backslash, and '%' is written "%%"
// so that it is not read as a field code. The key file's own string escaping comes on top.
std::string desktop_exec_argument(std::string_view argument);

// The text as a whole number in decimal digits only (no sign, no spaces, no other characters);
// nullopt for anything else or a number beyond 64 bits.
std::optional<uint64_t> whole_number(std::string_view text);

// Every occurrence of `from` in `text` replaced by `to`, as plain text.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

}  // namespace vorda::base
