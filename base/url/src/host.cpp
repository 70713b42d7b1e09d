// The host parser of the WHATWG URL Standard: https://url.spec.whatwg.org/#host-parsing
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encoding.h"
#include "vorda/url/url.h"

namespace vorda::url {

namespace {

using detail::EncodeSet;

// https://url.spec.whatwg.org/#forbidden-host-code-point
bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
        case 0x00:
        case 0x09:
        case 0x0A:
        case 0x0D:
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// https://url.spec.whatwg.org/#forbidden-domain-code-point
bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_ascii_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

std::vector<std::string_view> split_on_dots(std::string_view input) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(input.substr(start));
            return parts;
        }
        parts.push_back(input.substr(start, dot - start));
        start = dot + 1;
    }
}

// https://url.spec.whatwg.org/#ipv4-number-parser. Values beyond 2^32 saturate: every caller
// rejects them anyway, and saturating keeps arbitrarily long digit runs from overflowing.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    // 1. If input is the empty string, return failure.
    if (input.empty()) return std::nullopt;
    // 2-4. Pick the radix from a "0x" or "0" prefix.
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // 5. If input is the empty string, return 0.
    if (input.empty()) return 0;
    // 6-7. Every code point must be a digit of the radix.
    std::uint64_t value = 0;
    constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
    for (const char ch : input) {
        const auto c = static_cast<unsigned char>(ch);
        unsigned digit;
        if (radix == 16 && detail::is_ascii_hex(c)) {
            digit = static_cast<unsigned>(detail::hex_value(c));
        } else if (radix == 10 && is_ascii_digit(c)) {
            digit = c - '0';
        } else if (radix == 8 && c >= '0' && c <= '7') {
            digit = c - '0';
        } else {
            return std::nullopt;
        }
        value = value * radix + digit;
        if (value > kCap) value = kCap;
    }
    return value;
}

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input) {
    // 1-2. Split on ".", dropping one trailing empty part.
    auto parts = split_on_dots(input);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    // 3-4. The last part is all digits, or parses as an IPv4 number.
    const std::string_view last = parts.back();
    if (!last.empty()) {
        bool all_digits = true;
        for (const char c : last)
            all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(c));
        if (all_digits) return true;
    }
    return parse_ipv4_number(last).has_value();
}

// https://url.spec.whatwg.org/#concept-ipv4-parser
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    // 1-3. Split on "." and drop one trailing empty part.
    auto parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    // 4. More than four parts is a failure.
    if (parts.size() > 4) return std::nullopt;
    // 5-6. Parse every part.
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        const auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    // 8. Any part but the last above 255 is a failure.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // 9. The last part must fit the bytes the others leave.
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    // 10-13. Combine.
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        ipv4 += numbers[i] << (8 * (3 - i));
    }
    return static_cast<std::uint32_t>(ipv4);
}

// https://url.spec.whatwg.org/#concept-ipv4-serializer
std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((address >> (8 * i)) & 0xFF);
        if (i != 0) out.push_back('.');
    }
    return out;
}

// https://url.spec.whatwg.org/#concept-ipv6-parser (step numbers in comments).
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    const auto at = [&](std::size_t i) -> int {
        return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
    };

    // 5. A leading "::".
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') return std::nullopt;
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    // 6. Main loop.
    while (at(pointer) != -1) {
        if (piece_index == 8) return std::nullopt;
        if (at(pointer) == ':') {
            if (compress) return std::nullopt;
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && at(pointer) != -1 &&
               detail::is_ascii_hex(static_cast<unsigned char>(at(pointer)))) {
            value = value * 0x10 + static_cast<unsigned>(
                                       detail::hex_value(static_cast<unsigned char>(at(pointer))));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            // 6.5. An embedded IPv4 address.
            if (length == 0) return std::nullopt;
            pointer -= length;
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(pointer) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return std::nullopt;
                    }
                }
                if (at(pointer) < '0' || at(pointer) > '9') return std::nullopt;
                while (at(pointer) >= '0' && at(pointer) <= '9') {
                    const int number = at(pointer) - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return std::nullopt;
                    ++pointer;
                }
                address[piece_index] =
                    static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        } else if (at(pointer) == ':') {
            // 6.6.
            ++pointer;
            if (at(pointer) == -1) return std::nullopt;
        } else if (at(pointer) != -1) {
            // 6.7.
            return std::nullopt;
        }
        // 6.8-6.9.
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // 7. Move the pieces after the compression to the end.
    if (compress) {
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        // 8.
        return std::nullopt;
    }
    return address;
}

