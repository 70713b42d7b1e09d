// Fuzzes the decisions behind the panel menu's bus methods (GetGroupProperties and EventGroup), as
// a peer on the session bus drives them.
//
// The input is read as a list of (id: 4 bytes, event: 1 byte picking a name) entries.
//
// Checked: the items answered are each a known item once, every item when none is asked; the
// items clicked are known, each once, and clicked among the events looked at; the unknown ids are
// each once and not known; no answer grows past what the menu has (or the scan limit).
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check.h"
#include "desktop/panel_menu_rules.h"

using namespace vorda::shell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr int32_t kLast = 6;
    static const char* const kEvents[] = {"clicked", "hovered", "opened", "closed", "", "clicked\0x"};
    std::vector<int32_t> ids;
    std::vector<std::pair<int32_t, std::string_view>> events;
    for (size_t at = 0; at + 5 <= size; at += 5) {
        int32_t id = 0;
        std::memcpy(&id, data + at, 4);
        // Small ids more often, so that known items come up.
        if (data[at + 4] & 0x80) id %= 9;
        ids.push_back(id);
        events.emplace_back(id, kEvents[data[at + 4] % 6]);
    }
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const auto answered = panel_group_ids(ids.data(), ids.size(), kLast);
    std::set<int32_t> seen;
    for (const int32_t id : answered) {
        if (id < 0 || id > kLast) fail("an unknown item was answered", input, std::to_string(id));
        if (!seen.insert(id).second) fail("an item was answered twice", input, std::to_string(id));
    }
    if (ids.empty() && answered.size() != kLast + 1) fail("no ids did not answer every item", input, "");

    const auto decided = panel_group_events(events, kLast);
    std::set<int32_t> clicked(decided.clicked.begin(), decided.clicked.end());
    if (clicked.size() != decided.clicked.size()) fail("an item was clicked twice", input, "");
    for (const int32_t id : decided.clicked) {
        if (id < 0 || id > kLast) fail("an unknown item was clicked", input, std::to_string(id));
        bool asked = false;
        for (size_t i = 0; i < std::min(events.size(), kPanelScanLimit); ++i)
            asked = asked || (events[i].first == id && events[i].second == "clicked");
        if (!asked) fail("an item was clicked that no event looked at clicked", input, std::to_string(id));
    }
    std::set<int32_t> unknown(decided.unknown.begin(), decided.unknown.end());
    if (unknown.size() != decided.unknown.size()) fail("an unknown id was named twice", input, "");
    for (const int32_t id : decided.unknown)
        if (id >= 0 && id <= kLast) fail("a known item was named unknown", input, std::to_string(id));
    if (decided.unknown.size() > kPanelScanLimit) fail("the errors grew past the scan limit", input, "");
    return 0;
}
