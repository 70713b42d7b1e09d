#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/unread_badge_rules.h"
#include "vorda/base/glib_callbacks.h"

namespace vorda::shell {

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
