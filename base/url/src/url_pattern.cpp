// URL patterns: https://urlpattern.spec.whatwg.org/
//
// Only constructor strings of literal text and "*" are built; every other piece of pattern
// syntax is refused when the pattern is built, so that a pattern never matches more loosely
// than it reads.
#include "vorda/url/url_pattern.h"

#include <unicode/uchar.h>

#include <utility>

#include "encoding.h"
#include "url_internal.h"

namespace vorda::url {

namespace {

using detail::EncodeSet;

// Indexed by index_of(), so the order must follow the enumerators of PatternComponent.
constexpr std::string_view kComponentNames[kPatternComponentCount] = {
    "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash",
};

// The same six names as in the parser's kSpecialSchemes. The two lists have to agree, or a pattern
// would be canonicalized by other rules than the URLs it is compared with.
constexpr std::string_view kSpecialSchemeNames[] = {"ftp", "file", "http", "https", "ws", "wss"};

// The result indexes arrays of kPatternComponentCount elements. build() also relies on Protocol
// being 0, as it handles that component first and loops over the others from 1.
std::size_t index_of(PatternComponent c) {
    return static_cast<std::size_t>(c);
}

// https://urlpattern.spec.whatwg.org/#tokenizing, restricted to the tokens this subset keeps.
// "?" stays an other-modifier token because the constructor string parser needs it to tell a
// search prefix from a modifier.
struct Token {
    // End is a marker behind the last real token. It lets the constructor string parser finish the
    // last component without a separate bounds check.
    enum class Type { Char, Asterisk, OtherModifier, End };
    Type type;
    // A byte offset into the input, not a token number; the two differ as soon as a character
    // takes more than one byte.
    std::size_t index;
    // Points into the pattern string, which must therefore outlive the tokens.
    std::string_view value;
};

// pos must be inside the input. It is a copy, so advancing it in utf8_next does not move the
// caller's position.
bool is_identifier_start(std::string_view input, std::size_t pos) {
    const auto c = static_cast<unsigned char>(input[pos]);
    // ASCII is decided without ICU. "_" and "$" have to be named because they lack the ID_Start
    // property yet may begin a group name.
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    const char32_t cp = detail::utf8_next(input, pos);
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ID_START);
}

// Returns an empty optional on success. On an error the tokens gathered so far stay in the vector,
// and build() stops without looking at them.
std::optional<PatternError> tokenize(std::string_view input, std::vector<Token>& tokens) {
    const auto unsupported = [](std::string what) {
        return PatternError{PatternError::Kind::Unsupported,
                            std::move(what) + " are not supported"};
    };
    // The loop header has no increment because tokens differ in length; each path through the body
    // advances i itself or returns.
    for (std::size_t i = 0; i < input.size();) {
        const char c = input[i];
        switch (c) {
            case '*':
                tokens.push_back({Token::Type::Asterisk, i, input.substr(i, 1)});
                ++i;
                continue;
            case '?':
                tokens.push_back({Token::Type::OtherModifier, i, input.substr(i, 1)});
                ++i;
                continue;
            case '+':
                return unsupported("modifiers (\"+\")");
            case '{':
            case '}':
                return unsupported("groups (\"{...}\")");
            case '(':
                return unsupported("regular expression groups (\"(...)\")");
            case '\\':
                return unsupported("escapes (\"\\\")");
            case ':':
                if (i + 1 < input.size() && is_identifier_start(input, i + 1)) {
                    return unsupported("named groups (\":name\")");
                }
                break;
            default:
                break;
        }
        std::size_t next = i;
        // Moves next past one whole UTF-8 character, so a Char token may hold several bytes. Such
        // a token fails the size test in is_non_special_char and is never taken for a delimiter.
        detail::utf8_next(input, next);
        tokens.push_back({Token::Type::Char, i, input.substr(i, next - i)});
        i = next;
    }
    // Its offset is the input's size, so a component that runs to the end gets its full length
    // when offsets are subtracted.
    tokens.push_back({Token::Type::End, input.size(), {}});
    return std::nullopt;
}

// Matches `literals` (with a full wildcard between each two) against the whole of `input`.
// Each wildcard takes the longest text that still lets the rest match, as the standard's
// "(.*)" regular expressions do, so the captures equal the standard's groups.
std::optional<std::vector<std::string>> match_literals(const std::vector<std::string>& literals,
                                                       std::string_view input) {
    // There must be at least one literal. k literals have k - 1 wildcards between them, and a
    // match returns that many groups.
    const std::size_t k = literals.size();
    // Without a wildcard the texts must be equal, and the match has no groups.
    if (k == 1) {
        if (input != literals[0]) return std::nullopt;
        return std::vector<std::string>{};
    }
    const std::string_view first = literals.front();
    const std::string_view last = literals.back();
    // The size test comes first, as it keeps both substr calls in range. It also stops the first
    // and last literal from sharing characters: "ab*ba" must not match "aba", because 3 is less
    // than 2 + 2.
    if (input.size() < first.size() + last.size() || input.substr(0, first.size()) != first ||
        input.substr(input.size() - last.size()) != last) {
        return std::nullopt;
    }
    const std::size_t begin = first.size();
    const std::size_t end = input.size() - last.size();
    // feasible[j][p]: literal j (1 <= j < k-1) placed at p lets the rest match inside
    // [p, end). Filled from the last middle literal backwards; the wildcard after literal j
    // reaches anything a later placement allows, so a running suffix "any" answers it.
    const std::size_t n = end - begin;
    // Positions count from begin. There are n + 1 of them since an empty literal, as between the
    // stars of "**", may also sit at n. The rows for the first and last literal stay unused; those
    // two are fixed already.
    std::vector<std::vector<char>> feasible(k, std::vector<char>(n + 1, 0));
    std::vector<char> later(n + 2, 1);  // For the last middle literal: any position is fine.
    // Works out which placements can succeed before one is chosen, so no backtracking is needed.
    // For "*a*b*" and "aba", "b" fits at 1, so "a" is feasible at 0. The "a" at 2 is not, since no
    // "b" starts at 3 or later.
    for (std::size_t j = k - 2; j >= 1; --j) {
        const std::string_view lit = literals[j];
        // The bound keeps the literal inside the middle part, and with it the index into later at
        // n or below.
        for (std::size_t p = 0; p + lit.size() <= n; ++p) {
            if (input.substr(begin + p, lit.size()) == lit && later[p + lit.size()])
                feasible[j][p] = 1;
        }
        // later[q]: some placement of literal j at or after q is feasible.
        std::vector<char> any(n + 2, 0);
        // Runs from n down to 0. The extra element at n + 1 stays 0 and gives the first step
        // something to read.
        for (std::size_t q = n + 1; q-- > 0;) any[q] = (q <= n && feasible[j][q]) || any[q + 1];
        later = std::move(any);
        if (j == 1) break;
    }
    std::vector<std::string> groups;
    // The second pass goes forwards and takes the last feasible place for each middle literal. For
    // the literals "/", "-" and ".js" and the input "/a-b-c.js", the middle is "a-b-c" and "-"
    // fits at 1 and 3. Taking 3 gives the groups "a-b" and "c".
    std::size_t pos = 0;
    for (std::size_t j = 1; j + 1 < k; ++j) {
        // The wildcard before literal j ends at the last feasible placement.
        std::size_t best = n + 1;
        // Searches from n down to pos. Starting no earlier than pos keeps a literal from
        // overlapping the one placed before it.
        for (std::size_t p = n + 1; p-- > pos;) {
            if (p <= n && feasible[j][p]) {
                best = p;
                break;
            }
        }
        // Can happen for the first middle literal alone. Once a feasible place is taken, the table
        // guarantees one for the next literal at or after its end.
        if (best == n + 1) return std::nullopt;
        groups.emplace_back(input.substr(begin + pos, best - pos));
        pos = best + literals[j].size();
    }
    // The last wildcard takes what is left before the last literal, possibly nothing.
    groups.emplace_back(input.substr(begin + pos, n - pos));
    return groups;
}

// The component strings found by https://urlpattern.spec.whatwg.org/#parse-a-constructor-string
class ConstructorStringParser {
public:
    // The order matters: result() uses the numeric value of a state as an index into its map.
    enum class State {
        Init,
        Protocol,
        Authority,
        Username,
        Password,
        Hostname,
        Port,
        Pathname,
        Search,
        Hash,
        Done
    };