// https://url.spec.whatwg.org/#concept-ipv6-serializer
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // 2. Find the first longest run of two or more zero pieces.
    std::optional<std::size_t> compress;
    std::size_t best_len = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_len) {
            best_len = j - i;
            compress = i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        char buf[4];
        int n = 0;
        std::uint16_t v = address[i];
        do {
            buf[n++] = kHex[v & 0xF];
            v = static_cast<std::uint16_t>(v >> 4);
        } while (v != 0);
        while (n > 0) out.push_back(buf[--n]);
        if (i != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

// https://url.spec.whatwg.org/#concept-opaque-host-parser
std::optional<std::string> parse_opaque_host(std::string_view input) {
    // 1. A forbidden host code point is a failure (the "%" check of step 2 is a validation
    // error only).
    for (const char c : input) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
    // 4. Percent-encode with the C0 control percent-encode set.
    std::string out;
    out.reserve(input.size());
    for (const char c : input) {
        detail::append_encoded(out, static_cast<unsigned char>(c), EncodeSet::C0Control);
    }
    return out;
}

const UIDNA* uts46() {
    // The UTS #46 options of https://url.spec.whatwg.org/#concept-domain-to-ascii with beStrict
    // false: CheckHyphens off, CheckBidi on, CheckJoiners on, UseSTD3ASCIIRules off,
    // Transitional_Processing off, VerifyDnsLength off (the last two are ICU's defaults for
    // the flags not given). A UIDNA is immutable after opening and safe to share.
    static const UIDNA* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna =
            uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                            &status);
        return U_SUCCESS(status) ? idna : nullptr;
    }();
    return instance;
}

}  // namespace

// https://url.spec.whatwg.org/#concept-domain-to-ascii
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    // An ASCII domain is only lower-cased: the web-platform-tests data expects ASCII labels
    // that are not valid IDNA (for example "xn--a" or "xn--") to be kept as written, which is
    // what UTS #46 ToASCII does from Unicode 16 on and what browsers do.
    bool ascii = true;
    for (const char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        std::string out(domain);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (out.empty()) return std::nullopt;
        return out;
    }

    const UIDNA* idna = uts46();
    if (idna == nullptr) return std::nullopt;

    // 1. Run UTS #46 ToASCII on UTF-16 (the input is valid UTF-8 here).
    std::u16string src;
    src.reserve(domain.size());
    for (std::size_t pos = 0; pos < domain.size();) {
        const char32_t cp = detail::utf8_next(domain, pos);
        if (cp >= 0x10000) {
            src.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            src.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            src.push_back(static_cast<char16_t>(cp));
        }
    }
    if (src.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;
    std::u16string dest(src.size() * 4 + 64, u'\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uidna_nameToASCII(
        idna, reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()),
        reinterpret_cast<UChar*>(dest.data()), static_cast<int32_t>(dest.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        dest.assign(static_cast<std::size_t>(length), u'\0');
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        length = uidna_nameToASCII(idna, reinterpret_cast<const UChar*>(src.data()),
                                   static_cast<int32_t>(src.size()),
                                   reinterpret_cast<UChar*>(dest.data()),
                                   static_cast<int32_t>(dest.size()), &info, &status);
    }
    if (U_FAILURE(status)) return std::nullopt;
    // 2. Errors that the options turn off (CheckHyphens, VerifyDnsLength) are not failures;
    // ICU reports them regardless.
    constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~kIgnored) != 0) return std::nullopt;
    std::string out;
    out.reserve(static_cast<std::size_t>(length));
    for (int32_t i = 0; i < length; ++i) {
        if (dest[static_cast<std::size_t>(i)] >= 0x80) return std::nullopt;
        out.push_back(static_cast<char>(dest[static_cast<std::size_t>(i)]));
    }
    // 3. An empty result is a failure.
    if (out.empty()) return std::nullopt;
    return out;
}

// https://url.spec.whatwg.org/#concept-host-parser
std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
    // 1. An IPv6 address in brackets.
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::nullopt;
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return serialize_ipv6(*address);
    }
    // 2. Non-special schemes keep an opaque host.
    if (is_opaque) return parse_opaque_host(input);
    // 3-4. Percent-decode, then UTF-8 decode without BOM (with replacement).
    const std::string domain = detail::utf8_sanitize(detail::percent_decode(input));
    // 5. Domain to ASCII.
    auto ascii_domain = domain_to_ascii(domain);
    if (!ascii_domain) return std::nullopt;
    // 6. A forbidden domain code point is a failure.
    for (const char c : *ascii_domain) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
    // 7. A domain ending in a number is an IPv4 address.
    if (ends_in_a_number(*ascii_domain)) {
        const auto ipv4 = parse_ipv4(*ascii_domain);
        if (!ipv4) return std::nullopt;
        return serialize_ipv4(*ipv4);
    }
    // 8.
    return ascii_domain;
}

}  // namespace vorda::url
