#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace vorda::base {

// At most `count` events in any `window` of time: an event past that is refused and not
// counted. Time is given by the caller, so decisions are plain functions of it.
class RateLimit {
public:
    using Clock = std::chrono::steady_clock;

    RateLimit(size_t count, Clock::duration window) : m_count(count), m_window(window) {}

    // Counts an event at `now`; false when the limit is reached.
    bool take(Clock::time_point now) {
        while (!m_recent.empty() && now - m_recent.front() >= m_window) m_recent.pop_front();
        if (m_recent.size() >= m_count) return false;
        m_recent.push_back(now);
        return true;
    }

private:
    size_t m_count;
    Clock::duration m_window;
    std::deque<Clock::time_point> m_recent;
};

}  // namespace vorda::base
