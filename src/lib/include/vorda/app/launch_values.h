#pragma once

#include <string_view>

namespace vorda::app {

// What the program entry needs before it loads the application module, compiled into the
// executable from the source CMake generates for it: the product name (for its error
// messages), the application identifier (the
// single-instance name), the deep-link scheme (a sign-in's return is brought to the profile
// that waits for it), the file name of the module made for this executable
// ("libvorda-app.so" for the product) and the identity both were built with, from the sources
// and the settings of the build. The entry loads a module only when it reports the same identity.
std::string_view launch_product_name();
std::string_view launch_app_id();
std::string_view launch_deep_link_scheme();
std::string_view module_file_name();
std::string_view build_identity();

}  // namespace vorda::app
