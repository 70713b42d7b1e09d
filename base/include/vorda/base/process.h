#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorda::base {

// The arguments in a NUL-separated list as the kernel keeps it (/proc/<pid>/cmdline), each as
// UTF-8 text (invalid sequences replaced by U+FFFD).
std::vector<std::string> split_arguments(std::string_view nul_separated);

// This process's own argument list, program name first; empty when it cannot be read.
std::vector<std::string> own_arguments();

// The file process `pid` runs (/proc/<pid>/exe; this process's own for 0), as the kernel names
// it; empty when it cannot be read (the process is gone, or is another user's).
std::string executable_of(long pid = 0);

// The AppImage this process runs from, as the AppImage runtime tells it: APPIMAGE (the image's
// path) counts only when it is an absolute path to a regular file and this process's executable
// lies inside APPDIR (the image's mount point), which the runtime sets together. A program
// started from another AppImage inherits both; then its executable is outside that APPDIR and
// nullopt says to name the executable itself. Relative, empty or missing values count as none.
std::optional<std::string> appimage_of_this_process(const char* appimage, const char* appdir,
                                                    const std::string& executable);

// The user's data home: an absolute XDG_DATA_HOME (a relative or empty one is invalid and
// ignored), else HOME/.local/share; nullopt when there is no home either. Trailing slashes go.
std::optional<std::string> data_home(const char* xdg_data_home, const char* home);

// The user's configuration home, by the same rule: an absolute XDG_CONFIG_HOME, else
// HOME/.config; nullopt without a home.
std::optional<std::string> config_home(const char* xdg_config_home, const char* home);

// The user's state home, by the same rule: an absolute XDG_STATE_HOME, else HOME/.local/state.
std::optional<std::string> state_home(const char* xdg_state_home, const char* home);

// data_home() for this process: XDG_DATA_HOME and HOME, the home from the password database
// when HOME is unset or empty (GLib's rule, which every part of the program follows).
std::optional<std::string> user_data_home();

// Prints `message` and a newline on standard error and aborts: how the program ends on a
// failure it cannot recover from at start-up.
[[noreturn]] void abort_with(const std::string& message);

}  // namespace vorda::base
