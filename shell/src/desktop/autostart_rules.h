#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorda/base/result.h"

namespace vorda::shell {

// The argument an autostart entry starts the app with: no window until the user asks, when a
// panel icon can be offered.
inline constexpr std::string_view kHiddenArgument = "--hidden";

// `$XDG_CONFIG_HOME/autostart/<app id>.desktop`; nullopt without a home folder.
std::optional<std::string> autostart_entry_path(std::string_view app_id, const char* xdg_config_home,
                                               const char* home);

// The entry's text: an application named `name` with icon `icon`, started from `executable`
// (quoted for the Exec key, whatever its characters) with `arguments` (a profile's option and
// name, each quoted the same way) and the hidden argument.
std::string autostart_entry_text(std::string_view name, std::string_view icon, std::string_view executable,
                                 const std::vector<std::string>& arguments = {});

// Writes the entry (its folder made first) through a temporary file and a rename.
base::Result<void> write_autostart_entry(const std::string& path, const std::string& text);
// Removes it; a missing entry is no failure.
base::Result<void> remove_autostart_entry(const std::string& path);
bool autostart_entry_exists(const std::string& path);

}  // namespace vorda::shell
