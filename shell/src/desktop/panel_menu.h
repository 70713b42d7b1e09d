#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

// How the panel icon's menu answers a peer's calls on the session bus, as plain functions: what
// one call may make the app do and answer is bounded by what the menu has, whatever the call
// carries, so that no peer stalls the window or makes a reply the bus refuses.
namespace vorda::shell {

// A call's ids or events past this many are not looked at: the menu has a handful of items, and a
// panel asks for or reports on each at most once.
inline constexpr std::size_t kPanelScanLimit = 256;

// The items a GetGroupProperties call is answered for: of the first kPanelScanLimit ids asked,
// each one the menu has (0 to `last_id`) once, in the order first asked; every item when none is
// asked.
std::vector<int32_t> panel_group_ids(const int32_t* ids, std::size_t count, int32_t last_id);

// What an EventGroup call does: of its first kPanelScanLimit events, the items "clicked", each once
// in the order of its first click, and the ids the menu does not have, each once (the reply's
// errors).
struct PanelGroupEvents {
    std::vector<int32_t> clicked;
    std::vector<int32_t> unknown;
};
PanelGroupEvents panel_group_events(const std::vector<std::pair<int32_t, std::string_view>>& events, int32_t last_id);

}  // namespace vorda::shell
