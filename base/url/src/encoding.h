// Percent-encoding and UTF-8 helpers shared by the URL parser, the host parser and the
// application/x-www-form-urlencoded parser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorda::url::detail {

// The percent-encode sets of https://url.spec.whatwg.org/#percent-encoded-bytes. Each set
// includes the ones above it; bytes >= 0x80 (the UTF-8 of non-ASCII code points) are in all.
enum class EncodeSet : std::uint8_t {
    C0Control,
    Fragment,
    Query,
    SpecialQuery,
    Path,
    Userinfo,
};

bool in_encode_set(unsigned char c, EncodeSet set);

// Appends byte `c`, percent-encoded when it is in `set`.
inline void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
    if (in_encode_set(c, set)) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    } else {
        out.push_back(static_cast<char>(c));
    }
}

inline bool is_ascii_hex(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// https://url.spec.whatwg.org/#percent-decode (byte sequence in, byte sequence out).
std::string percent_decode(std::string_view input);

// UTF-8 decode with replacement (https://encoding.spec.whatwg.org/#utf-8-decode without BOM
// handling): every maximal ill-formed subsequence becomes U+FFFD. The result is valid UTF-8.
// Returns the input unchanged when it is already valid.
std::string utf8_sanitize(std::string_view input);

// Decodes one code point of valid UTF-8 at `pos`, advancing `pos`.
char32_t utf8_next(std::string_view input, std::size_t& pos);
void utf8_append(std::string& out, char32_t cp);

}  // namespace vorda::url::detail
