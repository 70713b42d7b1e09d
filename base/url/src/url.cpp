// The basic URL parser and the URL serializer of the WHATWG URL Standard.
// https://url.spec.whatwg.org/#url-parsing
#include "vorda/url/url.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "encoding.h"
#include "url_internal.h"

namespace vorda::url {

using detail::EncodeSet;

namespace {

// The port is empty for "file", which has no default port. An empty result from default_port
// therefore can't tell "file" from an unlisted scheme; is_special_scheme answers that question.
struct SpecialScheme {
    std::string_view name;
    std::optional<std::uint16_t> port;
};

// https://url.spec.whatwg.org/#special-scheme
constexpr SpecialScheme kSpecialSchemes[] = {
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

// Takes an int so that the parser can pass what at() returns: the end marker -1 and bytes from
// 0x80 up fall outside both ranges and give false.
bool is_ascii_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(int c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_alphanumeric(int c) {
    return is_ascii_alpha(c) || is_ascii_digit(c);
}
// Changes ASCII letters whatever the locale and leaves other bytes alone, so UTF-8 sequences pass
// through unchanged.
char to_ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Besides settling unequal lengths early, this keeps b[i] in range in the loop below.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_ascii_lower(a[i]) != to_ascii_lower(b[i])) return false;
    }
    return true;
}

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view s) {
    // Accepts both spellings, "C:" and "C|". The path state rewrites the second into the first
    // when it stores the segment.
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || s[1] == '|');
}
// Accepts "C:" but not "C|". It is applied to segments already stored in a path, where the leading
// drive letter of a parsed file URL has its colon form.
bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}
// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view s) {
    // "C:" and "C:/x" qualify but "C:x" does not: after the two characters the text must end or go
    // on with a path, query or fragment delimiter.
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot_segment(std::string_view s) {
    // A dot may also be spelled "%2e" or "%2E", hence the comparison that ignores case.
    return s == "." || equals_ignoring_ascii_case(s, "%2e");
}
// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
           equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

// Removes leading and trailing C0 control or space, and every ASCII tab or newline
// (basic URL parser steps 1.2 and 3).
std::string preprocess(std::string_view input) {
    // The trimming loops compare bytes as unsigned char, because where char is signed a UTF-8 byte
    // from 0x80 up would be negative and be trimmed as if it were a control character. As an
    // example, " a\tb c\n" becomes "ab c": the inner space stays, the inner tab goes.
    std::size_t begin = 0;
    std::size_t end = input.size();
    while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        const char c = input[i];
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    }
    return out;
}

}  // namespace

// Compares exactly, so the scheme must already be in lower case, as the scheme state of the parser
// leaves it.
bool is_special_scheme(std::string_view scheme) {
    for (const auto& s : kSpecialSchemes) {
        if (s.name == scheme) return true;
    }
    return false;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    for (const auto& s : kSpecialSchemes) {
        // Returns the table's port as it is, so "file" yields an empty optional here just as an
        // unlisted scheme does below.
        if (s.name == scheme) return s.port;
    }
    return std::nullopt;
}

bool Url::is_special() const {
    return is_special_scheme(m_scheme);
}

// A null host and an empty host both give an empty string here; href() is where the two differ.
std::string Url::host() const {
    if (!m_host) return {};
    if (!m_port) return *m_host;
    return *m_host + ":" + std::to_string(*m_port);
}

std::string Url::port() const {
    return m_port ? std::to_string(*m_port) : std::string{};
}

