#include "window/print_gate_rules.h"

#include <algorithm>

namespace vorda::shell {

PrintGate::Verdict PrintGate::ask(bool gesture, bool top_origin, Clock::time_point now) {
    if (m_up) return Verdict::Refuse;
    if (gesture) {
        m_without_gesture = 0;
        m_up = m_shown = true;
        return Verdict::Show;
    }
    if (!top_origin) return Verdict::Refuse;
    if (m_shown) {
        // After any dialog: 30 s, then 60 s after the second without a gesture in a row, ...
        auto pause = std::chrono::duration_cast<Clock::duration>(kFirstPause);
        const auto longest = std::chrono::duration_cast<Clock::duration>(kLongestPause);
        for (int i = 1; i < m_without_gesture && pause < longest; ++i) pause *= 2;
        if (now - m_closed_at < std::min(pause, longest)) return Verdict::Refuse;
    }
    ++m_without_gesture;
    m_up = m_shown = true;
    return Verdict::Show;
}

void PrintGate::closed(Clock::time_point now) {
    m_up = false;
    m_closed_at = now;
}

}  // namespace vorda::shell
