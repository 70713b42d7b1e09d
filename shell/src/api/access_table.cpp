/*
 * Holds the grants and service scopes and decides from them whether a page may call a command.
 * grant() compiles a remote address pattern when the grant is added, so a bad pattern is reported
 * there and later checks only test it. PageIdentity::of likewise parses the page's address once,
 * and decide_access uses that parsed form for the origin check, the page kind and the pattern
 * test. Two maps keyed by identifier are filled together: one for deciding, one for listing the
 * plain grants.
 */
#include "vorda/shell/access_table.h"


#include "vorda/base/glob.h"
#include "vorda/url/url.h"
#include "vorda/url/url_pattern.h"

namespace vorda::shell {

namespace {

bool any_label_matches(const std::vector<std::string>& patterns, std::string_view label) {
    for (const auto& pattern : patterns)
        if (base::glob_match(pattern, label)) return true;
    return false;
}

}  // namespace

base::Result<void> AccessTable::grant(const std::string& identifier, Grant grant) {
    // A copy goes into the compiled entry because the argument itself is moved into m_grants at
    // the end.
    CompiledGrant compiled{grant, std::nullopt};
    if (grant.context == PageKind::Remote) {
        auto built = url::UrlPattern::build(grant.remote_pattern);
        // Returning here leaves both maps untouched, so a refused grant leaves no trace and does
        // not even create an entry for its identifier.
        if (auto* error = std::get_if<url::PatternError>(&built))
            return base::make_error("the address pattern \"" + grant.remote_pattern + "\" of " + identifier +
                                    " is not valid: " + error->message);
        compiled.pattern = std::move(std::get<url::UrlPattern>(built));
    }
    m_commands[identifier].push_back(std::move(compiled));
    m_grants[identifier].push_back(std::move(grant));
    return {};
}

void AccessTable::set_service_scope(const std::string& service, nlohmann::json scope) {
    // A second call for the same service replaces its scope; nothing is merged.
    m_scopes[service] = std::move(scope);
}

const nlohmann::json* AccessTable::service_scope(std::string_view service) const {
    const auto it = m_scopes.find(service);
    // Null means that no scope was set for the service, which differs from a pointer to a stored
    // JSON null.
    return it == m_scopes.end() ? nullptr : &it->second;
}

const std::vector<Grant>& AccessTable::grants(std::string_view identifier) const {
    // The empty list is static so that a reference to it can be returned for an unknown
    // identifier. For a known one the reference leads into the table, where a later grant() to the
    // same identifier may move the elements.
    static const std::vector<Grant> kNone;
    const auto it = m_grants.find(identifier);
    return it == m_grants.end() ? kNone : it->second;
}

std::vector<std::string> AccessTable::identifiers() const {
    std::vector<std::string> result;
    for (const auto& [identifier, grants] : m_grants) result.push_back(identifier);
    return result;
}

bool AccessTable::allows(std::string_view identifier, PageKind page, std::string_view page_url,
                         std::string_view window_label, std::string_view webview_label) const {
    return allows(identifier, page, url::parse(page_url), window_label, webview_label);
}

bool AccessTable::allows(std::string_view identifier, PageKind page, const std::optional<url::Url>& page_address,
                         std::string_view window_label, std::string_view webview_label) const {
    const auto it = m_commands.find(identifier);
    if (it == m_commands.end()) return false;
    for (const CompiledGrant& compiled : it->second) {
        const Grant& grant = compiled.grant;
        if (grant.context != page) continue;
        if (page == PageKind::Remote) {
            // A remote grant without a parsed page address or without a compiled pattern is passed
            // over, so either gap can only narrow access.
            if (!page_address || !compiled.pattern || !compiled.pattern->test(*page_address)) continue;
        }
        if (any_label_matches(grant.window_patterns, window_label) ||
            any_label_matches(grant.webview_patterns, webview_label))
            return true;
    }
    return false;
}

PageIdentity PageIdentity::of(std::string url, std::string origin, bool secure_context) {
    // The address has to be parsed before the return statement moves `url` away; parsing it as the
    // last initializer would read a moved-from string.
    auto address = url::parse(url);
    return PageIdentity{std::move(url), std::move(origin), secure_context, std::move(address)};
}

PageKind page_kind_of(const std::optional<url::Url>& page_address) {
    return page_address && page_address->scheme() == kAssetScheme ? PageKind::Local : PageKind::Remote;
}

bool origin_is_its_address(const PageIdentity& page) {
    // An opaque origin is written "null", which says nothing about the address, so it is refused
    // before any comparison.
    if (!page.secure_context || page.origin.empty() || page.origin == "null") return false;
    const auto& parsed = page.address;
    if (!parsed) return false;
    // The shell's own pages: the engine gives its registered scheme a tuple origin.
    if (parsed->scheme() == kAssetScheme) {
        // The port is added only when the address carries one: a port of "8080" makes the expected
        // text end in ":8080", an empty one leaves no trailing colon.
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
        !table.allows(identifier, page_kind_of(page.address), page.address, window_label, webview_label)) {
        decision.error = "Command " + std::string(identifier) + " not allowed by ACL";
        return decision;
    }
    // Reached only once access is granted: the grant lookup used the full identifier, and the
    // split merely names the target. "plugin:a|b|c" becomes service "a" and command "b".
    const std::string_view rest = identifier.substr(kPrefix.size());
    const auto bar = rest.find('|');
    decision.service = std::string(rest.substr(0, bar));
    if (bar != std::string_view::npos) {
        const std::string_view after = rest.substr(bar + 1);
        decision.command = std::string(after.substr(0, after.find('|')));
    }
    decision.allowed = true;
    return decision;
}

}  // namespace vorda::shell
