#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorda::notification::test {

// One Notify call as the server received it.
struct NotifyCall {
    std::string app_name;
    uint32_t replaces_id = 0;
    std::string app_icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::map<std::string, std::string> hints;  // name -> value printed as GVariant text ("'x'")
    int32_t expire_timeout = 0;
    std::string caller;     // unique bus name of the calling connection
    uint32_t returned = 0;  // the id it answers (or will answer) with
};

enum class Replies { AtOnce, Held };

// A desktop notification server on a private bus: owns org.freedesktop.Notifications on a
// connection of its own, records every Notify call, answers with increasing ids (at once, or
// only when the test releases them), and emits ActionInvoked and NotificationClosed from its
// own connection on request. Runs its own thread and main context.
class FakeNotificationServer {
public:
    FakeNotificationServer(std::string address, Replies replies = Replies::AtOnce,
                           uint32_t first_id = 1);
    ~FakeNotificationServer();
    FakeNotificationServer(const FakeNotificationServer&) = delete;
    FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

    // Whether the server came up and owns the name.
    bool ready() const { return m_ready; }
    const std::string& unique_name() const { return m_unique_name; }

    bool wait_for_calls(std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::vector<NotifyCall> calls() const;

    // Calls waiting for their reply (Replies::Held).
    std::size_t held() const;
    // Sends the replies of the calls held so far.
    void release_held();

    void emit_action_invoked(uint32_t id, const std::string& key);
    void emit_closed(uint32_t id, uint32_t reason);

private:
    void run();
    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* method, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer data);
    void emit(const char* member, GVariant* parameters);

    const std::string m_address;
    const Replies m_replies;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_started = false;
    bool m_ready = false;
    bool m_stopping = false;
    std::string m_unique_name;
    GDBusConnection* m_connection = nullptr;
    GMainContext* m_context = nullptr;
    uint32_t m_next_id;
    std::vector<NotifyCall> m_calls;
    std::vector<std::pair<GDBusMethodInvocation*, uint32_t>> m_held;
    std::thread m_thread;
};

// A second program on the bus: a plain connection that can emit the server's signals.
class BusClient {
public:
    explicit BusClient(const std::string& address);
    ~BusClient();
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    bool connected() const { return m_connection != nullptr; }
    void emit_action_invoked(uint32_t id, const std::string& key);
    void emit_closed(uint32_t id, uint32_t reason);
    // A round trip to the bus daemon: once it returns, the daemon has routed everything this
    // client sent before.
    void sync_with_bus();

private:
    GDBusConnection* m_connection = nullptr;
};

}  // namespace vorda::notification::test
