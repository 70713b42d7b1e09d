#include "desktop/unread_badge.h"

#include <algorithm>
#include <utility>

#include "vorda/base/main_thread.h"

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

UnreadBadge::UnreadBadge(Sink sink, BadgeTimings timings) : m_sink(std::move(sink)), m_timings(timings) {}

UnreadBadge::~UnreadBadge() { cancel_timeout(); }

void UnreadBadge::cancel_timeout() {
    if (m_timeout != 0) g_source_remove(m_timeout);
    m_timeout = 0;
}

void UnreadBadge::title_changed(std::string_view title) {
    base::assert_main_thread();
    using namespace std::chrono;
    const auto now = steady_clock::now();
    if (m_timeout == 0) m_burst_start = now;
    m_title.assign(title);
    cancel_timeout();
    const auto delay = settle_delay(m_burst_start, now, m_timings);
    m_due = now + delay;
    m_timeout = g_timeout_add(static_cast<guint>(delay.count()), on_settled, this);
}

gboolean UnreadBadge::on_settled(gpointer data) {
    base::assert_main_thread();
    using namespace std::chrono;
    auto* self = static_cast<UnreadBadge*>(data);
    // The main loop measures timeouts from the time it took at the start of its iteration, which
    // may be a little before the change: one that comes early waits out the rest.
    const auto now = steady_clock::now();
    if (now < self->m_due) {
        self->m_timeout = g_timeout_add(static_cast<guint>(ceil<milliseconds>(self->m_due - now).count()), on_settled, self);
        return G_SOURCE_REMOVE;
    }
    self->m_timeout = 0;
    auto count = unread_count_from_title(self->m_title);
    if (count && *count == 0) count.reset();
    // A badge that cannot be shown leaves the page as it is; nothing may unwind into GLib.
    try {
        self->m_sink(count);
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

}  // namespace vorda::shell
