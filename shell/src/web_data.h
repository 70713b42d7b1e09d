#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace vorda::shell {

class AppCore;

// The folder that holds the web view's data for `app_id`: the data home (XDG_DATA_HOME when it
// is an absolute path, else HOME/.local/share) joined with the identifier. nullopt without a
// home folder.
std::optional<std::string> web_data_folder(const std::string& app_id, const char* xdg_data_home, const char* home);

// The one web context of the process: persistent data and cookies in the folder above, the
// shell's asset scheme, and the development certificate when the build names one.
WebKitWebContext* create_web_context(AppCore& core);

}  // namespace vorda::shell
