#pragma once

#include <string>
#include <vector>

namespace vorda::test {

// The commands the main window's capability grants, read from capabilities/main-window.json,
// the file the builds compile their access table from. Throws when it cannot be read.
std::vector<std::string> main_window_commands();

}  // namespace vorda::test
