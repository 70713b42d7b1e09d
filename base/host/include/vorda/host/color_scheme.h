#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include <glib.h>

namespace vorda::host {

// Whether a value of the desktop portal's "org.freedesktop.appearance" "color-scheme" setting
// means dark: 1 is "prefer dark"; 0 (no preference) and 2 (prefer light) are light. Some portals
// wrap the value in one variant more than the interface says; anything else is no answer.
std::optional<bool> prefers_dark_from(GVariant* value);

// Asks the desktop portal, on the session bus, whether the desktop prefers dark, on a thread of
// its own ("vorda:scheme"), started when the object is made: the program entry asks while the
// rest of the program loads, so that the answer is there before the first window is drawn. The
// portal is not started for this (it runs on a desktop that has one); the question waits at most
// `limit` for it. The thread is joined when the object goes.
class ColorSchemeQuestion {
public:
    explicit ColorSchemeQuestion(std::chrono::milliseconds limit = std::chrono::milliseconds(1000));
    ~ColorSchemeQuestion();
    ColorSchemeQuestion(const ColorSchemeQuestion&) = delete;
    ColorSchemeQuestion& operator=(const ColorSchemeQuestion&) = delete;

    // The answer, waiting at most `limit` for it: true dark, false light; nullopt for no answer
    // (no bus, no portal, or not in time).
    std::optional<bool> answer(std::chrono::milliseconds limit);

private:
    std::shared_future<std::optional<bool>> m_result;
    std::thread m_thread;
};

}  // namespace vorda::host
