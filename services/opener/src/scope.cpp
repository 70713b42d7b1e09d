#include "vorda/opener/scope.h"

#include "vorda/base/glob.h"

namespace vorda::opener {

namespace {

// An entry's program rule names the one program a call may name through it: an entry without
// a rule admits only calls that name no program, one with a rule only calls naming exactly
// that program.
bool program_rule_admits(const ScopeEntry& entry, const std::optional<std::string>& with) {
    return entry.app == with;
}

bool matches(const ScopeEntry& entry, std::string_view url,
             const std::optional<std::string>& with) {
    return base::glob_match(entry.url, url) && program_rule_admits(entry, with);
}

bool any_matches(const std::vector<ScopeEntry>& entries, std::string_view url,
                 const std::optional<std::string>& with) {
    for (const auto& entry : entries)
        if (matches(entry, url, with)) return true;
    return false;
}

// A missing list yields an empty one, but one malformed entry fails the whole parse, so a scope is
// never built from just the readable part of its block.
base::Result<std::vector<ScopeEntry>> parse_entries(const nlohmann::json& block, const char* list) {
    std::vector<ScopeEntry> entries;
    if (!block.contains(list)) return entries;
    const nlohmann::json& items = block[list];
    if (!items.is_array()) return base::make_error(std::string("the opener scope's \"") + list + "\" is not a list");
    for (const auto& item : items) {
        if (!item.is_object() || !item.contains("url") || !item["url"].is_string())
            return base::make_error(std::string("an entry of the opener scope's \"") + list + "\" has no \"url\" text");
        ScopeEntry entry{item["url"].get<std::string>(), std::nullopt};
        if (item.contains("app")) {
            if (!item["app"].is_string())
                return base::make_error("the opener scope entry for " + entry.url + " has an \"app\" that is not text");
            // Set only when the key is present: the matching tells an absent program from a named
            // one, even one named by an empty text.
            entry.app = item["app"].get<std::string>();
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

base::Result<Scope> parse_scope(const nlohmann::json& block) {
    if (!block.is_object()) return base::make_error("the opener scope is not an object");
    VORDA_TRY(auto allow, parse_entries(block, "allow"));
    VORDA_TRY(auto deny, parse_entries(block, "deny"));
    return Scope{std::move(allow), std::move(deny)};
}

// A deny match wins over any allow match, and a request that matches neither list is refused too.
// For example, if the one allow entry fits the address but has no "app", a call with "viewer"
// matches nothing and gets "Not allowed to open url ... with viewer".
base::Result<void> check_url_scope(const Scope& scope, std::string_view url,
                                   const std::optional<std::string>& with) {
    if (any_matches(scope.deny, url, with) || !any_matches(scope.allow, url, with)) {
        std::string text = "Not allowed to open url " + std::string(url);
        if (with) text += " with " + *with;
        return base::make_error(std::move(text));
    }
    return {};
}

base::Result<void> open_url_in_scope(const Scope& scope, std::string_view url,
                                     const std::optional<std::string>& with,
                                     LaunchOptions options) {
    VORDA_TRY_VOID(check_url_scope(scope, url, with));
    options.with = with;
    return open_url(url, options);
}

}  // namespace vorda::opener
