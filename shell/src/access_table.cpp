/*
 * Decides whether a page may call a service command. decide_access checks the identifier's prefix,
 * then that the page's origin agrees with its address, then asks the table for a grant fitting the
 * page kind, address and labels, and only then splits the identifier into service and command.
 * Compiled address patterns sit in one process-wide cache behind a mutex. A pattern that does not
 * compile matches nothing, and a page address that does not parse is refused.
 */
#include "vorda/shell/access_table.h"

#include <mutex>

#include "vorda/base/glob.h"
#include "vorda/url/url.h"
#include "vorda/url/url_pattern.h"

namespace vorda::shell {

namespace {

// The table's patterns are few and fixed: each is compiled once, on its first use.
const url::UrlPattern* compiled_pattern(const std::string& pattern) {
    static std::mutex mutex;
    static std::map<std::string, std::optional<url::UrlPattern>, std::less<>> cache;
    std::lock_guard lock(mutex);
    auto it = cache.find(pattern);
    if (it == cache.end()) {
        auto built = url::UrlPattern::build(pattern);
        auto* usable = std::get_if<url::UrlPattern>(&built);
        // A pattern that fails to build is stored as an empty optional, so it is not built again
        // on later calls and keeps yielding null.
        it = cache.emplace(pattern, usable ? std::optional<url::UrlPattern>(std::move(*usable)) : std::nullopt).first;
    }
    // The pointer stays valid after the lock is released: inserting into a std::map does not move
    // its other nodes, and no entry is erased or changed.
    return it->second ? &*it->second : nullptr;
}

bool pattern_matches(const std::string& pattern, std::string_view page_url) {
    const auto* compiled = compiled_pattern(pattern);
    if (!compiled) return false;
    const auto parsed = url::parse(page_url);
    return parsed && compiled->test(*parsed);
}

bool any_label_matches(const std::vector<std::string>& patterns, std::string_view label) {
    for (const auto& pattern : patterns)
        if (base::glob_match(pattern, label)) return true;
    return false;
}

}  // namespace

bool AccessTable::allows(std::string_view identifier, PageKind page, std::string_view page_url,
                         std::string_view window_label, std::string_view webview_label) const {
    const auto it = commands.find(identifier);
    if (it == commands.end()) return false;
    // One grant has to fit as a whole; context, address and label are not combined across grants.
    // Within a grant, either the window label or the webview label is enough.
    for (const Grant& grant : it->second) {
        if (grant.context != page) continue;
        if (page == PageKind::Remote && !pattern_matches(grant.remote_pattern, page_url)) continue;
        if (any_label_matches(grant.window_patterns, window_label) ||
            any_label_matches(grant.webview_patterns, webview_label))
            return true;
    }
    return false;
}

PageKind page_kind_of(std::string_view page_url) {
    const auto parsed = url::parse(page_url);
    // An address that does not parse counts as Remote, so it never gains the Local grants, which
    // are matched without an address pattern.
    return parsed && parsed->scheme() == kAssetScheme ? PageKind::Local : PageKind::Remote;
}

bool origin_is_its_address(const PageIdentity& page) {
    if (!page.secure_context || page.origin.empty() || page.origin == "null") return false;
    const auto parsed = url::parse(page.url);
    if (!parsed) return false;
    // The shell's own pages: the engine gives its registered scheme a tuple origin.
    if (parsed->scheme() == kAssetScheme) {
        const std::string port = parsed->port();
        return page.origin == parsed->scheme() + "://" + parsed->hostname() + (port.empty() ? "" : ":" + port);
    }
    const std::string expected = parsed->origin();
    return expected != "null" && page.origin == expected;
}

AccessDecision decide_access(const AccessTable& table, std::string_view identifier, const PageIdentity& page,
                             std::string_view window_label, std::string_view webview_label) {
    constexpr std::string_view kPrefix = "plugin:";
    AccessDecision decision;
    if (!identifier.starts_with(kPrefix)) {
        // Application commands: this application defines none.
        decision.error = "Command " + std::string(identifier) + " not found";
        return decision;
    }
    if (!origin_is_its_address(page) ||
        !table.allows(identifier, page_kind_of(page.url), page.url, window_label, webview_label)) {
        decision.error = "Command " + std::string(identifier) + " not allowed by ACL";
        return decision;
    }
    const std::string_view rest = identifier.substr(kPrefix.size());
    const auto bar = rest.find('|');
    // "plugin:deep-link|open|x" gives service "deep-link" and command "open"; what follows a
    // second bar is dropped. Without a bar the whole rest is the service and the command is left
    // as it was.
    decision.service = std::string(rest.substr(0, bar));
    if (bar != std::string_view::npos) {
        const std::string_view after = rest.substr(bar + 1);
        decision.command = std::string(after.substr(0, after.find('|')));
    }
    decision.allowed = true;
    return decision;
}

}  // namespace vorda::shell
