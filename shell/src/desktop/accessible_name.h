#pragma once

#include <string>

namespace vorda::shell {

// Gives the application in the accessibility tree the product name, as the window and the media
// player show it. Main thread, after the toolkit has started; an empty name changes nothing.
void name_accessible_application(const std::string& product_name);

}  // namespace vorda::shell
