// What one call of a bus peer can make the panel menu answer and do.
#include <gtest/gtest.h>

#include "desktop/panel_menu.h"

using namespace vorda::shell;

TEST(PanelMenu, GroupPropertiesAnswerEachItemOnceOfTheIdsLookedAt) {
    struct Case {
        const char* what;
        std::vector<int32_t> asked;
        std::vector<int32_t> answered;
    };
    std::vector<int32_t> flood(1000000);
    for (size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<int32_t>(i % 9) - 1;
    std::vector<int32_t> late(kPanelScanLimit, 99);
    late.push_back(3);
    for (const auto& c : std::vector<Case>{
             {"none: every item", {}, {0, 1, 2, 3, 4, 5, 6}},
             {"in the order asked", {4, 1}, {4, 1}},
             {"twice: once", {2, 2, 2}, {2}},
             {"unknown ones left out", {-1, 7, 1 << 30, 3}, {3}},
             {"a million: each once", flood, {0, 1, 2, 3, 4, 5, 6}},
             {"past the limit: not looked at", late, {}},
         })
        EXPECT_EQ(panel_group_ids(c.asked.data(), c.asked.size(), 6), c.answered) << c.what;
}

TEST(PanelMenu, AGroupOfEventsClicksEachItemOnceAndNamesEachUnknownIdOnce) {
    using Events = std::vector<std::pair<int32_t, std::string_view>>;
    struct Case {
        const char* what;
        Events events;
        std::vector<int32_t> clicked, unknown;
    };
    Events flood(20000, {2, "clicked"});
    Events past(kPanelScanLimit, {9, "hovered"});
    past.emplace_back(1, "clicked");
    for (const auto& c : std::vector<Case>{
             {"nothing", {}, {}, {}},
             {"one click", {{4, "clicked"}}, {4}, {}},
             {"other events do nothing", {{4, "hovered"}, {4, "opened"}, {0, "closed"}}, {}, {}},
             {"20,000 clicks on one item: one", flood, {2}, {}},
             {"in the order of the first clicks", {{3, "clicked"}, {1, "clicked"}, {3, "clicked"}}, {3, 1}, {}},
             {"unknown ids once each", {{7, "clicked"}, {-2, "x"}, {7, "clicked"}, {2, "clicked"}}, {2}, {7, -2}},
             {"past the limit: not looked at", past, {}, {9}},
         }) {
        const auto got = panel_group_events(c.events, 6);
        EXPECT_EQ(got.clicked, c.clicked) << c.what;
        EXPECT_EQ(got.unknown, c.unknown) << c.what;
    }
}