    // Keeps a view of the input and a reference to the tokens, so both must outlive the parser.
    // The tokens must end with the End marker.
    ConstructorStringParser(std::string_view input, const std::vector<Token>& tokens)
        : m_input(input), m_tokens(tokens) {}

    // An empty optional in the result means the pattern said nothing about that component. An
    // empty string means the component must be empty. build() turns just the former into a
    // wildcard.
    std::array<std::optional<std::string>, kPatternComponentCount> run();

private:
    // Clamps to the End token, so looking one or two tokens ahead near the end of the input gives
    // a harmless non-match.
    const Token& token(std::size_t i) const { return m_tokens[std::min(i, m_tokens.size() - 1)]; }
    bool is_non_special_char(std::size_t i, char value) const {
        const Token& t = token(i);
        return t.type == Token::Type::Char && t.value.size() == 1 && t.value[0] == value;
    }
    // https://urlpattern.spec.whatwg.org/#is-a-search-prefix
    bool is_search_prefix() const {
        if (is_non_special_char(m_index, '?')) return true;
        if (token(m_index).value != "?") return false;
        if (m_index == 0) return true;
        // After a wildcard, "?" is a modifier.
        return token(m_index - 1).type != Token::Type::Asterisk;
    }
    std::optional<std::string>& result(State s) {
        // The entries for Init, Authority and Done just fill the table: change_state stores
        // nothing on leaving those states, and the other callers name a component state.
        static constexpr PatternComponent kMap[] = {
            PatternComponent::Protocol, PatternComponent::Protocol, PatternComponent::Protocol,
            PatternComponent::Username, PatternComponent::Password, PatternComponent::Hostname,
            PatternComponent::Port,     PatternComponent::Pathname, PatternComponent::Search,
            PatternComponent::Hash,     PatternComponent::Hash,
        };
        return m_result[index_of(kMap[static_cast<std::size_t>(s)])];
    }
    // https://urlpattern.spec.whatwg.org/#make-a-component-string
    std::string make_component_string() const {
        // Covers the text from the component's first token up to, but not including, the current
        // one, so the delimiter under m_index is left out.
        const std::size_t start = token(m_component_start).index;
        const std::size_t end = token(m_index).index;
        return std::string(m_input.substr(start, end - start));
    }
    void rewind() {
        m_index = m_component_start;
        // Without this the loop in run() would step past the first token of the component before
        // the new state has seen it.
        m_increment = 0;
    }
    void rewind_and_set_state(State s) {
        rewind();
        m_state = s;
    }
    // https://urlpattern.spec.whatwg.org/#change-state
    void change_state(State new_state, std::size_t skip);
    bool protocol_matches_special_scheme() const;

