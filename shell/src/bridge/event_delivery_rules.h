#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vorda/shell/plugin.h"

namespace vorda::shell {

// The script that delivers `message` to the page callback numbered `handler`, in a document of
// `origin`; run in the bridge world behind the check of that origin.
std::string event_delivery_script(int64_t handler, const Json& message, std::string_view origin);

}  // namespace vorda::shell
