#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vorda/base/glib_callbacks.h"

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

// Turns a page's title changes into badge counts, once a burst of changes has settled (see
// BadgeTimings), so a page that never stops retitling still updates its badge. A count of zero
// hides the badge, as does a title without a count. The app owns it beside the launcher entry
// and the panel icon, which its sink tells, and feeds it the main window's page titles. Main
// thread only; the timeout is removed with the object.
class UnreadBadge {
public:
    using Sink = std::function<void(std::optional<int64_t> count)>;

    explicit UnreadBadge(Sink sink, BadgeTimings timings = {});
    ~UnreadBadge();
    UnreadBadge(const UnreadBadge&) = delete;
    UnreadBadge& operator=(const UnreadBadge&) = delete;

    void title_changed(std::string_view title);

private:
    void settled();

    Sink m_sink;
    const BadgeTimings m_timings;
    std::string m_title;
    // Pending while a burst settles.
    base::Timeout m_timeout;
    std::chrono::steady_clock::time_point m_burst_start;
    std::chrono::steady_clock::time_point m_due;  // when the pending count goes out
};

}  // namespace vorda::shell
