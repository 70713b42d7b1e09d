#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vorda::shell {

// The unread count a page title starts with, the way mail and chat sites write it: "(3) Inbox"
// gives 3. The title must begin with '(' (the engine hands over the document's title already
// stripped of surrounding whitespace, so leading spaces mean something else and do not count),
// then 1 to 18 ASCII digits (so the number always fits; longer runs are not a count), then ')'
// followed by the end of the title or a space. Anything else, a sign included, is no count.
std::optional<int64_t> unread_count_from_title(std::string_view title);

// How long a burst of title changes settles: its count goes out `quiet` after the last change,
// and at the latest `max_delay` after the first. The product's are these; tests pass shorter ones.
struct BadgeTimings {
    std::chrono::milliseconds quiet{300};
    std::chrono::milliseconds max_delay{2000};
};

// The wait before a burst's count goes out after a change at `now`, in a burst that began at
// `burst_start`: the quiet time, cut to what is left of the longest delay (never below zero),
// rounded up to whole milliseconds so that it never comes a fraction early.
std::chrono::milliseconds settle_delay(std::chrono::steady_clock::time_point burst_start,
                                       std::chrono::steady_clock::time_point now, const BadgeTimings& timings);

}  // namespace vorda::shell
