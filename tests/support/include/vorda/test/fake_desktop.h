#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorda/test/child.h"
#include "vorda/test/private_bus.h"
#include "vorda/test/temp_dir.h"

namespace vorda::test {

struct FakeDesktopOptions {
    bool notifications = true;  // own org.freedesktop.Notifications
    bool portal = true;         // own org.freedesktop.portal.Desktop (Settings)
    uint32_t color_scheme = 0;  // 0 no preference, 1 dark, 2 light
    std::chrono::milliseconds notify_delay{0};
    // Notify calls are answered only by release_held() (a server that is slow to answer).
    bool hold_replies = false;
    uint32_t first_id = 1;  // the id of the first notification; later ones count up
};

// One Notify call the fake server received.
struct NotifyCall {
    std::string sender;  // the caller's unique bus name
    std::string app_name;
    uint32_t replaces_id = 0;
    std::string app_icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;  // key, label, key, label, ...
    nlohmann::json hints;              // name -> value (numbers and text as such, others printed)
    int32_t expire_timeout = 0;
    uint32_t id = 0;  // the id it answered
};

// vorda-fake-desktop on a private bus: a desktop notification server and the settings part of
// the desktop portal, plus a control interface that tests drive it through.
class FakeDesktop {
public:
    // Throws std::runtime_error when the daemon does not own its names.
    FakeDesktop(const PrivateBus& bus, FakeDesktopOptions options = {});
    ~FakeDesktop();
    FakeDesktop(const FakeDesktop&) = delete;
    FakeDesktop& operator=(const FakeDesktop&) = delete;

    // Every call it logged ({"call": "Notify"|"CloseNotification"|"ReadOne"|..., ...}).
    std::vector<nlohmann::json> calls() const;
    std::vector<NotifyCall> notify_calls() const;
    std::optional<NotifyCall> wait_for_notify(const std::function<bool(const NotifyCall&)>& match,
                                              std::chrono::milliseconds timeout) const;

    // Emit ActionInvoked / NotificationClosed / SettingChanged as a real desktop would.
    void invoke_action(uint32_t id, const std::string& key);
    // ActivationToken with `token`, then ActionInvoked, as servers that give tokens do.
    void invoke_action_with_token(uint32_t id, const std::string& key, const std::string& token);
    void close_notification(uint32_t id, uint32_t reason);
    void set_color_scheme(uint32_t value);
    void set_notify_delay(std::chrono::milliseconds delay);
    // With hold_replies: answers every Notify call held so far, and how many are waiting.
    void release_held();
    uint32_t held_count();

    const std::filesystem::path& log_path() const { return m_log; }
    Child& process() { return *m_process; }

private:
    GVariant* control(const char* method, GVariant* parameters);

    TempDir m_dir{"vorda-fake-desktop"};
    std::filesystem::path m_log;
    std::unique_ptr<Child> m_process;
    DBusConnectionPtr m_connection;
};

}  // namespace vorda::test
