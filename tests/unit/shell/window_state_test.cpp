// What the main window keeps across starts: its size, maximized state and zoom, read back only
// when the whole file is sound, and fitted to the minimum and the monitor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorda/test/temp_dir.h"
#include "window/window_state_rules.h"

namespace vorda::shell {
namespace {

TEST(WindowState, ADamagedFileCountsAsNone) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<WindowState> expected;
    };
    const std::vector<Case> cases = {
        {"sound", "[Window]\nWidth=1000\nHeight=700\nMaximized=true\nZoom=1.25\n", WindowState{1000, 700, true, 1.25}},
        {"no zoom yet", "[Window]\nWidth=1000\nHeight=700\nMaximized=false\n", WindowState{1000, 700, false, 1.0}},
        {"a zoom between steps goes to the nearest", "[Window]\nWidth=9\nHeight=9\nMaximized=false\nZoom=1.3\n",
         WindowState{9, 9, false, 1.25}},
        {"empty", "", std::nullopt},
        {"not a key file", "Width=1000\n", std::nullopt},
        {"a size missing", "[Window]\nWidth=1000\nMaximized=false\n", std::nullopt},
        {"a size that is no number", "[Window]\nWidth=wide\nHeight=700\nMaximized=false\n", std::nullopt},
        {"a zero size", "[Window]\nWidth=0\nHeight=700\nMaximized=false\n", std::nullopt},
        {"a negative size", "[Window]\nWidth=-5\nHeight=700\nMaximized=false\n", std::nullopt},
        {"an absurd size", "[Window]\nWidth=1000000\nHeight=700\nMaximized=false\n", std::nullopt},
        {"a zoom off the scale", "[Window]\nWidth=10\nHeight=10\nMaximized=false\nZoom=9\n", std::nullopt},
        {"a zoom that is no number", "[Window]\nWidth=10\nHeight=10\nMaximized=false\nZoom=nan\n", std::nullopt},
        {"maximized that is no boolean", "[Window]\nWidth=10\nHeight=10\nMaximized=2\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_window_state(c.text), c.expected);
    }
    const WindowState state{1111, 777, true, 0.67};
    EXPECT_EQ(parse_window_state(window_state_text(state)), state);
}

TEST(WindowState, ZoomStepsAsABrowserDoes) {
    EXPECT_EQ(zoom_in(1.0), 1.1);
    EXPECT_EQ(zoom_in(zoom_in(1.0)), 1.25);
    EXPECT_EQ(zoom_out(1.0), 0.9);
    EXPECT_EQ(zoom_out(0.5), 0.5);  // the ends hold
    EXPECT_EQ(zoom_in(3.0), 3.0);
    EXPECT_EQ(zoom_in(1.3), 1.5);  // off the scale: to the next step in that direction
    EXPECT_EQ(zoom_out(1.3), 1.25);
    // Up the whole scale and down again visits every step once.
    std::vector<double> up{kZoomLevels.front()};
    while (up.back() < kZoomLevels.back()) up.push_back(zoom_in(up.back()));
    EXPECT_EQ(up, std::vector<double>(kZoomLevels.begin(), kZoomLevels.end()));
}

TEST(WindowState, FitsBetweenTheMinimumAndTheMonitor) {
    EXPECT_EQ(fitted_size(1280, 820, 880, 560, 1920, 1080), std::make_pair(1280, 820));
    EXPECT_EQ(fitted_size(4000, 3000, 880, 560, 1920, 1080), std::make_pair(1920, 1080));
    EXPECT_EQ(fitted_size(300, 200, 880, 560, 1920, 1080), std::make_pair(880, 560));
    // A monitor smaller than the minimum: the minimum wins (the page needs it).
    EXPECT_EQ(fitted_size(1280, 820, 880, 560, 800, 500), std::make_pair(880, 560));
    // No monitor known: only the minimum bounds it.
    EXPECT_EQ(fitted_size(4000, 3000, 880, 560, 0, 0), std::make_pair(4000, 3000));
}

TEST(WindowState, LivesInTheStateFolder) {
    EXPECT_EQ(window_state_path("org.example.App", "/state", "/home/u"), "/state/org.example.App/window.ini");
    EXPECT_EQ(window_state_path("org.example.App", nullptr, "/home/u"), "/home/u/.local/state/org.example.App/window.ini");
    EXPECT_EQ(window_state_path("org.example.App", nullptr, nullptr), std::nullopt);

    test::TempDir dir;
    const std::string path = (dir.path() / "state" / "org.example.App" / "window.ini").string();
    EXPECT_EQ(read_window_state(path), std::nullopt);
    ASSERT_TRUE(write_window_state(path, {1000, 700, false, 1.1}).ok());
    EXPECT_EQ(read_window_state(path), (WindowState{1000, 700, false, 1.1}));
}

}  // namespace
}  // namespace vorda::shell
