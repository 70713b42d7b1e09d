#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "vorda/base/i18n.h"

// The panel icon's menu, and how it answers a peer's calls on the session bus, as plain data and
// functions: what one call may make the app do and answer is bounded by what the menu has,
// whatever the call carries, so that no peer stalls the window or makes a reply the bus refuses.
namespace vorda::shell {

// What the app does for a menu item the user clicked.
enum class PanelMenuEntry { ShowHide, KeepRunning, StartAtLogin, Quit };

// What the menu's labels and marks follow: the window, and the user's two choices.
struct PanelMenuState {
    bool window_shown = false;
    bool keep_running = false;
    bool start_at_login = false;
};

// A plain item, one with a check mark, or a line between items.
enum class PanelMenuKind { Action, Check, Separator };

// One item of the menu. `id` is the item's id on the bus (0 is the menu's root, never an item):
// peers keep it between calls, so an item keeps its id whatever its place. `label` is marked for
// the catalog and translated where it is shown. `state` is what the item shows of the state: a
// check item's mark, or, for an item with a second label, whether `label_while` shows instead.
struct PanelMenuItem {
    int32_t id;
    PanelMenuKind kind;
    std::optional<PanelMenuEntry> action;
    const char* label;
    bool PanelMenuState::*state = nullptr;
    const char* label_while = nullptr;
};

// The menu, in the order it shows: a separator before the check items and one before Quit.
inline constexpr std::array<PanelMenuItem, 6> kPanelMenu = {{
    {1, PanelMenuKind::Action, PanelMenuEntry::ShowHide, N_("Show"), &PanelMenuState::window_shown, N_("Hide")},
    {5, PanelMenuKind::Separator, std::nullopt, nullptr},
    {2, PanelMenuKind::Check, PanelMenuEntry::KeepRunning, N_("Keep running when the window is closed"),
     &PanelMenuState::keep_running},
    {3, PanelMenuKind::Check, PanelMenuEntry::StartAtLogin, N_("Start at login"), &PanelMenuState::start_at_login},
    {6, PanelMenuKind::Separator, std::nullopt, nullptr},
    {4, PanelMenuKind::Action, PanelMenuEntry::Quit, N_("Quit")},
}};

// The highest id; the menu's ids are 0 (the root) to this one, each once, which is what the
// functions below take as the ids the menu has.
inline constexpr int32_t kPanelMenuLastId = static_cast<int32_t>(kPanelMenu.size());

namespace detail {
constexpr bool panel_menu_ids_are_one_to_last() {
    for (int32_t id = 1; id <= kPanelMenuLastId; ++id) {
        int found = 0;
        for (const auto& item : kPanelMenu) found += item.id == id ? 1 : 0;
        if (found != 1) return false;
    }
    return true;
}
}  // namespace detail
static_assert(detail::panel_menu_ids_are_one_to_last(), "the menu's ids run from 1 to its size, each once");

// The item with bus id `id`; nullptr for the root and for an id the menu does not have.
const PanelMenuItem* panel_menu_item(int32_t id);
// The (English) label an item shows in `state`, to be translated; empty for a separator.
const char* panel_menu_label(const PanelMenuItem& item, const PanelMenuState& state);
// A check item's mark in `state`; nullopt for an item that is no check item.
std::optional<bool> panel_menu_checked(const PanelMenuItem& item, const PanelMenuState& state);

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
