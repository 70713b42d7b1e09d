#pragma once

#include <string_view>

namespace vorda::base {

// Whole-text, case-sensitive glob: "*" matches any run of characters including "/"
// (and the empty run), "?" one character, "[...]" one character of a set ("[!...]"
// negates), and a backslash makes the next character literal.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace vorda::base
