#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// An entry of a command scope, e.g. the opener's URL scope.
struct ScopeEntry {
    std::string url;                 // glob on the whole URL text
    std::optional<std::string> app;  // program rule; absent: only calls naming no program
};

struct Scope {
    std::vector<ScopeEntry> allow;
    std::vector<ScopeEntry> deny;
};

// Built once from the capability and never changed.
struct AccessTable {
    std::map<std::string, std::vector<Grant>, std::less<>> commands;
    std::map<std::string, Scope, std::less<>> service_scopes;  // by service name ("opener")

    // True when `identifier` has a grant for a page of this kind and address, in a window or
    // webview whose label matches.
    bool allows(std::string_view identifier, PageKind page, std::string_view page_url,
                std::string_view window_label, std::string_view webview_label) const;
};

}  // namespace vorda::shell

namespace vorda::shell {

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
};

// Local when the page is served by the shell itself (its asset scheme), remote otherwise.
PageKind page_kind_of(std::string_view page_url);

// True when the document really is of its address's origin, in a secure context: the grants,
// written as address patterns, apply to it. A document whose origin is opaque or inherited
// (sandboxed, or an address that names no origin of its own) is not.
bool origin_is_its_address(const PageIdentity& page);

// Decides a request of `identifier` from `page` in the given window and webview: the access
// table for "plugin:" identifiers, "not found" for application commands.
AccessDecision decide_access(const AccessTable& table, std::string_view identifier, const PageIdentity& page,
                             std::string_view window_label, std::string_view webview_label);

}  // namespace vorda::shell
