#pragma once

#include <string>
#include <string_view>

#include "vorda/shell/access_table.h"

namespace vorda::app {

// The values that differ between builds of the application (the product build, test builds).
// Defined in the source that CMake generates for each executable.
struct BuildValues {
    std::string site_origin;
    std::string site_host;
    std::string app_id;
    std::string dev_trusted_cert;  // PEM text embedded at build time; empty for none
};

BuildValues build_values();

// The file name of the application module made for this executable ("libvorda-app.so" for the
// product) and the identity both were built with: the sources and the settings of the build.
// The program entry loads a module only when the module reports the same identity.
std::string_view module_file_name();
std::string_view build_identity();
shell::AccessTable build_access_table();

}  // namespace vorda::app
