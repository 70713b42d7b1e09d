#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vorda/base/result.h"
#include "vorda/opener/launcher.h"
#include "vorda/shell/access_table.h"

namespace vorda::opener {

// Whether "plugin:opener|open_url" may open `url` (with the program `with`, if given): deny
// entries first, then allow entries; no matching allow entry refuses. Ok, or the refusal text.
base::Result<void> check_url_scope(const shell::Scope& scope, std::string_view url,
                                   const std::optional<std::string>& with);

// The command's work after argument decoding: the scope check, then the launch step.
base::Result<void> open_url_in_scope(const shell::Scope& scope, std::string_view url,
                                     const std::optional<std::string>& with,
                                     LaunchOptions options = {});

}  // namespace vorda::opener