    std::string_view m_input;
    const std::vector<Token>& m_tokens;
    std::array<std::optional<std::string>, kPatternComponentCount> m_result;
    State m_state = State::Init;
    std::size_t m_index = 0;
    // The token where the current component begins. Rewinding returns here, and component text is
    // cut from here.
    std::size_t m_component_start = 0;
    // How far run() moves after a step. It is set to 1 before a token is examined, and to 0 by
    // code that has already positioned m_index.
    std::size_t m_increment = 1;
    // Colons count as the port delimiter at depth 0 alone, so those inside "[...]" stay in the
    // hostname.
    int m_ipv6_bracket_depth = 0;
    bool m_protocol_matches_special = false;
};

void ConstructorStringParser::change_state(State new_state, std::size_t skip) {
    using S = State;
    // 1.
    if (m_state != S::Init && m_state != S::Authority && m_state != S::Done) {
        // Has to happen before m_state, m_index and m_component_start change, since the text is
        // computed from all three.
        result(m_state) = make_component_string();
    }
    // 2. Components an earlier delimiter proves empty.
    if (m_state != S::Init && new_state != S::Done) {
        const auto in = [](S s, std::initializer_list<S> set) {
            for (const S x : set) {
                if (x == s) return true;
            }
            return false;
        };
        // In "mailto:*" the parser goes from the protocol straight to the pathname. The hostname
        // then is known to be empty and must not become a wildcard later.
        if (in(m_state, {S::Protocol, S::Authority, S::Username, S::Password}) &&
            in(new_state, {S::Port, S::Pathname, S::Search, S::Hash}) && !result(S::Hostname)) {
            result(S::Hostname) = "";
        }
        if (in(m_state,
               {S::Protocol, S::Authority, S::Username, S::Password, S::Hostname, S::Port}) &&
            in(new_state, {S::Search, S::Hash}) && !result(S::Pathname)) {
            result(S::Pathname) = m_protocol_matches_special ? "/" : "";
        }
        if (in(m_state, {S::Protocol, S::Authority, S::Username, S::Password, S::Hostname, S::Port,
                         S::Pathname}) &&
            new_state == S::Hash && !result(S::Search)) {
            result(S::Search) = "";
        }
    }
    // 3-6.
    m_state = new_state;
    // skip is the number of delimiter tokens to drop: 3 for "://", 1 for "?" or "#", and 0 where
    // the delimiter belongs to the next component, like the "/" of a pathname.
    m_index += skip;
    m_component_start = m_index;
    m_increment = 0;
}

bool ConstructorStringParser::protocol_matches_special_scheme() const {
    // The protocol pattern as written so far (literals and "*"), lower-cased as it will be.
    std::string protocol = make_component_string();
    for (char& c : protocol) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Splits at the stars as build() does later: "http*" becomes "http" and "", and n stars give n
    // + 1 literals.
    std::vector<std::string> literals(1);
    for (const char c : protocol) {
        if (c == '*') {
            literals.emplace_back();
        } else {
            literals.back().push_back(c);
        }
    }
    for (const auto scheme : kSpecialSchemeNames) {
        // One possible special scheme is enough. "http*" matches "http" and "https", and "*"
        // matches them all, so such patterns are handled as special.
        if (match_literals(literals, scheme)) return true;
    }
    return false;
}

std::array<std::optional<std::string>, kPatternComponentCount> ConstructorStringParser::run() {
    using S = State;
    while (m_index < m_tokens.size()) {
        m_increment = 1;
        if (token(m_index).type == Token::Type::End) {
            // The end came without a ":" that would make a protocol, so the text is read again
            // from the start as a hash, a search or a pathname.
            if (m_state == S::Init) {
                // A string without a protocol is relative; the caller reports it.
                rewind();
                if (is_non_special_char(m_index, '#')) {
                    change_state(S::Hash, 1);
                } else if (is_search_prefix()) {
                    change_state(S::Search, 1);
                } else {
                    change_state(S::Pathname, 0);
                }
                m_index += m_increment;
                continue;
            }
            if (m_state == S::Authority) {
                // No "@" and no delimiter followed the slashes, so the whole authority is the
                // host, possibly with a port. It is scanned again to find the colon.
                rewind_and_set_state(S::Hostname);
                m_index += m_increment;
                continue;
            }
            change_state(S::Done, 0);
            break;
        }
        switch (m_state) {
            case S::Init:
                if (is_non_special_char(m_index, ':')) rewind_and_set_state(S::Protocol);
                break;
            case S::Protocol:
                if (is_non_special_char(m_index, ':')) {
                    // Must be computed before change_state, which moves m_component_start away
                    // from the protocol's text. Choosing the default path "/" depends on it later.
                    m_protocol_matches_special = protocol_matches_special_scheme();
                    S next = S::Pathname;
                    std::size_t skip = 1;
                    if (is_non_special_char(m_index + 1, '/') &&
                        is_non_special_char(m_index + 2, '/')) {
                        next = S::Authority;
                        skip = 3;
                    } else if (m_protocol_matches_special) {
                        // Special schemes go on with a host even without "//". For others the rest
                        // is the pathname: "localhost:8080" has the protocol "localhost" and the
                        // pathname "8080".
                        next = S::Authority;
                    }
                    change_state(next, skip);
                }
                break;
            case S::Authority:
                if (is_non_special_char(m_index, '@')) {
                    // Everything since the authority's start turns out to be credentials and is
                    // scanned again, this time split at ":" and "@".
                    rewind_and_set_state(S::Username);
                } else if (is_non_special_char(m_index, '/') || is_search_prefix() ||
                           is_non_special_char(m_index, '#')) {
                    rewind_and_set_state(S::Hostname);
                }
                break;
            case S::Username:
                if (is_non_special_char(m_index, ':')) {
                    change_state(S::Password, 1);
                } else if (is_non_special_char(m_index, '@')) {
                    // Reached when no colon came before the "@". The password then stays absent
                    // and later matches anything.
                    change_state(S::Hostname, 1);
                }
                break;
            case S::Password:
                if (is_non_special_char(m_index, '@')) change_state(S::Hostname, 1);
                break;
            case S::Hostname:
                if (is_non_special_char(m_index, '[')) {
                    ++m_ipv6_bracket_depth;
                } else if (is_non_special_char(m_index, ']')) {
                    --m_ipv6_bracket_depth;
                } else if (is_non_special_char(m_index, ':') && m_ipv6_bracket_depth == 0) {
                    change_state(S::Port, 1);
                } else if (is_non_special_char(m_index, '/')) {
                    // Skips nothing, because the "/" is the first character of the pathname. The
                    // "?", "#" and ":" around here are dropped with a skip of 1.
                    change_state(S::Pathname, 0);
                } else if (is_search_prefix()) {
                    change_state(S::Search, 1);
                } else if (is_non_special_char(m_index, '#')) {
                    change_state(S::Hash, 1);
                }
                break;
            case S::Port:
                if (is_non_special_char(m_index, '/')) {
                    change_state(S::Pathname, 0);
                } else if (is_search_prefix()) {
                    change_state(S::Search, 1);
                } else if (is_non_special_char(m_index, '#')) {
                    change_state(S::Hash, 1);
                }
                break;
            case S::Pathname:
                if (is_search_prefix()) {
                    change_state(S::Search, 1);
                } else if (is_non_special_char(m_index, '#')) {
                    change_state(S::Hash, 1);
                }
                break;
            case S::Search:
                // A "?" does not end the search, so a second one remains in its text and is
                // refused by build().
                if (is_non_special_char(m_index, '#')) change_state(S::Hash, 1);
                break;
            case S::Hash:
            case S::Done:
                break;
        }
        m_index += m_increment;
    }
    // A pattern that names a host without a port asks for the scheme's default port.
    if (m_result[index_of(PatternComponent::Hostname)] &&
        !m_result[index_of(PatternComponent::Port)]) {
        m_result[index_of(PatternComponent::Port)] = "";
    }
    return m_result;
}

// Encodes byte by byte with the same helper as the URL parser, so that literals and parsed URLs
// spell a character the same way.
std::string encode(std::string_view value, EncodeSet set) {
    std::string out;
    for (const char c : value) detail::append_encoded(out, static_cast<unsigned char>(c), set);
    return out;
}

// The per-component canonicalization of literal text
// (https://urlpattern.spec.whatwg.org/#canonicalize-a-protocol and the following sections).
std::optional<std::string> canonicalize(PatternComponent component, std::string_view value,
                                        std::string_view protocol, bool special) {
    // Empty literals are common, as "*" alone splits into two of them. They must get through here,
    // before parse_host sees an empty host.
    if (value.empty()) return std::string{};
    switch (component) {
        case PatternComponent::Protocol: {
            std::string out;
            for (const char c : value) {
                const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
                if (!ok) return std::nullopt;
                // Lower case, because parsed URLs store their scheme that way and the matching
                // compares exactly.
                out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
            }
            return out;
        }
        case PatternComponent::Username:
        case PatternComponent::Password:
            return encode(value, EncodeSet::Userinfo);
        case PatternComponent::Hostname:
            return parse_host(value, !special);
        case PatternComponent::Port: {
            std::uint32_t port = 0;
            for (const char c : value) {
                if (c < '0' || c > '9') return std::nullopt;
                port = port * 10 + static_cast<std::uint32_t>(c - '0');
                // Checking after each digit keeps the sum far below the 32-bit limit, however many
                // digits there are.
                if (port > 65535) return std::nullopt;
            }
            // protocol is empty when the pattern's scheme contains a wildcard. There is no default
            // port then, and the number is kept.
            if (default_port(protocol) == port) return std::string{};
            // Going through the number removes leading zeros, so "08080" and "8080" are the same
            // literal.
            return std::to_string(port);
        }
        case PatternComponent::Pathname:
            if (special) return detail::canonicalize_pattern_pathname(value);
            // For schemes that are not special the text gets the set that the URL parser uses on
            // opaque paths. Dot segments are not resolved here.
            return encode(value, EncodeSet::C0Control);
        case PatternComponent::Search:
            return encode(value, EncodeSet::Query);
        case PatternComponent::Hash:
            return encode(value, EncodeSet::Fragment);
    }
    return std::nullopt;
}

std::string component_of(const Url& url, PatternComponent component) {
    switch (component) {
        case PatternComponent::Protocol:
            return url.scheme();
        case PatternComponent::Username:
            return url.username();
        case PatternComponent::Password:
            return url.password();
        case PatternComponent::Hostname:
            return url.hostname();
        case PatternComponent::Port:
            return url.port();
        case PatternComponent::Pathname:
            return url.pathname();
        case PatternComponent::Search:
            // Uses query() and not search(), whose result starts with "?", because the pattern's
            // text has no such prefix. A null query counts as empty, and the fragment is treated
            // likewise.
            return url.query().value_or(std::string{});
        case PatternComponent::Hash:
            return url.fragment().value_or(std::string{});
    }
    return {};
}

}  // namespace

