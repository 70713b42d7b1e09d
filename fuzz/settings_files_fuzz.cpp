// Fuzzes the two settings files a start reads before the window shows: window.ini (the kept size,
// maximized state and zoom) and preferences.ini (the background choices).
//
// First byte: which file (bit 0). The rest is the file's text.
//
// Checked: a window state read from any text has a size between 1 and 99999 and a zoom on the
// scale, and written back and read again it is the same; choices read from any text, written back
// and read again, are the same; neither parser crashes, hangs or leaks.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "desktop/background_prefs_rules.h"
#include "window/window_state_rules.h"

using namespace vorda::shell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool prefs = data[0] & 1;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (prefs) {
        const BackgroundPrefs read = parse_background_prefs(text);
        const std::string written = background_prefs_text(read);
        const BackgroundPrefs again = parse_background_prefs(written);
        if (again.keep_running != read.keep_running || again.start_at_login != read.start_at_login)
            fail("the choices did not survive being written and read again", text, written);
        return 0;
    }
    const auto state = parse_window_state(text);
    if (!state) return 0;
    if (state->width < 1 || state->width >= 100000 || state->height < 1 || state->height >= 100000)
        fail("a window size out of range was taken", text, window_state_text(*state));
    if (state->zoom < kZoomLevels.front() || state->zoom > kZoomLevels.back())
        fail("a zoom off the scale was taken", text, window_state_text(*state));
    const std::string written = window_state_text(*state);
    const auto again = parse_window_state(written);
    if (!again || again->width != state->width || again->height != state->height ||
        again->maximized != state->maximized || std::abs(again->zoom - state->zoom) > 1e-9)
        fail("the window state did not survive being written and read again", text, written);
    return 0;
}
