// A URL parser and serializer following the WHATWG URL Standard.
// https://url.spec.whatwg.org/
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorda::url {

// A parsed URL record (https://url.spec.whatwg.org/#concept-url). Components are kept in their
// canonical (serialized) form; the getters follow the URL API's attribute getters.
class Url {
public:
    // The scheme without the trailing colon, always ASCII lower case ("https", "vorda").
    const std::string& scheme() const { return m_scheme; }
    // The scheme with the trailing colon ("https:").
    std::string protocol() const { return m_scheme + ":"; }
    const std::string& username() const { return m_username; }
    const std::string& password() const { return m_password; }

    // True when the URL has a host, even an empty one ("file:///x" has an empty host,
    // "vorda:auth" has none).
    bool has_host() const { return m_host.has_value(); }
    // The serialized host followed by ":port" when a non-default port is present.
    std::string host() const;
    // The serialized host alone: a lower-cased ASCII domain, an IPv4 address, an IPv6 address in
    // brackets, or an opaque host kept as written (percent-encoded) for non-special schemes.
    std::string hostname() const { return m_host.value_or(std::string{}); }
    // The port as decimal text; empty when absent or equal to the scheme's default port.
    std::string port() const;
    std::optional<std::uint16_t> port_number() const { return m_port; }

    // "/a/b" for a hierarchical path, the opaque path text otherwise.
    std::string pathname() const;
    bool has_opaque_path() const { return m_has_opaque_path; }
    const std::vector<std::string>& path_segments() const { return m_path; }

    // "?query" or empty when the query is absent or empty (as the URL API's getter).
    std::string search() const;
    // "#fragment" or empty when the fragment is absent or empty.
    std::string hash() const;
    const std::optional<std::string>& query() const { return m_query; }
    const std::optional<std::string>& fragment() const { return m_fragment; }

    // The URL serializer (https://url.spec.whatwg.org/#concept-url-serializer).
    std::string href(bool exclude_fragment = false) const;
    // The serialization of the URL's origin; "null" for an opaque origin.
    std::string origin() const;

    bool is_special() const;

    friend bool operator==(const Url&, const Url&) = default;

private:
    friend class Parser;

    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    std::optional<std::string> m_host;
    std::optional<std::uint16_t> m_port;
    bool m_has_opaque_path = false;
    // Path segments; for an opaque path the single element holds the whole path.
    std::vector<std::string> m_path;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

// The basic URL parser (https://url.spec.whatwg.org/#concept-basic-url-parser) without state
// override. Returns std::nullopt for input the standard calls a failure; never throws.
[[nodiscard]] std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// True for "ftp", "file", "http", "https", "ws" and "wss".
bool is_special_scheme(std::string_view scheme);
// The default port of a special scheme, if it has one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The host parser (https://url.spec.whatwg.org/#concept-host-parser): returns the serialized
// host, or std::nullopt on failure. `is_opaque` selects the opaque-host parser used by
// non-special schemes.
[[nodiscard]] std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

// Domain to ASCII (https://url.spec.whatwg.org/#concept-domain-to-ascii) with beStrict false.
[[nodiscard]] std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace vorda::url
