#pragma once

#include <string>
#include <string_view>

#include "vorda/base/result.h"
#include "vorda/shell/access_table.h"

namespace vorda::app {

// The values that differ between builds of the application (the product build, test builds),
// and the ones every build shares, from the project's CMake settings. Defined in the source that
// CMake generates for each application module.
struct BuildValues {
    std::string product_name;     // "VORDA"
    std::string version;          // the project version
    std::string package_name;     // "vorda-desktop"
    std::string deep_link_scheme; // "vorda"
    std::string site_origin;
    std::string site_host;
    std::string app_id;
    std::string dev_trusted_cert;  // PEM text embedded at build time; empty for none
    bool mock_capture_devices = false;  // test builds: the engine's stand-in camera and microphone
    bool test_timings = false;          // end-to-end test builds: short recovery timings
};

BuildValues build_values();

// The access table of this build's capability; an error names a grant whose address pattern
// cannot be compiled.
base::Result<shell::AccessTable> build_access_table();

}  // namespace vorda::app
