// URL patterns following the URL Pattern Standard (https://urlpattern.spec.whatwg.org/), for
// the subset this product builds: a constructor string made of literal text and "*" wildcards.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vorda/url/url.h"

namespace vorda::url {

// The components of a URL a pattern matches, in the standard's order.
enum class PatternComponent : std::size_t {
    Protocol,
    Username,
    Password,
    Hostname,
    Port,
    Pathname,
    Search,
    Hash,
};
inline constexpr std::size_t kPatternComponentCount = 8;
std::string_view component_name(PatternComponent component);

struct PatternError {
    enum class Kind {
        // The pattern uses syntax this subset does not offer: named groups (":name"), regular
        // expressions ("(...)"), modifiers ("?", "+"), groups ("{...}") or escapes ("\").
        Unsupported,
        // The standard itself rejects the pattern (for example a relative pattern without a
        // base URL, or literal text that is not a valid component).
        Invalid,
    };
    Kind kind;
    std::string message;
};

// One component's result: the matched text and what each "*" captured, in order.
struct ComponentMatch {
    std::string input;
    std::vector<std::string> groups;
};

struct PatternMatch {
    std::array<ComponentMatch, kPatternComponentCount> components;
    const ComponentMatch& operator[](PatternComponent c) const {
        return components[static_cast<std::size_t>(c)];
    }
};

class UrlPattern {
public:
    // Builds a pattern from a constructor string such as "https://site.example/*". Components
    // the string leaves out get the standard's defaults: "*" for username, password and
    // (unless an earlier component ends the string with "?" or "#") search and hash; the empty
    // port, that is the scheme's default port, when a host is given.
    [[nodiscard]] static std::variant<UrlPattern, PatternError> build(
        std::string_view constructor_string);

    // https://urlpattern.spec.whatwg.org/#url-pattern-match
    [[nodiscard]] std::optional<PatternMatch> exec(const Url& url) const;
    // Parses `input` (against `base` when given) and matches it; a parse failure never matches.
    [[nodiscard]] std::optional<PatternMatch> exec(
        std::string_view input, std::optional<std::string_view> base = std::nullopt) const;
    [[nodiscard]] bool test(const Url& url) const { return exec(url).has_value(); }
    [[nodiscard]] bool test(std::string_view input) const { return exec(input).has_value(); }

    // The canonical pattern string of a component ("*" joins the literal parts).
    std::string component_pattern(PatternComponent component) const;

private:
    // A component pattern: literal parts with one full wildcard between each two.
    struct Compiled {
        std::vector<std::string> literals;
    };

    std::array<Compiled, kPatternComponentCount> m_components;
};

}  // namespace vorda::url
