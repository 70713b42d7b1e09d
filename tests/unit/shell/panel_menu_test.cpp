// What one call of a bus peer can make the panel menu answer and do.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "desktop/panel_menu_rules.h"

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

// What a panel shows of the menu, item by item in its order ("id label [mark]"): the ids stay
// what peers have seen, whatever the state; the first label follows the window, the marks the
// choices.
TEST(PanelMenu, ShowsItsItemsInOrderWithTheLabelsAndMarksOfTheState) {
    const auto shown = [](const PanelMenuState& state) {
        std::vector<std::string> out;
        for (const auto& item : kPanelMenu) {
            std::string line = std::to_string(item.id);
            if (item.kind == PanelMenuKind::Separator)
                line += " ---";
            else
                line += std::string(" ") + panel_menu_label(item, state);
            if (const auto checked = panel_menu_checked(item, state)) line += *checked ? " [x]" : " [ ]";
            out.push_back(line);
        }
        return out;
    };
    EXPECT_EQ(shown({}), (std::vector<std::string>{"1 Show", "5 ---", "2 Keep running when the window is closed [ ]",
                                                   "3 Start at login [ ]", "6 ---", "4 Quit"}));
    EXPECT_EQ(shown({.window_shown = true, .keep_running = true}),
              (std::vector<std::string>{"1 Hide", "5 ---", "2 Keep running when the window is closed [x]",
                                        "3 Start at login [ ]", "6 ---", "4 Quit"}));
    EXPECT_EQ(shown({.start_at_login = true}),
              (std::vector<std::string>{"1 Show", "5 ---", "2 Keep running when the window is closed [ ]",
                                        "3 Start at login [x]", "6 ---", "4 Quit"}));
}

// A click on an item does its one action; the root, the separators and ids the menu does not have
// do nothing, and each action has exactly one item.
TEST(PanelMenu, EachActionHasOneItemAndOnlyItemsAct) {
    struct Case {
        int32_t id;
        std::optional<PanelMenuEntry> action;
    };
    for (const auto& c : std::vector<Case>{{1, PanelMenuEntry::ShowHide},
                                           {2, PanelMenuEntry::KeepRunning},
                                           {3, PanelMenuEntry::StartAtLogin},
                                           {4, PanelMenuEntry::Quit},
                                           {5, std::nullopt},
                                           {6, std::nullopt}}) {
        const PanelMenuItem* item = panel_menu_item(c.id);
        ASSERT_TRUE(item) << c.id;
        EXPECT_EQ(item->action, c.action) << c.id;
    }
    for (const int32_t id : {0, -1, kPanelMenuLastId + 1, 1 << 30}) EXPECT_EQ(panel_menu_item(id), nullptr) << id;
    for (const auto entry :
         {PanelMenuEntry::ShowHide, PanelMenuEntry::KeepRunning, PanelMenuEntry::StartAtLogin, PanelMenuEntry::Quit})
        EXPECT_EQ(std::count_if(kPanelMenu.begin(), kPanelMenu.end(),
                                [&](const PanelMenuItem& item) { return item.action == entry; }),
                  1);
    EXPECT_EQ(kPanelMenuLastId, 6);
}
