#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

namespace vorda::shell {

// Tells the top document's navigations from the frames' by what announced them: the load the
// host started itself, and the navigations the top document announced from the bridge world
// just before the engine asks. A redirect of the main frame's load is known by the view's
// address, which the engine has already moved. Pure: the caller passes the time. Main thread only.
class MainFrameTracker {
public:
    using Clock = std::chrono::steady_clock;

    // An announcement is used by the decision it announces, which follows it at once; one that no
    // decision took (the navigation was dropped before the engine asked) goes stale quickly.
    static constexpr auto kAnnouncementLife = std::chrono::seconds(2);
    static constexpr size_t kMaxAnnouncements = 16;

    void host_load(std::string url) { m_host_load = std::move(url); }
    void announced(std::string url, Clock::time_point now);

    // Whether the navigation to `url` is known to move the top document; consumes what it used.
    // `shown` is the view's address as the engine asks (null before the first load).
    bool is_main_frame(const std::string& url, bool redirect, const char* shown, Clock::time_point now);

private:
    struct Announced {
        std::string url;
        Clock::time_point at;
    };
    std::deque<Announced> m_announced;
    std::string m_host_load;
};

}  // namespace vorda::shell
