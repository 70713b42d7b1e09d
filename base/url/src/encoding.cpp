/*
 * Converts URL text between percent escapes, raw bytes and UTF-8 code points. Decoding takes two
 * steps in a fixed order: percent_decode yields arbitrary bytes, then utf8_sanitize makes them
 * valid UTF-8, which utf8_next relies on because it validates nothing itself. No state is kept
 * between calls; a position passed by reference carries the progress through a string.
 */
#include "encoding.h"

namespace vorda::url::detail {

bool in_encode_set(unsigned char c, EncodeSet set) {
    // C0 control percent-encode set: C0 controls and everything above U+007E.
    if (c < 0x20 || c > 0x7E) return true;
    // Each case lists its printable characters in full instead of falling through, since Query
    // lacks the "`" that Fragment has.
    switch (set) {
        case EncodeSet::C0Control:
            return false;
        case EncodeSet::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::Query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::SpecialQuery:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
        case EncodeSet::Path:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
                   c == '^' || c == '`' || c == '{' || c == '}';
        case EncodeSet::Userinfo:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
                   c == '`' || c == '{' || c == '}' || c == '/' || c == ':' || c == ';' ||
                   c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
    }
    return false;
}

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        const auto c = static_cast<unsigned char>(input[i]);
        // A "%" without two hex digits after it is kept as it is, so malformed input never fails:
        // "%4" stays "%4", while "%41" gives "A". Output is not scanned again, so "%2541" gives
        // "%41".
        if (c == '%' && i + 2 < input.size() &&
            is_ascii_hex(static_cast<unsigned char>(input[i + 1])) &&
            is_ascii_hex(static_cast<unsigned char>(input[i + 2]))) {
            out.push_back(
                static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                  hex_value(static_cast<unsigned char>(input[i + 2]))));
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

namespace {

// Length of the valid UTF-8 sequence starting at `pos`, or 0 with `bad_len` set to the length of
// the maximal ill-formed subsequence to replace (Unicode's "substitution of maximal subparts",
// which the Encoding Standard's decoder follows).
std::size_t valid_sequence(std::string_view s, std::size_t pos, std::size_t& bad_len) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) return 1;
    std::size_t need = 0;
    // These bounds apply to the second byte only, where some lead bytes allow a narrower range.
    unsigned char lower = 0x80, upper = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        // Below 0xA0 the sequence would be an overlong form of a code point under U+0800; after
        // 0xED, a byte above 0x9F would encode a surrogate.
        if (b0 == 0xE0) lower = 0xA0;
        if (b0 == 0xED) upper = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        // The same for four bytes: the lower bound bars overlong forms, the upper one code points
        // above U+10FFFF.
        if (b0 == 0xF0) lower = 0x90;
        if (b0 == 0xF4) upper = 0x8F;
    } else {
        // Stray continuation bytes, 0xC0, 0xC1 and anything from 0xF5 up cannot start a sequence,
        // so each is replaced alone.
        bad_len = 1;
        return 0;
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        if (pos + i >= s.size()) {
            bad_len = i;
            return 0;
        }
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if (b < lower || b > upper) {
            // The offending byte is not counted, as it may start a sequence of its own: for E2 82
            // 41 the length is 2 and "A" survives. It is at least 1, so the caller's loop always
            // advances.
            bad_len = i;
            return 0;
        }
        lower = 0x80;
        upper = 0xBF;
    }
    return need + 1;
}

}  // namespace

std::string utf8_sanitize(std::string_view input) {
    std::size_t pos = 0;
    std::size_t bad_len = 0;
    // Fast path: most input is valid and is returned as it is.
    while (pos < input.size()) {
        const std::size_t n = valid_sequence(input, pos, bad_len);
        if (n == 0) break;
        pos += n;
    }
    if (pos == input.size()) return std::string(input);
    // The valid prefix is copied once, and the loop resumes at the first bad byte.
    std::string out(input.substr(0, pos));
    while (pos < input.size()) {
        const std::size_t n = valid_sequence(input, pos, bad_len);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            pos += bad_len;
        } else {
            out.append(input.substr(pos, n));
            pos += n;
        }
    }
    return out;
}

// Needs `pos` inside the string. For E2 82 AC, two bytes follow the lead, whose mask 0x0F leaves
// 2, and the result is U+20AC.
char32_t utf8_next(std::string_view s, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
    char32_t cp = b0 & (0x3F >> extra);
    ++pos;
    for (int i = 0; i < extra && pos < s.size(); ++i, ++pos) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[pos]) & 0x3F);
    }
    return cp;
}

// The caller must pass a valid code point, as neither surrogates nor values above U+10FFFF are
// checked for.
void utf8_append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace vorda::url::detail
