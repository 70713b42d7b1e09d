#pragma once

#include "vorda/shell/settings.h"

namespace vorda::app {

// Assembles the settings object from what the build fixed. Aborts if the version is not a
// semantic version (a build error, caught by the first start of any build).
shell::Settings build_settings();

// The application's page script with its placeholders replaced.
std::string page_script(const shell::Settings& settings);

}  // namespace vorda::app
