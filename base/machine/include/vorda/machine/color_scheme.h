#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include <glib.h>

namespace vorda::machine {

// Whether a value of the desktop portal's "org.freedesktop.appearance" "color-scheme" setting
// means dark: 1 is "prefer dark"; 0 (no preference) and 2 (prefer light) are light. Some portals
// wrap the value in one variant more than the interface says; anything else is no answer.
std::optional<bool> prefers_dark_from(GVariant* value);

// Asks the desktop portal, on the session bus, whether the desktop prefers dark, on a thread of
// its own ("vorda:scheme"), started when the object is made: the program entry asks while the
// rest of the program loads, so that the answer is there before the first window is drawn. A
// running portal is asked and waited for at most `limit`. A portal that does not run yet but
// that the bus can start (the first start of a session) is started for the question and waited
// for at most `activation_limit`, counted from the moment it is asked: it has its backends to
// start. A desktop with no portal at all costs nothing more. The thread is joined when the
// object goes.
class ColorSchemeQuestion {
public:
    static constexpr std::chrono::milliseconds kActivationLimit{1000};

    explicit ColorSchemeQuestion(std::chrono::milliseconds limit = std::chrono::milliseconds(1000),
                                 std::chrono::milliseconds activation_limit = kActivationLimit);
    ~ColorSchemeQuestion();
    ColorSchemeQuestion(const ColorSchemeQuestion&) = delete;
    ColorSchemeQuestion& operator=(const ColorSchemeQuestion&) = delete;

    // The answer, waiting at most `limit` for it, or, while the bus starts the portal for the
    // question, until the activation limit has passed: true dark, false light; nullopt for no
    // answer (no bus, no portal, or not in time).
    std::optional<bool> answer(std::chrono::milliseconds limit);

private:
    std::shared_future<std::optional<bool>> m_result;
    // Set (after the deadline) when the portal is being started for the question.
    std::atomic<bool> m_activating{false};
    std::chrono::steady_clock::time_point m_activation_deadline{};
    std::thread m_thread;
};

}  // namespace vorda::machine
