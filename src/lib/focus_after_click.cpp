#include "vorda/app/focus_after_click.h"

#include <utility>

namespace vorda::app {

void FocusAfterClick::clicked(std::string activation_token, Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    m_at = now;
    m_token = std::move(activation_token);
}

std::optional<std::string> FocusAfterClick::take(Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    if (!m_at || now < *m_at || now - *m_at >= kAllowed) return std::nullopt;
    m_at.reset();
    return std::exchange(m_token, std::string());
}

}  // namespace vorda::app
