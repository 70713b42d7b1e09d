#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorda/test/child.h"
#include "vorda/test/private_bus.h"
#include "vorda/test/temp_dir.h"

namespace vorda::test {

// An item as the watcher resolved its registration: the bus name and object path a panel calls
// it at, and the unique name of the connection that registered it.
struct PanelItemRef {
    std::string bus_name;
    std::string path;
    std::string sender;

    bool operator==(const PanelItemRef&) const = default;
};

// How test failures show one.
inline void PrintTo(const PanelItemRef& item, std::ostream* out) {
    *out << "{bus_name: " << item.bus_name << ", path: " << item.path << ", sender: " << item.sender
         << "}";
}

// vorda-fake-panel on a private bus: the org.kde.StatusNotifierWatcher of a desktop panel. Apps
// register their tray items with it; it drops an item whose bus name loses its owner. It does not
// talk to the items: a test does that through PanelHost.
class FakePanel {
public:
    // Throws std::runtime_error when the watcher does not own its name within 20 seconds.
    // Without `host`, the watcher says no host is registered until one registers
    // (RegisterStatusNotifierHost).
    explicit FakePanel(const PrivateBus& bus, bool host = true);
    ~FakePanel();
    FakePanel(const FakePanel&) = delete;
    FakePanel& operator=(const FakePanel&) = delete;

    // Every call it logged: {"call": "RegisterStatusNotifierItem", "service", "sender",
    // "bus_name", "path", "item"}, {"call": "Unregistered", ...} and
    // {"call": "RegisterStatusNotifierHost", "service", "sender"}, each with its "time_ms".
    std::vector<nlohmann::json> calls() const;
    // The items registered and not dropped since, in the order they first registered.
    std::vector<PanelItemRef> items() const;
    // The first of items() once there is one; nullopt after `timeout`.
    std::optional<PanelItemRef> wait_for_item(std::chrono::milliseconds timeout) const;

    // The watcher leaves the bus, as when the panel goes away: once this returns its process has
    // ended and been reaped and the bus no longer lists an owner of its name. Does nothing the
    // second time.
    void stop();
    bool running() const;

    const std::filesystem::path& log_path() const { return m_log; }
    Child& process() { return *m_process; }

private:
    TempDir m_dir{"vorda-fake-panel"};
    std::filesystem::path m_log;
    std::unique_ptr<Child> m_process;
    DBusConnectionPtr m_connection;
};

}  // namespace vorda::test
