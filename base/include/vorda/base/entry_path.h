#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorda::base {

// Whether a desktop entry the app writes (a launcher entry, the autostart entry, the link
// handler) can name the program at `path` so that every launcher starts it: nullopt when it can,
// else what stands in the way, as a sentence to show. Launchers part ways on a "%" (GLib's loader
// finds no program, systemd's autostart generator refuses the entry), on control characters
// (a tab or a line break splits the line or the word) and on bytes that are not UTF-8 (the entry
// must be UTF-8: the path would be written with U+FFFD in their place, which names no file). A
// path with U+FFFD is taken for one made so from such bytes. Quotes, "$", "`" and backslashes are
// the Exec quoting's to carry.
std::optional<std::string> entry_path_problem(std::string_view path);

}  // namespace vorda::base
