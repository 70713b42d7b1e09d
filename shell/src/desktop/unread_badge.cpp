#include "desktop/unread_badge.h"

#include <utility>

#include "vorda/base/main_thread.h"

namespace vorda::shell {

UnreadBadge::UnreadBadge(Sink sink, BadgeTimings timings) : m_sink(std::move(sink)), m_timings(timings) {}

UnreadBadge::~UnreadBadge() = default;

void UnreadBadge::title_changed(std::string_view title) {
    base::assert_main_thread();
    using namespace std::chrono;
    const auto now = steady_clock::now();
    if (!m_timeout.active()) m_burst_start = now;
    m_title.assign(title);
    const auto delay = settle_delay(m_burst_start, now, m_timings);
    m_due = now + delay;
    m_timeout.start(delay, [this] { settled(); });
}

void UnreadBadge::settled() {
    base::assert_main_thread();
    using namespace std::chrono;
    // The main loop measures timeouts from the time it took at the start of its iteration, which
    // may be a little before the change: one that comes early waits out the rest.
    const auto now = steady_clock::now();
    if (now < m_due) {
        m_timeout.start(ceil<milliseconds>(m_due - now), [this] { settled(); });
        return;
    }
    // The burst is over: a title the sink brings about starts the next one.
    m_timeout.stop();
    auto count = unread_count_from_title(m_title);
    if (count && *count == 0) count.reset();
    // A badge that cannot be shown leaves the page as it is; nothing may unwind into GLib.
    try {
        m_sink(count);
    } catch (...) {
    }
}

}  // namespace vorda::shell