std::string_view component_name(PatternComponent component) {
    return kComponentNames[index_of(component)];
}

// Runs in fixed order: tokenize, cut into component strings, refuse leftover "?" modifiers, fill
// in wildcards, then canonicalize the literals with the protocol first. Syntax outside the
// supported subset gives an Unsupported error, and a missing scheme or a bad literal gives an
// Invalid one.
std::variant<UrlPattern, PatternError> UrlPattern::build(std::string_view constructor_string) {
    std::vector<Token> tokens;
    if (auto error = tokenize(constructor_string, tokens)) return *error;

    auto strings = ConstructorStringParser(constructor_string, tokens).run();
    if (!strings[index_of(PatternComponent::Protocol)]) {
        return PatternError{PatternError::Kind::Invalid,
                            "a pattern without a scheme is relative and needs a base URL"};
    }
    for (std::size_t i = 0; i < kPatternComponentCount; ++i) {
        // A "?" that began the search was dropped by the constructor string parser. One still
        // present in a component followed a wildcard or came after the search had begun.
        if (strings[i] && strings[i]->find('?') != std::string::npos) {
            return PatternError{PatternError::Kind::Unsupported,
                                "modifiers (\"?\") are not supported (in the " +
                                    std::string(kComponentNames[i]) + ")"};
        }
    }
    // https://urlpattern.spec.whatwg.org/#url-pattern-create: absent components match anything.
    for (auto& s : strings) {
        // Must follow the protocol check above, which depends on seeing an absent protocol.
        if (!s) s = "*";
    }

    UrlPattern pattern;
    const auto split = [](std::string_view s) {
        // Starts with one empty literal, so even an empty string yields one element, as
        // match_literals requires. "a*b" gives {"a", "b"} and "*" gives {"", ""}.
        std::vector<std::string> literals(1);
        for (const char c : s) {
            if (c == '*') {
                literals.emplace_back();
            } else {
                literals.back().push_back(c);
            }
        }
        return literals;
    };

    // The protocol first: the others are canonicalized according to it.
    auto& protocol = pattern.m_components[index_of(PatternComponent::Protocol)];
    for (const auto& literal : split(*strings[index_of(PatternComponent::Protocol)])) {
        auto c = canonicalize(PatternComponent::Protocol, literal, {}, false);
        if (!c) {
            return PatternError{PatternError::Kind::Invalid,
                                "invalid scheme in the pattern: \"" + literal + "\""};
        }
        protocol.literals.push_back(std::move(*c));
    }
    // True if the protocol pattern can match at least one special scheme, which is then applied to
    // the hostname and pathname literals as a whole.
    bool special = false;
    for (const auto scheme : kSpecialSchemeNames)
        special = special || match_literals(protocol.literals, scheme);
    // Left empty when the protocol contains a wildcard, since no single default port applies.
    const std::string literal_protocol =
        protocol.literals.size() == 1 ? protocol.literals[0] : std::string{};

    // A special scheme's default port written out means the empty port.
    auto& port_string = *strings[index_of(PatternComponent::Port)];
    if (const auto port = default_port(literal_protocol);
        port && port_string == std::to_string(*port)) {
        port_string.clear();
    }

    for (std::size_t i = 1; i < kPatternComponentCount; ++i) {
        const auto component = static_cast<PatternComponent>(i);
        for (const auto& literal : split(*strings[i])) {
            // Literals are canonicalized one at a time, with the text between two wildcards
            // treated as a value of its own. One bad literal rejects the pattern.
            auto c = canonicalize(component, literal, literal_protocol, special);
            if (!c) {
                return PatternError{PatternError::Kind::Invalid,
                                    "invalid " + std::string(kComponentNames[i]) +
                                        " in the pattern: \"" + literal + "\""};
            }
            pattern.m_components[i].literals.push_back(std::move(*c));
        }
    }
    return pattern;
}

