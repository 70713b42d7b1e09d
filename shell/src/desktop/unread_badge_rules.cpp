#include "desktop/unread_badge_rules.h"

#include <algorithm>

namespace vorda::shell {

std::optional<int64_t> unread_count_from_title(std::string_view title) {
    // 18 digits stay below INT64_MAX (about 9.2e18).
    constexpr size_t kMaxDigits = 18;
    if (title.empty() || title.front() != '(') return std::nullopt;
    size_t i = 1;
    int64_t count = 0;
    while (i < title.size() && title[i] >= '0' && title[i] <= '9') {
        if (i > kMaxDigits) return std::nullopt;
        count = count * 10 + (title[i] - '0');
        ++i;
    }
    if (i == 1 || i >= title.size() || title[i] != ')') return std::nullopt;
    ++i;
    if (i < title.size() && title[i] != ' ') return std::nullopt;
    return count;
}

std::chrono::milliseconds settle_delay(std::chrono::steady_clock::time_point burst_start,
                                       std::chrono::steady_clock::time_point now, const BadgeTimings& timings) {
    using namespace std::chrono;
    // Rounded up: the main loop's timeout is in whole milliseconds, and one cut short would send
    // the count a fraction of a millisecond before the burst's limit.
    const auto left = ceil<milliseconds>(burst_start + timings.max_delay - now);
    return std::clamp(left, milliseconds(0), timings.quiet);
}

}  // namespace vorda::shell
