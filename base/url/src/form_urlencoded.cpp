// https://url.spec.whatwg.org/#concept-urlencoded-parser
#include "vorda/url/form_urlencoded.h"

#include "encoding.h"

namespace vorda::url {

namespace {

std::string decode_component(std::string_view bytes) {
    // 3.4. Replace "+" with space, then percent-decode and UTF-8 decode without BOM.
    std::string plus_replaced(bytes);
    // This has to come before percent-decoding, or an escaped plus would turn into a space too:
    // "a+b%2Bc" gives "a b+c".
    for (char& c : plus_replaced) {
        if (c == '+') c = ' ';
    }
    return detail::utf8_sanitize(detail::percent_decode(plus_replaced));
}

}  // namespace

FormPairs parse_form_urlencoded(std::string_view input) {
    FormPairs output;
    // 1. Split on "&".
    std::size_t start = 0;
    // An `end` at the input's size puts `start` one past it, which ends the loop.
    while (start <= input.size()) {
        std::size_t end = input.find('&', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view sequence = input.substr(start, end - start);
        // Advanced before the `continue` below, which would otherwise repeat the same empty
        // sequence forever.
        start = end + 1;
        // 3.1. Empty sequences are skipped.
        if (sequence.empty()) continue;
        // 3.2-3.3. Split on the first "=".
        const std::size_t eq = sequence.find('=');
        // Splitting precedes decoding, so "%26" and "%3D" stay data. "a=b=c" gives "a" and "b=c";
        // "a" alone gets an empty value.
        const std::string_view name =
            eq == std::string_view::npos ? sequence : sequence.substr(0, eq);
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : sequence.substr(eq + 1);
        output.emplace_back(decode_component(name), decode_component(value));
    }
    return output;
}

}  // namespace vorda::url
