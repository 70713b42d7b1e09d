// Fuzzes the unread count read from a page's title (any text a page sets).
//
// Checked against a second reading done another way: a count comes exactly from a title that
// is '(' then 1 to 18 ASCII digits then ')' at the end or before a space, and it is the value of
// those digits; whatever follows the space does not change it; a count is never negative.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/unread_badge_rules.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view title) {
    std::fprintf(stderr, "%s\n  title: %.*s\n", what, static_cast<int>(title.size()), title.data());
    std::abort();
}

std::optional<int64_t> expected_count(std::string_view title) {
    if (title.size() < 3 || title[0] != '(') return std::nullopt;
    const size_t close = title.find(')');
    if (close == std::string_view::npos || close < 2 || close > 19) return std::nullopt;
    const std::string_view digits = title.substr(1, close - 1);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    if (close + 1 < title.size() && title[close + 1] != ' ') return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) fail("18 digits do not fit", title);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view title(reinterpret_cast<const char*>(data), size);
    const auto count = vorda::shell::unread_count_from_title(title);
    if (count != expected_count(title)) fail("the count differs from the title's digits", title);
    if (count && *count < 0) fail("a negative count", title);
    if (count) {
        const size_t close = title.find(')');
        const std::string longer = std::string(title.substr(0, close + 1)) + " and more (9) text";
        if (vorda::shell::unread_count_from_title(longer) != count) fail("text after the count changes it", title);
    }
    return 0;
}
