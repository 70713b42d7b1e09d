#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorda/base/result.h"
#include "vorda/url/url_pattern.h"

namespace vorda::shell {

// The scheme of the shell's own asset address; its pages are local pages.
inline constexpr const char* kAssetScheme = "vorda-shell";

enum class PageKind { Local, Remote };

// One grant of a command: where the calling page may be, and which windows/webviews.
struct Grant {
    PageKind context = PageKind::Remote;
    std::string remote_pattern;  // URL Pattern constructor string; Remote grants only
    std::vector<std::string> window_patterns;  // shell-style wildcards on window labels
    std::vector<std::string> webview_patterns;
};

// Built once from the capability and never changed afterwards; safe to read from any thread.
class AccessTable {
public:
    // Adds a grant of `identifier`. A remote grant's address pattern is compiled here, so a
    // pattern the URL Pattern subset cannot express is an error when the table is built, not a
    // silent refusal at every call.
    base::Result<void> grant(const std::string& identifier, Grant grant);

    // A service's own scope block, exactly as the capability wrote it ("opener" → its URL
    // scope). The table does not read it: the service parses it into its own type.
    void set_service_scope(const std::string& service, nlohmann::json scope);
    const nlohmann::json* service_scope(std::string_view service) const;

    // True when `identifier` has a grant for a page of this kind and address, in a window or
    // webview whose label matches.
    bool allows(std::string_view identifier, PageKind page, const std::optional<url::Url>& page_address,
                std::string_view window_label, std::string_view webview_label) const;
    // The same for an address given as text, parsed here.
    bool allows(std::string_view identifier, PageKind page, std::string_view page_url,
                std::string_view window_label, std::string_view webview_label) const;

    // The grants of `identifier`, in the order they were added; empty when it has none.
    const std::vector<Grant>& grants(std::string_view identifier) const;
    std::vector<std::string> identifiers() const;

private:
    struct CompiledGrant {
        Grant grant;
        std::optional<url::UrlPattern> pattern;  // remote grants
    };
    std::map<std::string, std::vector<CompiledGrant>, std::less<>> m_commands;
    std::map<std::string, std::vector<Grant>, std::less<>> m_grants;  // as given, for inspection
    std::map<std::string, nlohmann::json, std::less<>> m_scopes;
};

// The outcome of the access check for one request.
struct AccessDecision {
    bool allowed = false;
    std::string error;    // the refusal text when not allowed
    std::string service;  // "opener" in "plugin:opener|open_url"
    std::string command;  // "open_url"
};

// The sending document as the engine holds it, read where the page cannot alter it.
struct PageIdentity {
    std::string url;     // its address
    std::string origin;  // its origin, serialized; "null" when opaque (a sandboxed document)
    bool secure_context = false;
    // The address parsed, once, where the request came in; nullopt when it does not parse.
    std::optional<url::Url> address;

    // An identity with its address parsed.
    static PageIdentity of(std::string url, std::string origin, bool secure_context);
};

// Local when the page is served by the shell itself (its asset scheme), remote otherwise.
PageKind page_kind_of(const std::optional<url::Url>& page_address);

// True when the document really is of its address's origin, in a secure context: the grants,
// written as address patterns, apply to it. A document whose origin is opaque or inherited
// (sandboxed, or an address that names no origin of its own) is not.
bool origin_is_its_address(const PageIdentity& page);

// Decides a request of `identifier` from `page` in the given window and webview: the access
// table for "plugin:" identifiers, "not found" for application commands.
AccessDecision decide_access(const AccessTable& table, std::string_view identifier, const PageIdentity& page,
                             std::string_view window_label, std::string_view webview_label);

}  // namespace vorda::shell
