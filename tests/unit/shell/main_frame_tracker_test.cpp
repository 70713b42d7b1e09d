// Which navigations are known to move the top document: the host's own load, one the top
// document announced (used once, and only while fresh), and a redirect of the main frame's load.
#include <gtest/gtest.h>

#include "window/main_frame_tracker_rules.h"

using namespace vorda::shell;
using namespace std::chrono_literals;

namespace {

const MainFrameTracker::Clock::time_point t0{};
const char* const kShown = "https://site.test/app";

TEST(MainFrameTracker, TheHostsLoadAndAnnouncementsCountOnceFramesNever) {
    MainFrameTracker tracker;
    tracker.host_load("https://site.test/app");
    EXPECT_TRUE(tracker.is_main_frame("https://site.test/app", false, nullptr, t0));
    EXPECT_FALSE(tracker.is_main_frame("https://site.test/app", false, nullptr, t0)) << "the host's load counts once";

    // A frame's navigation was never announced.
    EXPECT_FALSE(tracker.is_main_frame("https://ads.test/frame", false, kShown, t0));

    tracker.announced("https://site.test/a", t0);
    tracker.announced("https://site.test/b", t0);
    // Using the later announcement drops the earlier one: the engine asks in order.
    EXPECT_TRUE(tracker.is_main_frame("https://site.test/b", false, kShown, t0 + 10ms));
    EXPECT_FALSE(tracker.is_main_frame("https://site.test/a", false, kShown, t0 + 10ms));
    EXPECT_FALSE(tracker.is_main_frame("https://site.test/b", false, kShown, t0 + 10ms));
}

TEST(MainFrameTracker, AnnouncementsGoStale) {
    MainFrameTracker tracker;
    tracker.announced("https://site.test/a", t0);
    tracker.announced("https://site.test/b", t0 + 1s);
    const auto later = t0 + MainFrameTracker::kAnnouncementLife + 500ms;
    EXPECT_FALSE(tracker.is_main_frame("https://site.test/a", false, kShown, later));
    EXPECT_TRUE(tracker.is_main_frame("https://site.test/b", false, kShown, later));
}

TEST(MainFrameTracker, OnlyTheNewestAnnouncementsAreKept) {
    MainFrameTracker tracker;
    for (size_t i = 0; i <= MainFrameTracker::kMaxAnnouncements; ++i)
        tracker.announced("https://site.test/" + std::to_string(i), t0);
    EXPECT_FALSE(tracker.is_main_frame("https://site.test/0", false, kShown, t0)) << "the oldest was dropped";
    EXPECT_TRUE(tracker.is_main_frame("https://site.test/1", false, kShown, t0));
}

TEST(MainFrameTracker, ARedirectIsTheMainFramesWhenTheViewAlreadyShowsIt) {
    MainFrameTracker tracker;
    EXPECT_TRUE(tracker.is_main_frame("https://site.test/next", true, "https://site.test/next", t0));
    EXPECT_FALSE(tracker.is_main_frame("https://ads.test/next", true, kShown, t0));
    EXPECT_FALSE(tracker.is_main_frame("https://site.test/next", true, nullptr, t0));
    // An announcement does not make a frame's redirect the main frame's.
    tracker.announced("https://ads.test/next", t0);
    EXPECT_FALSE(tracker.is_main_frame("https://ads.test/next", true, kShown, t0));
}

}  // namespace
