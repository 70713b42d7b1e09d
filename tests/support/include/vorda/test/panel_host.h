#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "vorda/test/fake_panel.h"
#include "vorda/test/private_bus.h"

namespace vorda::test {

// What a panel does with one tray item (org.kde.StatusNotifierItem and its com.canonical.dbusmenu
// menu), from the test process over a connection of its own. Every call is synchronous and gives
// up after about five seconds; no process is started. Reads answer nullopt when the item does not
// answer or answers with the wrong type; menu(), entry() and the actions throw std::runtime_error
// with what went wrong.
class PanelHost {
public:
    struct ToolTip {
        std::string icon_name;
        std::string title;
        std::string description;

        bool operator==(const ToolTip&) const = default;
    };

    // One entry of the menu, its properties with the protocol's defaults where the item left them
    // out. The label is as sent, access-key underscores included.
    struct MenuEntry {
        int32_t id = 0;
        std::string type;  // "" (a standard entry) or "separator"
        std::string label;
        bool enabled = true;
        bool visible = true;
        std::string toggle_type;    // "" or "checkmark" (or "radio")
        int32_t toggle_state = -1;  // -1 none, 0 off, 1 on

        bool operator==(const MenuEntry&) const = default;
    };

    // Throws std::runtime_error when it cannot connect to the bus.
    PanelHost(const PrivateBus& bus, PanelItemRef item);
    ~PanelHost();
    PanelHost(const PanelHost&) = delete;
    PanelHost& operator=(const PanelHost&) = delete;

    const PanelItemRef& item() const { return m_item; }

    // A string property of the item: Status, IconName, AttentionIconName, Title, Id, Category...
    std::optional<std::string> string_property(const std::string& name) const;
    // The object path of the item's menu (its Menu property).
    std::optional<std::string> menu_path() const;
    std::optional<ToolTip> tool_tip() const;
    // Whether the a(iiay) property `name` (IconPixmap, say) holds at least one image and every
    // image in it is well formed: a positive size and width * height * 4 bytes of ARGB.
    bool has_pixmap(const std::string& name) const;
    // Polls Status every 50 ms until it is `status`; false after `timeout`.
    bool wait_for_status(const std::string& status, std::chrono::milliseconds timeout) const;

    // A primary click on the icon, at screen position (x, y). Like click(), it throws when the call
    // fails, except when the item left the bus without answering it: it got the call.
    void activate(int x = 0, int y = 0);

    // Opens the menu as a panel does (AboutToShow, then the whole layout) and lists its entries:
    // the root's children in order, each followed by the entries of its submenu if it has one.
    // An entry property of the wrong type (an "enabled" that is not a boolean, say) throws.
    std::vector<MenuEntry> menu() const;
    // The first entry with that label, if any.
    std::optional<MenuEntry> entry(const std::string& label) const;
    // Sends a "clicked" event for the entry `id`, whatever the menu holds. Throws when the call
    // fails, but not when the item got it and left the bus without answering (an app that quits
    // from its menu may).
    void click(int32_t id);
    // Clicks the entry labelled `label` as a user can: false, and nothing is sent, when the menu
    // has no such entry or it is hidden or disabled.
    bool click(const std::string& label);

private:
    PanelItemRef m_item;
    DBusConnectionPtr m_connection;
};

// How test failures show them.
inline void PrintTo(const PanelHost::ToolTip& tip, std::ostream* out) {
    *out << "{icon_name: " << tip.icon_name << ", title: " << tip.title
         << ", description: " << tip.description << "}";
}
inline void PrintTo(const PanelHost::MenuEntry& entry, std::ostream* out) {
    *out << "{id: " << entry.id << ", type: \"" << entry.type << "\", label: \"" << entry.label
         << "\", enabled: " << entry.enabled << ", visible: " << entry.visible
         << ", toggle_type: \"" << entry.toggle_type << "\", toggle_state: " << entry.toggle_state
         << "}";
}

}  // namespace vorda::test