// https://url.spec.whatwg.org/#url-path-serializer
std::string Url::pathname() const {
    // An opaque path is kept as one string in the first element and written without a slash. A
    // list path gets a slash before each segment: {"a", "b"} gives "/a/b", {""} gives "/" and an
    // empty list gives "".
    if (m_has_opaque_path) return m_path.empty() ? std::string{} : m_path.front();
    std::string out;
    for (const auto& segment : m_path) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

std::string Url::search() const {
    // A null query and an empty one look the same here. href() still tells them apart by writing a
    // lone "?" for the empty one.
    if (!m_query || m_query->empty()) return {};
    return "?" + *m_query;
}

std::string Url::hash() const {
    if (!m_fragment || m_fragment->empty()) return {};
    return "#" + *m_fragment;
}

// https://url.spec.whatwg.org/#concept-url-serializer
std::string Url::href(bool exclude_fragment) const {
    // 1.
    std::string out = m_scheme + ":";
    // 2. The authority.
    if (m_host) {
        out += "//";
        // With a password and no username the result is ":pw@", with a username alone it is
        // "user@", and with neither the "@" is left out.
        if (!m_username.empty() || !m_password.empty()) {
            out += m_username;
            if (!m_password.empty()) {
                out.push_back(':');
                out += m_password;
            }
            out.push_back('@');
        }
        out += *m_host;
        if (m_port) {
            out.push_back(':');
            out += std::to_string(*m_port);
        }
    }
    // 3. "/." keeps a path starting with an empty segment from reading as an authority.
    if (!m_host && !m_has_opaque_path && m_path.size() > 1 && m_path.front().empty()) out += "/.";
    // 4-6.
    out += pathname();
    if (m_query) {
        out.push_back('?');
        out += *m_query;
    }
    if (!exclude_fragment && m_fragment) {
        out.push_back('#');
        out += *m_fragment;
    }
    return out;
}

// https://url.spec.whatwg.org/#concept-url-origin and
// https://html.spec.whatwg.org/multipage/browsers.html#ascii-serialisation-of-an-origin
std::string Url::origin() const {
    if (m_scheme == "blob") {
        // The origin of a blob: URL is that of the URL in its path, for http(s) only.
        const auto inner = parse(pathname());
        if (inner && (inner->m_scheme == "http" || inner->m_scheme == "https"))
            return inner->origin();
        return "null";
    }
    // "file" is special but missing from this list, so file URLs fall through to "null" together
    // with the non-special schemes.
    if (m_scheme == "ftp" || m_scheme == "http" || m_scheme == "https" || m_scheme == "ws" ||
        m_scheme == "wss") {
        std::string out = m_scheme + "://" + m_host.value_or(std::string{});
        if (m_port) {
            out.push_back(':');
            out += std::to_string(*m_port);
        }
        return out;
    }
    return "null";
}

// The state machine of https://url.spec.whatwg.org/#concept-basic-url-parser, without state
// override (the setters are not offered). Works on UTF-8 bytes: every code point the
// algorithm tests for is ASCII, and non-ASCII code points are in every percent-encode set, so
// encoding their bytes one by one equals UTF-8 percent-encoding the code point.
class Parser {
public:
    // Each state handles one byte per step. It may collect the byte in m_buffer, write to m_url,
    // or pick the next state. A state that has to leave the current byte to its successor steps
    // m_pointer back by one, which cancels the increment of the loop in run(). The end of input is
    // handled as a byte of its own, so that the last scheme, host, port or path segment gets
    // finished by the same code as one followed by a delimiter.
    enum class State {
        SchemeStart,
        Scheme,
        NoScheme,
        SpecialRelativeOrAuthority,
        PathOrAuthority,
        Relative,
        RelativeSlash,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        Authority,
        Host,
        Port,
        File,
        FileSlash,
        FileHost,
        PathStart,
        Path,
        OpaquePath,
        Query,
        Fragment,
    };

    // Keeps the base as a plain pointer, so the base must outlive run(). The input is taken as
    // ready for use: parse() sanitizes and trims it beforehand.
    Parser(std::string input, const Url* base) : m_input(std::move(input)), m_base(base) {}

    // Gives an empty optional when the input is not a valid URL. A parser is good for one run: the
    // result is moved out of m_url, and the flags and the buffer are not reset at the start.
    std::optional<Url> run(State start = State::SchemeStart);

    static std::string canonicalize_pattern_pathname(std::string_view value);

private:
    // Bytes are read as 0 to 255, so -1 can't be confused with one of them, a zero byte in the
    // input included.
    static constexpr int kEof = -1;

    // The index is signed because m_pointer may stand at -1 for a moment. Positions before the
    // start and past the end both read as kEof.
    int at(std::ptrdiff_t i) const {
        return (i >= 0 && static_cast<std::size_t>(i) < m_input.size())
                   ? static_cast<unsigned char>(m_input[static_cast<std::size_t>(i)])
                   : kEof;
    }
    // The code points after the current one.
    std::string_view remaining() const {
        // On the last byte this equals the size and gives an empty view. At the end of input it is
        // one more than the size, where substr would throw, hence the check.
        const auto next = static_cast<std::size_t>(m_pointer + 1);
        return next <= m_input.size() ? std::string_view(m_input).substr(next) : std::string_view{};
    }
    bool remaining_starts_with(char c) const {
        const auto r = remaining();
        return !r.empty() && r.front() == c;
    }
    std::string_view from_pointer() const {
        // Unlike remaining(), this includes the current byte, which the drive letter tests need as
        // their first character.
        return static_cast<std::size_t>(m_pointer) <= m_input.size()
                   ? std::string_view(m_input).substr(static_cast<std::size_t>(m_pointer))
                   : std::string_view{};
    }

    // The one place where the scheme is assigned, so that m_special stays in step with it. States
    // that treat "\\" as a slash or choose a query encode set rely on that.
    void set_scheme(std::string scheme) {
        m_url.m_scheme = std::move(scheme);
        m_special = is_special_scheme(m_url.m_scheme);
    }

    // https://url.spec.whatwg.org/#shorten-a-urls-path
    void shorten_path() {
        if (m_url.m_scheme == "file" && m_url.m_path.size() == 1 &&
            is_normalized_windows_drive_letter(m_url.m_path.front())) {
            return;
        }
        if (!m_url.m_path.empty()) m_url.m_path.pop_back();
    }

    std::string m_input;
    // Null when there is no base. Not owned.
    const Url* m_base;
    Url m_url;
    // Signed, because states step back below zero: the scheme state sets -1 to restart, and a step
    // back on the first byte does the same.
    std::ptrdiff_t m_pointer = 0;
    // Holds the unfinished scheme, authority, host, port or path segment. A state hands it on
    // empty, with one exception: the file host state leaves a drive letter in it for the path
    // state.
    std::string m_buffer;
    bool m_at_sign_seen = false;
    // Set between "[" and "]" in the host, so that the colons of an IPv6 address such as "[::1]"
    // do not start the port.
    bool m_inside_brackets = false;
    // Set at the first ":" of the userinfo. From then on credentials go to the password, later
    // colons included.
    bool m_password_token_seen = false;
    bool m_special = false;
};

std::optional<Url> Parser::run(State start) {
    // Parsing normally begins at SchemeStart; the pattern code starts at PathStart to get path
    // handling alone.
    State state = start;
    // There is no end condition here, since a state may move the pointer after c was read. The
    // check at the bottom of the loop decides.
    for (m_pointer = 0;; ++m_pointer) {
        const int c = at(m_pointer);
        switch (state) {
            // https://url.spec.whatwg.org/#scheme-start-state
            case State::SchemeStart:
                if (is_ascii_alpha(c)) {
                    m_buffer.push_back(to_ascii_lower(static_cast<char>(c)));
                    state = State::Scheme;
                } else {
                    state = State::NoScheme;
                    // The no-scheme state must see this same byte again.
                    --m_pointer;
                }
                break;

            // https://url.spec.whatwg.org/#scheme-state
            case State::Scheme:
                if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
                    // Schemes are stored in lower case, which the exact comparisons against "file"
                    // and the scheme table depend on.
                    m_buffer.push_back(to_ascii_lower(static_cast<char>(c)));
                } else if (c == ':') {
                    // 2.2-2.3 concern state override only.
                    set_scheme(std::move(m_buffer));
                    // A moved-from string has an unspecified value, so it has to be emptied before
                    // the next state appends to it.
                    m_buffer.clear();
                    // Must come before the special cases below: "file" is special too, but has
                    // states of its own for slashes, drive letters and hosts.
                    if (m_url.m_scheme == "file") {
                        // 2.6.
                        state = State::File;
                    } else if (m_special && m_base && m_base->m_scheme == m_url.m_scheme) {
                        // 2.7.
                        state = State::SpecialRelativeOrAuthority;
                    } else if (m_special) {
                        // 2.8.
                        state = State::SpecialAuthoritySlashes;
                    } else if (remaining_starts_with('/')) {
                        // 2.9.
                        state = State::PathOrAuthority;
                        // Steps over the slash just seen. After the loop's increment the next
                        // state looks at what follows it.
                        ++m_pointer;
                    } else {
                        // 2.10.
                        m_url.m_has_opaque_path = true;
                        // The opaque path state appends to m_path.front(), so the single element
                        // has to exist before it starts, even for an input like "a:".
                        m_url.m_path.assign(1, std::string{});
                        state = State::OpaquePath;
                    }
                } else {
                    // 3. Start over in the no-scheme state.
                    m_buffer.clear();
                    // What looked like a scheme was something else, as in the relative reference
                    // "a/b", where the slash ends the attempt. The collected letters are thrown
                    // away and read again.
                    state = State::NoScheme;
                    // The loop's increment turns this into 0, the first byte.
                    m_pointer = -1;
                }
                break;

            // https://url.spec.whatwg.org/#no-scheme-state
            case State::NoScheme:
                // Without a base a relative reference has nothing to resolve against. A base with
                // an opaque path, such as "mailto:x", has no segments to resolve against either
                // and accepts just a fragment.
                if (!m_base || (m_base->m_has_opaque_path && c != '#')) {
                    return std::nullopt;
                } else if (m_base->m_has_opaque_path && c == '#') {
                    set_scheme(m_base->m_scheme);
                    m_url.m_has_opaque_path = true;
                    m_url.m_path = m_base->m_path;
                    m_url.m_query = m_base->m_query;
                    // The fragment state dereferences the optional, so it must hold a string
                    // first. The same goes for m_query wherever the query state is entered.
                    m_url.m_fragment = std::string{};
                    state = State::Fragment;
                } else if (m_base->m_scheme != "file") {
                    // The base's scheme is copied by the relative state; a file base takes the
                    // file state instead, for its drive letter rules.
                    state = State::Relative;
                    --m_pointer;
                } else {
                    state = State::File;
                    --m_pointer;
                }
                break;

            // https://url.spec.whatwg.org/#special-relative-or-authority-state
            case State::SpecialRelativeOrAuthority:
                if (c == '/' && remaining_starts_with('/')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++m_pointer;
                } else {
                    state = State::Relative;
                    --m_pointer;
                }
                break;

            // https://url.spec.whatwg.org/#path-or-authority-state
            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --m_pointer;
                }
                break;

            // https://url.spec.whatwg.org/#relative-state
            case State::Relative:
                // 1-2.
                set_scheme(m_base->m_scheme);
                if (c == '/' || (m_special && c == '\\')) {
                    // 3-4.
                    state = State::RelativeSlash;
                } else {
                    // 5.
                    m_url.m_username = m_base->m_username;
                    m_url.m_password = m_base->m_password;
                    m_url.m_host = m_base->m_host;
                    m_url.m_port = m_base->m_port;
                    m_url.m_path = m_base->m_path;
                    m_url.m_query = m_base->m_query;
                    if (c == '?') {
                        m_url.m_query = std::string{};
                        state = State::Query;
                    } else if (c == '#') {
                        m_url.m_fragment = std::string{};
                        state = State::Fragment;
                    } else if (c != kEof) {
                        m_url.m_query.reset();
                        // Drops the base's last segment before the new one is read: {"a", "b"} and
                        // the reference "c" give {"a", "c"}. A base path ending in a slash has an
                        // empty last segment, so nothing visible is lost there.
                        shorten_path();
                        state = State::Path;
                        --m_pointer;
                    }
                }
                break;

            // https://url.spec.whatwg.org/#relative-slash-state
            case State::RelativeSlash:
                // Two slashes, as in "//host/p", bring a new authority and keep just the scheme of
                // the base.
                if (m_special && (c == '/' || c == '\\')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = State::Authority;
                } else {
                    m_url.m_username = m_base->m_username;
                    m_url.m_password = m_base->m_password;
                    m_url.m_host = m_base->m_host;
                    m_url.m_port = m_base->m_port;
                    state = State::Path;
                    --m_pointer;
                }
                break;

            // https://url.spec.whatwg.org/#special-authority-slashes-state
            case State::SpecialAuthoritySlashes:
                if (c == '/' && remaining_starts_with('/')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++m_pointer;
                } else {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    --m_pointer;
                }
                break;

            // https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --m_pointer;
                }
                break;

            // https://url.spec.whatwg.org/#authority-state
            case State::Authority:
                if (c == '@') {
                    // 1. Credentials: everything up to the last "@" is userinfo.
                    // Prepending "%40" to the buffer, as the standard says, equals appending it
                    // to the credential being collected: none of its code points is ":" or
                    // needs encoding.
                    if (m_at_sign_seen)
                        (m_password_token_seen ? m_url.m_password : m_url.m_username) += "%40";
                    // For "a@b@c" the first "@" stores the username "a". The second one appends
                    // "%40" and then "b", giving "a%40b", and leaves "c" as the host.
                    m_at_sign_seen = true;
                    for (const char ch : m_buffer) {
                        // The first colon separates the two parts and is dropped. In "u:p:q@h" the
                        // second colon belongs to the password and goes through the encoder.
                        if (ch == ':' && !m_password_token_seen) {
                            m_password_token_seen = true;
                            continue;
                        }
                        detail::append_encoded(
                            m_password_token_seen ? m_url.m_password : m_url.m_username,
                            static_cast<unsigned char>(ch), EncodeSet::Userinfo);
                    }
                    m_buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (m_special && c == '\\')) {
                    // 2. Hand what follows the credentials to the host state.
                    if (m_at_sign_seen && m_buffer.empty()) return std::nullopt;
                    m_pointer -= static_cast<std::ptrdiff_t>(m_buffer.size()) + 1;
                    m_buffer.clear();
                    state = State::Host;
                } else {
                    // Stored unencoded, because it is not yet known whether this is userinfo or
                    // host, and because the step back above counts these bytes.
                    m_buffer.push_back(static_cast<char>(c));
                }
                break;

            // https://url.spec.whatwg.org/#host-state
            case State::Host:
                if (c == ':' && !m_inside_brackets) {
                    // 2.
                    if (m_buffer.empty()) return std::nullopt;
                    // The host is parsed whole once its end is known. The flag is true for schemes
                    // that are not special.
                    auto host = parse_host(m_buffer, !m_special);
                    if (!host) return std::nullopt;
                    m_url.m_host = std::move(*host);
                    m_buffer.clear();
                    state = State::Port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (m_special && c == '\\')) {
                    // 3.
                    --m_pointer;
                    if (m_special && m_buffer.empty()) return std::nullopt;
                    auto host = parse_host(m_buffer, !m_special);
                    if (!host) return std::nullopt;
                    m_url.m_host = std::move(*host);
                    m_buffer.clear();
                    state = State::PathStart;
                } else {
                    // 4.
                    if (c == '[') m_inside_brackets = true;
                    if (c == ']') m_inside_brackets = false;
                    m_buffer.push_back(static_cast<char>(c));
                }
                break;

            // https://url.spec.whatwg.org/#port-state
            case State::Port:
                if (is_ascii_digit(c)) {
                    m_buffer.push_back(static_cast<char>(c));
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (m_special && c == '\\')) {
                    if (!m_buffer.empty()) {
                        // 2.1.1-2.1.3. Leading zeros are allowed; the value must fit 16 bits.
                        std::uint32_t port = 0;
                        for (const char d : m_buffer) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            // Checked after each digit, so port is at most 65535 before the next
                            // multiplication. The largest value reached is 655359, and a long run
                            // of digits can't overflow 32 bits.
                            if (port > 65535) return std::nullopt;
                        }
                        // An empty optional compares unequal to a number, so a scheme without a
                        // default port keeps its port as written.
                        if (default_port(m_url.m_scheme) == port) {
                            m_url.m_port.reset();
                        } else {
                            m_url.m_port = static_cast<std::uint16_t>(port);
                        }
                        m_buffer.clear();
                    }
                    state = State::PathStart;
                    --m_pointer;
                } else {
                    return std::nullopt;
                }
                break;

            // https://url.spec.whatwg.org/#file-state
            case State::File:
                // Needed although the scheme state has already set it: a reference without a
                // scheme comes here straight from the no-scheme state when its base is a file URL.
                set_scheme("file");
                // Empty but not null, which makes href() write the "//" of a file URL.
                m_url.m_host = std::string{};
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else if (m_base && m_base->m_scheme == "file") {
                    m_url.m_host = m_base->m_host;
                    m_url.m_path = m_base->m_path;
                    m_url.m_query = m_base->m_query;
                    if (c == '?') {
                        m_url.m_query = std::string{};
                        state = State::Query;
                    } else if (c == '#') {
                        m_url.m_fragment = std::string{};
                        state = State::Fragment;
                    } else if (c != kEof) {
                        m_url.m_query.reset();
                        // A reference such as "C|/x" names its own drive, so the whole base path
                        // is cleared. Otherwise the base's last segment is dropped, as for other
                        // relative references.
                        if (!starts_with_windows_drive_letter(from_pointer())) {
                            shorten_path();
                        } else {
                            m_url.m_path.clear();
                        }
                        state = State::Path;
                        --m_pointer;
                    }
                } else {
                    state = State::Path;
                    --m_pointer;
                }
                break;

            // https://url.spec.whatwg.org/#file-slash-state
            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    if (m_base && m_base->m_scheme == "file") {
                        m_url.m_host = m_base->m_host;
                        if (!starts_with_windows_drive_letter(from_pointer()) &&
                            !m_base->m_path.empty() &&
                            is_normalized_windows_drive_letter(m_base->m_path.front())) {
                            m_url.m_path.push_back(m_base->m_path.front());
                        }
                    }
                    state = State::Path;
                    --m_pointer;
                }
                break;

            // https://url.spec.whatwg.org/#file-host-state
            case State::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --m_pointer;
                    if (is_windows_drive_letter(m_buffer)) {
                        // The buffer stays and becomes the first path segment.
                        state = State::Path;
                    } else if (m_buffer.empty()) {
                        m_url.m_host = std::string{};
                        state = State::PathStart;
                    } else {
                        auto host = parse_host(m_buffer, !m_special);
                        if (!host) return std::nullopt;
                        if (*host == "localhost") host->clear();
                        m_url.m_host = std::move(*host);
                        m_buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    m_buffer.push_back(static_cast<char>(c));
                }
                break;

            // https://url.spec.whatwg.org/#path-start-state
            case State::PathStart:
                if (m_special) {
                    state = State::Path;
                    if (c != '/' && c != '\\') --m_pointer;
                } else if (c == '?') {
                    m_url.m_query = std::string{};
                    state = State::Query;
                } else if (c == '#') {
                    m_url.m_fragment = std::string{};
                    state = State::Fragment;
                } else if (c != kEof) {
                    state = State::Path;
                    // A leading slash is consumed here, since pathname() writes one before each
                    // segment. Other bytes are given back to the path state.
                    if (c != '/') --m_pointer;
                }
                break;

            // https://url.spec.whatwg.org/#path-state
            case State::Path:
                if (c == kEof || c == '/' || (m_special && c == '\\') || c == '?' || c == '#') {
                    const bool slash = c == '/' || (m_special && c == '\\');
                    if (is_double_dot_segment(m_buffer)) {
                        // 1.2.
                        shorten_path();
                        // Without a following slash an empty segment is added to keep the trailing
                        // slash: "/a/b/.." becomes {"a", ""}, that is "/a/". With a slash, the
                        // text after it supplies the next segment.
                        if (!slash) m_url.m_path.emplace_back();
                    } else if (is_single_dot_segment(m_buffer) && !slash) {
                        // 1.3.
                        m_url.m_path.emplace_back();
                    } else if (!is_single_dot_segment(m_buffer)) {
                        // 1.4.
                        if (m_url.m_scheme == "file" && m_url.m_path.empty() &&
                            is_windows_drive_letter(m_buffer)) {
                            // Turns "C|" into "C:", but just for the first segment of a file URL.
                            // Elsewhere the text is an ordinary segment.
                            m_buffer[1] = ':';
                        }
                        m_url.m_path.push_back(std::move(m_buffer));
                    }
                    // Needed after the move above and also for dot segments, whose text must not
                    // leak into the next segment.
                    m_buffer.clear();
                    if (c == '?') {
                        m_url.m_query = std::string{};
                        state = State::Query;
                    }
                    if (c == '#') {
                        m_url.m_fragment = std::string{};
                        state = State::Fragment;
                    }
                } else {
                    // 2.3.
                    detail::append_encoded(m_buffer, static_cast<unsigned char>(c),
                                           EncodeSet::Path);
                }
                break;

            // https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
            case State::OpaquePath:
                if (c == '?') {
                    m_url.m_query = std::string{};
                    state = State::Query;
                } else if (c == '#') {
                    m_url.m_fragment = std::string{};
                    state = State::Fragment;
                } else if (c == ' ') {
                    // 3. A space before a query or fragment is encoded so that it survives
                    // serialization round trips.
                    const auto r = remaining();
                    // For "a:b  #c" the first space is followed by another space and stays, and
                    // the second one becomes "%20".
                    if (!r.empty() && (r.front() == '?' || r.front() == '#')) {
                        m_url.m_path.front() += "%20";
                    } else {
                        m_url.m_path.front().push_back(' ');
                    }
                } else if (c != kEof) {
                    // Works on the path itself, not on m_buffer, so an opaque path has no closing
                    // step at the end of input.
                    detail::append_encoded(m_url.m_path.front(), static_cast<unsigned char>(c),
                                           EncodeSet::C0Control);
                }
                break;

            // https://url.spec.whatwg.org/#query-state (the encoding is always UTF-8, so bytes
            // are encoded as they come instead of through a buffer).
            case State::Query:
                if (c == '#') {
                    m_url.m_fragment = std::string{};
                    state = State::Fragment;
                } else if (c != kEof) {
                    // The set depends on the scheme's kind, which is final by the time this state
                    // is reached.
                    detail::append_encoded(*m_url.m_query, static_cast<unsigned char>(c),
                                           m_special ? EncodeSet::SpecialQuery : EncodeSet::Query);
                }
                break;

            // https://url.spec.whatwg.org/#fragment-state
            case State::Fragment:
                if (c != kEof) {
                    // "#" has no special meaning in this state, so later ones stay part of the
                    // fragment.
                    detail::append_encoded(*m_url.m_fragment, static_cast<unsigned char>(c),
                                           EncodeSet::Fragment);
                }
                break;
        }
        // After a state gave back the end marker, the pointer is on the last byte and the loop
        // goes round once more. The second test is for empty input: there the step back leads to
        // -1, which also reads as kEof but is not the end.
        if (at(m_pointer) == kEof && m_pointer >= static_cast<std::ptrdiff_t>(m_input.size()))
            break;
    }
    return std::move(m_url);
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-pathname: the value runs through the path
// start state of a URL with an empty (non-special) scheme; a value without a leading "/" gets
// "/-" in front so that it is read as one segment, and loses it again afterwards.
std::string Parser::canonicalize_pattern_pathname(std::string_view value) {
    if (value.empty()) return {};
    const bool leading_slash = value.front() == '/';
    // The prefix also keeps a leading dot segment from being resolved: "../x" is run as "/-../x",
    // whose first segment "-.." is ordinary text.
    std::string modified = leading_slash ? std::string(value) : "/-" + std::string(value);
    Parser parser(std::move(modified), nullptr);
    // The path start state and the states after it neither read m_base nor fail, which is why a
    // null base will do here.
    const auto url = parser.run(State::PathStart);
    std::string result = url ? url->pathname() : std::string{};
    if (!leading_slash) result.erase(0, std::min<std::size_t>(2, result.size()));
    return result;
}

// Gives the pattern code access to this one function while Parser itself stays local to this
// source file.
std::string detail::canonicalize_pattern_pathname(std::string_view value) {
    return Parser::canonicalize_pattern_pathname(value);
}

// With a null base a relative input fails in the no-scheme state and yields an empty optional. The
// base is read during this call and not kept afterwards.
std::optional<Url> parse(std::string_view input, const Url* base) {
    // Invalid UTF-8 is decoded with replacement first: the parser's input is a string of
    // scalar values.
    Parser parser(preprocess(detail::utf8_sanitize(input)), base);
    return parser.run();
}

}  // namespace vorda::url
