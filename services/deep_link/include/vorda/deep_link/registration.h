#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorda/base/result.h"

namespace vorda::deep_link {

// Everything the registration reads from the process and its environment, passed in so that
// callers (and tests) decide each value.
struct RegistrationEnv {
    std::string executable;                    // path of the running executable
    std::optional<std::string> appimage;       // APPIMAGE as recorded at start-up
    std::optional<std::string> product_name;   // "VORDA"; absent: the desktop file name
    std::optional<std::string> xdg_data_home;  // XDG_DATA_HOME as found
    std::optional<std::string> home;           // the home directory
};

// Registers `scheme` with the desktop: writes or updates the handler desktop file in the
// user's applications folder, then runs `update-desktop-database` and `xdg-mime default`.
base::Result<void> register_scheme(std::string_view scheme, const RegistrationEnv& env);

// ---- The decisions the registration is made of ---------------------------------------------

// The user's data directory: XDG_DATA_HOME when it is set, non-empty and absolute, else
// HOME + "/.local/share"; nullopt without a (non-empty) home directory.
std::optional<std::string> user_data_dir(const RegistrationEnv& env);

// The executable's file name + "-handler.desktop".
std::string desktop_file_name(const RegistrationEnv& env);

// The path the desktop starts: APPIMAGE when recorded, else the executable (lossy UTF-8).
std::string launch_target(const RegistrationEnv& env);

// The Exec value for `target`, written per the Desktop Entry specification: the path as it is,
// or in double quotes when it holds a reserved character (base::desktop_exec_argument), then
// " %u". This is the value as GKeyFile returns it, before the key-file string escaping.
std::string exec_value(std::string_view target);

// The key-file escaping of a string value, as g_key_file_set_string writes it: '\' as "\\",
// newline, tab and carriage return as "\n", "\t", "\r", and a leading space as "\s".
std::string escape_key_file_string(std::string_view value);

// The new MimeType value when `mime` is missing from the (raw) `old_value`, nullopt when it is
// already listed. The new value is `mime`, then each non-empty old entry in order, each
// followed by ";".
std::optional<std::string> merged_mime_type(std::string_view old_value, std::string_view mime);

// The whole handler file written when none (or no readable key file) exists.
std::string new_handler_file(std::string_view name, std::string_view exec, std::string_view mime);

// The desktop schemes of the service's settings block ({"desktop": {"schemes": ["vorda"]}}); no
// "desktop" or no "schemes" is none. An error names what is wrong with the block.
base::Result<std::vector<std::string>> parse_desktop_schemes(const nlohmann::json& block);

}  // namespace vorda::deep_link
