#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorda/base/result.h"
#include "vorda/opener/launcher.h"

namespace vorda::opener {

// An entry of the opener's URL scope.
struct ScopeEntry {
    std::string url;                 // glob on the whole URL text
    std::optional<std::string> app;  // program rule; absent: only calls naming no program
};

// What "plugin:opener|open_url" may open, as the capability grants it.
struct Scope {
    std::vector<ScopeEntry> allow;
    std::vector<ScopeEntry> deny;
};

// Reads the capability's scope block: {"allow": [{"url": "...", "app": "..."}...], "deny": [...]}
// ("app" optional, either list may be left out). An error says what is wrong with the block.
base::Result<Scope> parse_scope(const nlohmann::json& block);

// Whether "plugin:opener|open_url" may open `url` (with the program `with`, if given): deny
// entries first, then allow entries; no matching allow entry refuses. Ok, or the refusal text.
base::Result<void> check_url_scope(const Scope& scope, std::string_view url,
                                   const std::optional<std::string>& with);

// The command's work after argument decoding: the scope check, then the launch step.
base::Result<void> open_url_in_scope(const Scope& scope, std::string_view url,
                                     const std::optional<std::string>& with,
                                     LaunchOptions options = {});

}  // namespace vorda::opener
