#pragma once

#include <string>

#include "vorda/shell/access_table.h"

namespace vorda::app {

// The values that differ between builds of the application (the product build, test builds).
// Defined in the source that CMake generates for each executable.
struct BuildValues {
    std::string site_origin;
    std::string site_host;
    std::string app_id;
    std::string dev_trusted_cert;
};

BuildValues build_values();
shell::AccessTable build_access_table();

}  // namespace vorda::app
