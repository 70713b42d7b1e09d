/*
 * Holds the stateless rules of sign-in: which page to return to, how the challenge follows from
 * the verifier, and which codes are acceptable. start_sign_in takes the path and challenge from
 * here before it opens the start address. complete_sign_in checks the returned code here before
 * building the exchange script.
 */
#include "vorda/app/sign_in_rules.h"

#include <optional>

#include "vorda/base/crypto.h"
#include "vorda/url/form_urlencoded.h"

namespace vorda::app {

namespace {

constexpr std::string_view kDefaultReturn = "/app";

}  // namespace

// With duplicate names the first wins; a name with an empty value gives an empty string, not
// nullopt.
std::optional<std::string> first_query_value(const url::Url& url, std::string_view name) {
    const auto query = url.query();
    if (!query) return std::nullopt;
    for (auto& [key, value] : url::parse_form_urlencoded(*query))
        if (key == name) return value;
    return std::nullopt;
}

std::string return_path(const url::Url& start, std::string_view site_origin) {
    const auto next = first_query_value(start, "next");
    if (!next || next->empty() || (*next)[0] != '/' || next->starts_with("//")) return std::string(kDefaultReturn);
    // A browser reads "/\host" or "/<tab>/host" as "//host", an address off the site: keep the
    // path only when it resolves to the site's own origin.
    const auto origin = url::parse(site_origin);
    const auto resolved = origin ? url::parse(*next, &*origin) : std::nullopt;
    if (!resolved || resolved->origin() != origin->origin()) return std::string(kDefaultReturn);
    return *next;
}

// The 32-byte digest becomes 43 characters without padding.
std::string challenge_for(std::string_view verifier) { return base::base64url_nopad(base::sha256(verifier)); }

// Both length bounds are inclusive, so an empty code fails here.
bool valid_code(std::string_view code) {
    if (code.size() < 20 || code.size() > 128) return false;
    for (const char c : code) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace vorda::app
