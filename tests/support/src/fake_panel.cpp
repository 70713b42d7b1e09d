#include "vorda/test/fake_panel.h"

#include <algorithm>
#include <stdexcept>

#include "vorda/test/json_lines.h"
#include "vorda/test/wait.h"

namespace vorda::test {

using namespace std::chrono_literals;

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// Whether the bus lists an owner of `name`; false also when the bus cannot be asked (it is gone,
// and the name with it).
bool name_has_owner(GDBusConnection* connection, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

}  // namespace

FakePanel::FakePanel(const PrivateBus& bus, bool host) : m_log(m_dir / "calls.jsonl") {
    std::vector<std::string> argv = {VORDA_FAKE_PANEL_EXE, "--log", m_log.string()};
    if (!host) argv.push_back("--no-host");
    m_process = std::make_unique<Child>(ChildOptions{
        .argv = std::move(argv),
        .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
    });
    if (!m_process->wait_for_stdout_line([](const std::string& l) { return l == "READY"; }, 20s))
        throw std::runtime_error("vorda-fake-panel did not start: " + m_process->stderr_text());
    m_connection = bus.connect();
}

FakePanel::~FakePanel() = default;

std::vector<nlohmann::json> FakePanel::calls() const {
    return read_json_lines(m_log);
}

std::vector<PanelItemRef> FakePanel::items() const {
    std::vector<PanelItemRef> items;
    const auto same = [](const PanelItemRef& a, const PanelItemRef& b) {
        return a.bus_name == b.bus_name && a.path == b.path;
    };
    for (const auto& line : calls()) {
        const std::string call = line.value("call", "");
        if (call != "RegisterStatusNotifierItem" && call != "Unregistered") continue;
        PanelItemRef item{line.value("bus_name", ""), line.value("path", ""),
                          line.value("sender", "")};
        auto known = std::find_if(items.begin(), items.end(),
                                  [&](const PanelItemRef& other) { return same(item, other); });
        // A second registration of a listed item keeps its place, as the watcher keeps its entry.
        if (call == "RegisterStatusNotifierItem" && known == items.end()) items.push_back(item);
        if (call == "Unregistered" && known != items.end()) items.erase(known);
    }
    return items;
}

std::optional<PanelItemRef> FakePanel::wait_for_item(std::chrono::milliseconds timeout) const {
    return wait_for_entry([this] { return items(); }, [](const PanelItemRef&) { return true; },
                          timeout);
}

void FakePanel::stop() {
    if (!m_process || m_process->poll()) return;
    m_process->terminate();
    // The bus daemon notices the closed connection on its own time: the name is gone only once
    // it has, and a test that looks right after stop() must find it gone.
    if (!wait_until([this] { return !name_has_owner(m_connection.get(), kWatcherName); }, 10s))
        throw std::runtime_error("the fake panel ended but the bus still lists its watcher");
}

bool FakePanel::running() const {
    return m_process && m_process->running();
}

}  // namespace vorda::test
