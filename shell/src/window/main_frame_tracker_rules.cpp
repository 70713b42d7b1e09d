#include "window/main_frame_tracker_rules.h"

namespace vorda::shell {

void MainFrameTracker::announced(std::string url, Clock::time_point now) {
    m_announced.push_back({std::move(url), now});
    if (m_announced.size() > kMaxAnnouncements) m_announced.pop_front();
}

bool MainFrameTracker::is_main_frame(const std::string& url, bool redirect, const char* shown, Clock::time_point now) {
    if (redirect) {
        // When the main frame's load is redirected, the engine has already made the new address
        // the view's own by the time it asks; a frame's redirect leaves the view's address alone.
        return shown && url == shown;
    }
    if (!m_host_load.empty() && m_host_load == url) {
        m_host_load.clear();
        return true;
    }
    while (!m_announced.empty() && now - m_announced.front().at > kAnnouncementLife) m_announced.pop_front();
    for (auto it = m_announced.begin(); it != m_announced.end(); ++it) {
        if (it->url != url) continue;
        m_announced.erase(m_announced.begin(), it + 1);
        return true;
    }
    return false;
}

}  // namespace vorda::shell