// The eight results are combined with "and": the first component that fails ends the call with an
// empty optional, and no partial match is returned.
std::optional<PatternMatch> UrlPattern::exec(const Url& url) const {
    PatternMatch match;
    for (std::size_t i = 0; i < kPatternComponentCount; ++i) {
        std::string input = component_of(url, static_cast<PatternComponent>(i));
        auto groups = match_literals(m_components[i].literals, input);
        if (!groups) return std::nullopt;
        // The input can be moved now because the groups own their text and do not point into it.
        match.components[i] = ComponentMatch{std::move(input), std::move(*groups)};
    }
    return match;
}

std::optional<PatternMatch> UrlPattern::exec(std::string_view input,
                                             std::optional<std::string_view> base) const {
    std::optional<Url> base_url;
    if (base) {
        base_url = parse(*base);
        // A base that can't be parsed is reported as no match, just like an unusable input below,
        // so callers can't tell these cases from a real mismatch.
        if (!base_url) return std::nullopt;
    }
    // base_url is declared outside the if block so that the pointer passed here stays valid during
    // the parse.
    const auto url = parse(input, base_url ? &*base_url : nullptr);
    if (!url) return std::nullopt;
    return exec(*url);
}

// Joins the literals with "*", the reverse of the split in build(). The text is the canonical form
// and may differ from what was written: "HTTPS" comes back as "https", and the port "443" of an
// https pattern as an empty string.
std::string UrlPattern::component_pattern(PatternComponent component) const {
    std::string out;
    const auto& literals = m_components[index_of(component)].literals;
    for (std::size_t i = 0; i < literals.size(); ++i) {
        if (i != 0) out.push_back('*');
        out += literals[i];
    }
    return out;
}

}  // namespace vorda::url
