#include "vorda/opener/scope.h"

#include "vorda/base/glob.h"

namespace vorda::opener {

namespace {

// An entry's program rule names the one program a call may name through it: an entry without
// a rule admits only calls that name no program, one with a rule only calls naming exactly
// that program.
bool program_rule_admits(const shell::ScopeEntry& entry, const std::optional<std::string>& with) {
    return entry.app == with;
}

bool matches(const shell::ScopeEntry& entry, std::string_view url,
             const std::optional<std::string>& with) {
    return base::glob_match(entry.url, url) && program_rule_admits(entry, with);
}

bool any_matches(const std::vector<shell::ScopeEntry>& entries, std::string_view url,
                 const std::optional<std::string>& with) {
    for (const auto& entry : entries)
        if (matches(entry, url, with)) return true;
    return false;
}

}  // namespace

base::Result<void> check_url_scope(const shell::Scope& scope, std::string_view url,
                                   const std::optional<std::string>& with) {
    if (any_matches(scope.deny, url, with) || !any_matches(scope.allow, url, with)) {
        std::string text = "Not allowed to open url " + std::string(url);
        if (with) text += " with " + *with;
        return base::make_error(std::move(text));
    }
    return {};
}

base::Result<void> open_url_in_scope(const shell::Scope& scope, std::string_view url,
                                     const std::optional<std::string>& with,
                                     LaunchOptions options) {
    if (auto allowed = check_url_scope(scope, url, with); !allowed) return allowed;
    options.with = with;
    return open_url(url, options);
}

}  // namespace vorda::opener
