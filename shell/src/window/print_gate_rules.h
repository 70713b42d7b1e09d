#pragma once

#include <chrono>

namespace vorda::shell {

// Which print dialogs a page may open. The rule browsers follow, so that no page can take the
// window with print dialogs (a page calling print() again as each one closes):
//
// - One dialog at a time per window: a request while one is up is dropped.
// - A frame of another origin than the top document's prints only with a user gesture (the user
//   clicked or typed in it just before).
// - Without a gesture, the top document (or a frame of its origin) opens a dialog at once the
//   first time; after that, only once a pause has passed since the last dialog (of any kind)
//   closed: 30 s, doubling with each further dialog opened without a gesture in a row, up to
//   10 minutes. A page that prints itself when it loads (a receipt, a ticket) keeps working, and
//   a loop gets a dialog every few minutes at most. A print with a gesture (or the window's own
//   Ctrl+P) always opens the dialog when none is up, and brings the pause back to 30 s.
class PrintGate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kFirstPause{30};
    static constexpr std::chrono::seconds kLongestPause{600};

    enum class Verdict { Show, Refuse };

    // `gesture`: the request follows a user gesture in the frame that asks; `top_origin`: that
    // frame is of the top document's origin. Show counts as a dialog opened at `now`.
    Verdict ask(bool gesture, bool top_origin, Clock::time_point now);
    // The dialog ended (printed, cancelled or closed).
    void closed(Clock::time_point now);

    bool dialog_up() const { return m_up; }

private:
    bool m_up = false;
    bool m_shown = false;       // a dialog has been shown in this window
    int m_without_gesture = 0;  // dialogs opened without a gesture since the last one with one
    Clock::time_point m_closed_at{};
};

}  // namespace vorda::shell
