#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace vorda::app {

// A click on one of the app's desktop notifications lets the site bring the window forward, once,
// for a few seconds: the site answers the click by asking for focus (window.focus() in its top
// document), and only then does the window come forward. Outside that time a page cannot take
// the focus. Any thread.
class FocusAfterClick {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kAllowed = std::chrono::seconds(5);

    // A click at `now`, with the server's activation token for it ("" when it gave none).
    void clicked(std::string activation_token, Clock::time_point now);
    // The token of a click less than kAllowed before `now` ("" when it had none), which is then
    // used up; nullopt when there is none.
    std::optional<std::string> take(Clock::time_point now);

private:
    std::mutex m_mutex;
    std::optional<Clock::time_point> m_at;
    std::string m_token;
};

}  // namespace vorda::app
