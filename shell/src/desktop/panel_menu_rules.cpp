#include "desktop/panel_menu_rules.h"

#include <algorithm>

namespace vorda::shell {

namespace {

bool known(int32_t id, int32_t last_id) { return id >= 0 && id <= last_id; }

void add_once(std::vector<int32_t>& list, int32_t id) {
    if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

}  // namespace

const PanelMenuItem* panel_menu_item(int32_t id) {
    for (const auto& item : kPanelMenu)
        if (item.id == id) return &item;
    return nullptr;
}

const char* panel_menu_label(const PanelMenuItem& item, const PanelMenuState& state) {
    if (item.kind == PanelMenuKind::Separator || !item.label) return "";
    if (item.label_while && item.state && state.*item.state) return item.label_while;
    return item.label;
}

std::optional<bool> panel_menu_checked(const PanelMenuItem& item, const PanelMenuState& state) {
    if (item.kind != PanelMenuKind::Check || !item.state) return std::nullopt;
    return state.*item.state;
}

std::vector<int32_t> panel_group_ids(const int32_t* ids, std::size_t count, int32_t last_id) {
    std::vector<int32_t> answered;
    if (count == 0) {
        for (int32_t every = 0; every <= last_id; ++every) answered.push_back(every);
        return answered;
    }
    for (std::size_t i = 0; i < std::min(count, kPanelScanLimit); ++i)
        if (known(ids[i], last_id)) add_once(answered, ids[i]);
    return answered;
}

PanelGroupEvents panel_group_events(const std::vector<std::pair<int32_t, std::string_view>>& events, int32_t last_id) {
    PanelGroupEvents out;
    for (std::size_t i = 0; i < std::min(events.size(), kPanelScanLimit); ++i) {
        const auto& [id, event] = events[i];
        if (!known(id, last_id)) {
            add_once(out.unknown, id);
        } else if (event == "clicked") {
            add_once(out.clicked, id);
        }
    }
    return out;
}

}  // namespace vorda::shell
