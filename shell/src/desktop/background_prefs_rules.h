#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vorda/base/result.h"

namespace vorda::shell {

// The user's choices about running in the background, kept per app in the user's configuration
// folder: `$XDG_CONFIG_HOME/<app id>/preferences.ini`, group [Background].
struct BackgroundPrefs {
    // A close hides the window behind the panel icon instead of ending the app.
    bool keep_running = false;
    // The app starts hidden at login (an autostart entry exists for it).
    bool start_at_login = false;

    bool operator==(const BackgroundPrefs&) const = default;
};

// Where the file is; nullopt without a home folder.
std::optional<std::string> background_prefs_path(std::string_view app_id, const char* xdg_config_home,
                                                 const char* home);

// The choices a file's text holds. A text that is not a key file, or whose keys hold something
// other than true or false, counts as the defaults as a whole: half of a damaged file is not
// trusted. Missing keys take their defaults.
BackgroundPrefs parse_background_prefs(std::string_view text);
std::string background_prefs_text(const BackgroundPrefs& prefs);

// Reads the file through base::read_small_file (missing, unreadable, or anything but a small
// regular file of the user's: the defaults).
BackgroundPrefs read_background_prefs(const std::string& path);
// Writes the whole file through a temporary file and a rename, making its folder (0700) first:
// a damaged file is replaced, and a crash halfway leaves the old one.
base::Result<void> write_background_prefs(const std::string& path, const BackgroundPrefs& prefs);

}  // namespace vorda::shell
