#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "vorda/notification/notification_service.h"
#include "vorda/test/fake_desktop.h"
#include "vorda/test/private_bus.h"
#include "vorda/test/temp_dir.h"
#include "vorda/test/wait.h"

namespace vorda::notification {
namespace {

using namespace std::chrono_literals;
using vorda::test::FakeDesktop;
using vorda::test::MatchRules;
using vorda::test::NotifyCall;
using vorda::test::PrivateBus;

enum class Replies { AtOnce, Held };

const AppIdentity kIdentity{"vorda-test", "VORDA"};
constexpr auto kWait = 10s;

// Collects the action events a listener hears.
class Recorder {
public:
    ActionListener listener() {
        return [this](const Json& event) {
            {
                std::lock_guard lock(m_mutex);
                m_events.push_back(event);
            }
            m_changed.notify_all();
        };
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kWait, [&] { return m_events.size() >= count; });
    }
    std::vector<Json> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Json> m_events;
};

NotificationOptions options(const char* text) {
    auto decoded = decode_options(Json::parse(text));
    EXPECT_TRUE(decoded.ok()) << decoded.error();
    return decoded.ok() ? *decoded : NotificationOptions{};
}

// A program on the bus other than the notification server: a plain connection that emits the
// server's signals as its own.
void emit_as_intruder(GDBusConnection* connection, const char* member, GVariant* parameters) {
    g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", member, parameters, nullptr);
}

// A round trip to the bus daemon: once it returns, the daemon has routed everything this
// connection sent before.
void sync_with_bus(GDBusConnection* connection) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
}

// Stands between the service and the bus: each connection is passed through to the bus, but
// the first gets no byte through until the test releases it (or this goes away), as a bus that
// is too slow to let the service listen. Counts the connections made to it.
class HeldFirstConnection {
public:
    explicit HeldFirstConnection(const std::string& bus_address)
        : m_upstream(socket_path(bus_address)) {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = address_of(m_path);
        if (m_listener < 0 ||
            ::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 8) != 0)
            throw std::runtime_error(std::string("cannot listen: ") + std::strerror(errno));
        m_accepting = std::thread([this] { accept_all(); });
    }
    ~HeldFirstConnection() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_accepting.join();
        for (auto& pump : m_pumps) pump.join();
        ::close(m_listener);
    }

    std::string address() const { return "unix:path=" + m_path.string(); }
    int connections() const { return m_connections; }

private:
    static std::string socket_path(const std::string& bus_address) {
        const auto at = bus_address.find("path=");
        if (!bus_address.starts_with("unix:") || at == std::string::npos)
            throw std::runtime_error("not a socket path: " + bus_address);
        const auto start = at + 5;
        return bus_address.substr(start, bus_address.find(',', start) - start);
    }
    static sockaddr_un address_of(const std::filesystem::path& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        return address;
    }
    bool stopping() {
        std::lock_guard lock(m_mutex);
        return m_stop;
    }

    void accept_all() {
        while (!stopping()) {
            pollfd ready{m_listener, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) continue;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            const bool held = m_connections++ == 0;
            m_pumps.emplace_back([this, client, held] { pump(client, held); });
        }
    }

    // Copies bytes both ways until either side closes or this goes away.
    void pump(int client, bool held) {
        if (held) {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stop; });
            lock.unlock();
            ::close(client);
            return;
        }
        const int bus = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = address_of(m_upstream);
        if (bus < 0 ||
            ::connect(bus, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            if (bus >= 0) ::close(bus);
            return;
        }
        // The daemon checks the peer's credentials on the socket: this process is the client's
        // own user, so the service's EXTERNAL authentication passes through unchanged.
        pollfd ends[2] = {{client, POLLIN, 0}, {bus, POLLIN, 0}};
        char buffer[4096];
        bool open = true;
        while (open && !stopping()) {
            if (::poll(ends, 2, 50) <= 0) continue;
            for (int from = 0; from < 2 && open; ++from) {
                if (!(ends[from].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::read(ends[from].fd, buffer, sizeof buffer);
                open = n > 0 && ::write(ends[1 - from].fd, buffer, static_cast<size_t>(n)) == n;
            }
        }
        ::close(client);
        ::close(bus);
    }

    vorda::test::TempDir m_dir{"vorda-held-bus"};
    const std::filesystem::path m_path = m_dir / "bus";
    const std::filesystem::path m_upstream;
    int m_listener = -1;
    std::atomic<int> m_connections{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    std::thread m_accepting;
    std::vector<std::thread> m_pumps;  // the accepting thread's until it has ended
};

class NotificationServiceTest : public ::testing::Test {
protected:
    void start_bus(MatchRules rules = MatchRules::Allowed) {
        m_bus.emplace(vorda::test::PrivateBusOptions{.match_rules = rules});
    }

    // The fake desktop's notification server; its ids start at 100, apart from the ids the
    // notifications themselves carry.
    void start_server(Replies replies = Replies::AtOnce) {
        m_server.emplace(*m_bus, vorda::test::FakeDesktopOptions{
                                     .portal = false,
                                     .hold_replies = replies == Replies::Held,
                                     .first_id = 100,
                                 });
    }

    bool wait_for_calls(std::size_t count) {
        return vorda::test::wait_until([&] { return m_server->notify_calls().size() >= count; },
                                       kWait);
    }

    NotificationService& service(std::string address, std::chrono::milliseconds setup_timeout =
                                                          ServiceConfig{}.listener_setup_timeout) {
        m_service =
            std::make_unique<NotificationService>(ServiceConfig{std::move(address), setup_timeout});
        return *m_service;
    }

    // A service on the private bus with the recorder listening.
    NotificationService& listening_service() {
        auto& made = service(m_bus->address());
        made.register_action_listener(m_recorder.listener());
        return made;
    }

    // Shows one notification and returns the id the server answered with.
    uint32_t show(const char* text) {
        const auto before = m_server->notify_calls().size();
        m_service->notify(options(text), kIdentity);
        EXPECT_TRUE(m_service->wait_idle(kWait));
        // The server logs a call before it answers it, so the call is in its log by now.
        const auto calls = m_server->notify_calls();
        EXPECT_EQ(calls.size(), before + 1);
        return calls.empty() ? 0 : calls.back().id;
    }

    // Declared in dependency order: the service goes first, the bus last.
    std::optional<PrivateBus> m_bus;
    std::optional<FakeDesktop> m_server;
    Recorder m_recorder;
    std::unique_ptr<NotificationService> m_service;
};

Json stored(const char* text) {
    return options_to_json(options(text));
}

TEST_F(NotificationServiceTest, IdTitleAndBodyReachTheServerAsTheExactArgumentList) {
    start_bus();
    start_server();
    listening_service();
    show(R"({"id": 7, "title": "Hi", "body": "b"})");

    const auto calls = m_server->notify_calls();
    ASSERT_EQ(calls.size(), 1u);
    const NotifyCall& call = calls[0];
    EXPECT_EQ(call.app_name, "vorda-test");
    EXPECT_EQ(call.replaces_id, 0u);
    EXPECT_EQ(call.app_icon, "vorda-test");
    EXPECT_EQ(call.summary, "Hi");
    EXPECT_EQ(call.body, "b");
    EXPECT_EQ(call.actions, (std::vector<std::string>{"default", "Open"}));
    EXPECT_EQ(call.hints, nlohmann::json::object());
    EXPECT_EQ(call.expire_timeout, -1);
    EXPECT_EQ(m_service->shown_count(), 1u);
}

TEST_F(NotificationServiceTest, OptionsShapeSummaryBodyIconAndHints) {
    start_bus();
    start_server();
    listening_service();
    struct Case {
        const char* options;
        const char* summary;
        const char* body;
        const char* icon;
        nlohmann::json hints;
    };
    const Case cases[] = {
        {R"({"id": 1, "body": "b"})", "VORDA", "b", "vorda-test", nlohmann::json::object()},
        {R"({"id": 2, "title": "t", "sound": "message-new-instant"})",
         "t",
         "",
         "vorda-test",
         {{"sound-name", "message-new-instant"}}},
        {R"({"id": 3, "title": "t", "body": "<b>bold</b> &amp; <i>it</i>"})", "t",
         "<b>bold</b> &amp; <i>it</i>", "vorda-test", nlohmann::json::object()},
        {R"({"id": 4, "title": "t", "icon": "mail-unread", "silent": true, "extra": {"a": 1}})",
         "t", "", "mail-unread", nlohmann::json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        show(c.options);
        const NotifyCall call = m_server->notify_calls().back();
        EXPECT_EQ(call.summary, c.summary);
        EXPECT_EQ(call.body, c.body);
        EXPECT_EQ(call.app_icon, c.icon);
        EXPECT_EQ(call.hints, c.hints);
        EXPECT_EQ(call.actions, (std::vector<std::string>{"default", "Open"}));
    }
}

TEST_F(NotificationServiceTest, WithoutListenersNoActionIsRequestedAndNothingIsKept) {
    start_bus();
    start_server();
    service(m_bus->address());
    show(R"({"id": 1, "title": "t"})");
    EXPECT_TRUE(m_server->notify_calls()[0].actions.empty());
    EXPECT_EQ(m_service->shown_count(), 0u);
}

TEST_F(NotificationServiceTest, ClickRaisesAnActionEventWithTheStoredOptionsEveryTime) {
    start_bus();
    start_server();
    listening_service();
    const auto id = show(R"({"id": -42, "title": "Hi", "body": "b"})");

    m_server->invoke_action(id, "default");
    m_server->invoke_action(id, "reply");
    m_server->invoke_action(id, "default");
    ASSERT_TRUE(m_recorder.wait_for(3));

    const Json notification = stored(R"({"id": -42, "title": "Hi", "body": "b"})");
    ASSERT_EQ(notification.size(), 23u);
    const auto events = m_recorder.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0],
              (Json{{"actionId", "tap"}, {"inputValue", nullptr}, {"notification", notification}}));
    EXPECT_EQ(events[1]["actionId"], "reply");
    EXPECT_EQ(events[1]["notification"], notification);
    EXPECT_EQ(events[2], events[0]);
    // A click does not remove the entry.
    EXPECT_EQ(m_service->shown_count(), 1u);
}

TEST_F(NotificationServiceTest, TheServersActivationTokenGoesWithTheClickItCameFor) {
    start_bus();
    start_server();
    listening_service();
    const auto id = show(R"({"id": 7, "title": "Hi"})");

    m_server->invoke_action_with_token(id, "default", "token-1");
    m_server->invoke_action(id, "default");
    ASSERT_TRUE(m_recorder.wait_for(2));
    const auto events = m_recorder.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["activationToken"], "token-1");
    EXPECT_EQ(events[0]["actionId"], "tap");
    // A token is for one action: the next click without one carries none.
    EXPECT_FALSE(events[1].contains("activationToken")) << events[1].dump();
}

TEST_F(NotificationServiceTest, UnknownAndClosedIdsAreIgnored) {
    start_bus();
    start_server();
    listening_service();
    const auto first = show(R"({"id": 1, "title": "one"})");
    const auto second = show(R"({"id": 2, "title": "two"})");

    m_server->invoke_action(first + second + 1000, "default");
    m_server->close_notification(first, 2);
    m_server->invoke_action(first, "default");
    // Signals from one sender arrive in order: once this one is heard, the ones before it
    // have been handled.
    m_server->invoke_action(second, "sentinel");
    ASSERT_TRUE(m_recorder.wait_for(1));

    const auto events = m_recorder.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["actionId"], "sentinel");
    EXPECT_EQ(events[0]["notification"]["id"], 2);
    EXPECT_EQ(m_service->shown_count(), 1u);
}

TEST_F(NotificationServiceTest, SignalsFromOtherProgramsOnTheBusAreIgnored) {
    start_bus();
    start_server();
    listening_service();
    const auto id = show(R"({"id": 5, "title": "t"})");

    auto intruder = m_bus->connect();
    emit_as_intruder(intruder.get(), "ActionInvoked", g_variant_new("(us)", id, "default"));
    emit_as_intruder(intruder.get(), "NotificationClosed", g_variant_new("(uu)", id, 2u));
    // The daemon has routed both before it answers this; the server's signal comes after them.
    sync_with_bus(intruder.get());
    m_server->invoke_action(id, "sentinel");
    ASSERT_TRUE(m_recorder.wait_for(1));

    const auto events = m_recorder.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["actionId"], "sentinel");
    // The foreign NotificationClosed did not remove the entry either.
    EXPECT_EQ(m_service->shown_count(), 1u);
}

TEST_F(NotificationServiceTest, ListenersRunInOrderAndAFailingOneDoesNotStopTheRest) {
    start_bus();
    start_server();
    auto& made = service(m_bus->address());
    std::mutex mutex;
    std::vector<int> order;
    made.register_action_listener([&](const Json&) {
        std::lock_guard lock(mutex);
        order.push_back(1);
        throw std::runtime_error("listener failure");
    });
    made.register_action_listener([&](const Json&) {
        std::lock_guard lock(mutex);
        order.push_back(2);
    });
    made.register_action_listener(m_recorder.listener());
    const auto id = show(R"({"id": 9})");

    m_server->invoke_action(id, "default");
    ASSERT_TRUE(m_recorder.wait_for(1));
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(NotificationServiceTest, MissingIdIsDrawnAndCarriedToTheEvent) {
    start_bus();
    start_server();
    listening_service();
    const auto id = show(R"({"title": "no id"})");
    m_server->invoke_action(id, "default");
    ASSERT_TRUE(m_recorder.wait_for(1));
    const Json drawn = m_recorder.events()[0]["notification"]["id"];
    ASSERT_TRUE(drawn.is_number_integer());
    EXPECT_GE(drawn.get<int64_t>(), std::numeric_limits<int32_t>::min());
    EXPECT_LE(drawn.get<int64_t>(), std::numeric_limits<int32_t>::max());
}

TEST_F(NotificationServiceTest, WithoutServerOrBusNotifyReturnsAndNothingIsKept) {
    start_bus();  // a bus without a notification server
    const std::string addresses[] = {m_bus->address(), "unix:path=/nonexistent/vorda-test-bus"};
    for (const auto& address : addresses) {
        SCOPED_TRACE(address);
        auto& made = service(address);
        made.register_action_listener(m_recorder.listener());
        made.notify(options(R"({"id": 1, "title": "t"})"), kIdentity);
        made.notify(options(R"({"id": 2, "title": "t"})"), kIdentity);
        ASSERT_TRUE(made.wait_idle(kWait));
        EXPECT_EQ(made.shown_count(), 0u);
    }
}

TEST_F(NotificationServiceTest, SlowServerDoesNotHoldUpNotifyAndAClickWaitsForTheEntry) {
    start_bus();
    start_server(Replies::Held);
    listening_service();

    m_service->notify(options(R"({"id": 11, "title": "slow"})"), kIdentity);
    // notify has returned; the server receives the call and holds its reply.
    ASSERT_TRUE(wait_for_calls(1));
    EXPECT_EQ(m_server->held_count(), 1u);
    // A second notification is accepted at once too, while the first round trip is pending.
    m_service->notify(options(R"({"id": 12, "title": "queued"})"), kIdentity);
    EXPECT_EQ(m_server->held_count(), 1u);

    // Clicked before the reply is sent: the listener waits for the entry instead of missing it.
    const uint32_t first = m_server->notify_calls()[0].id;
    m_server->invoke_action(first, "default");
    m_server->release_held();
    // The queued notification takes the table lock next (or the listener does); its reply is
    // held as well until released here, and clicks wait for it meanwhile.
    ASSERT_TRUE(wait_for_calls(2));
    m_server->release_held();
    ASSERT_TRUE(m_recorder.wait_for(1));
    EXPECT_EQ(m_recorder.events()[0]["notification"]["id"], 11);
    ASSERT_TRUE(m_service->wait_idle(kWait));
    EXPECT_EQ(m_service->shown_count(), 2u);
}

TEST_F(NotificationServiceTest, StoppingTheServiceCancelsAPendingRoundTrip) {
    start_bus();
    start_server(Replies::Held);
    listening_service();
    m_service->notify(options(R"({"id": 1})"), kIdentity);
    ASSERT_TRUE(wait_for_calls(1));
    m_service.reset();
    // The service went away while the server still held the reply.
    EXPECT_EQ(m_server->held_count(), 1u);
}

TEST_F(NotificationServiceTest, WithoutListeningConnectionEachNotificationUsesItsOwnConnection) {
    // The daemon refuses the listener's AddMatch, so the listening connection cannot be set up.
    start_bus(MatchRules::Refused);
    start_server();
    listening_service();
    show(R"({"id": 1, "title": "a"})");
    show(R"({"id": 2, "title": "b"})");

    const auto calls = m_server->notify_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].sender, calls[1].sender);
    EXPECT_EQ(calls[1].summary, "b");
    EXPECT_EQ(calls[1].actions, (std::vector<std::string>{"default", "Open"}));
    EXPECT_EQ(m_service->shown_count(), 0u);
}

// A bus too slow to let the service listen: the first notification waits no longer than the
// setup's time for it, then it and every later one go over a connection of their own (no click
// comes back) and listening is not tried again.
TEST_F(NotificationServiceTest, ABusTooSlowForListeningIsGivenUpAfterTheSetupTime) {
    start_bus();
    start_server();
    HeldFirstConnection bus(m_bus->address());
    auto& made = service(bus.address(), 200ms);
    made.register_action_listener(m_recorder.listener());

    made.notify(options(R"({"id": 1, "title": "first"})"), kIdentity);
    ASSERT_TRUE(wait_for_calls(1)) << "the first notification waited for the listener for good";
    made.notify(options(R"({"id": 2, "title": "second"})"), kIdentity);
    ASSERT_TRUE(wait_for_calls(2));
    ASSERT_TRUE(made.wait_idle(kWait));

    const auto calls = m_server->notify_calls();
    EXPECT_EQ(calls[0].summary, "first");
    EXPECT_EQ(calls[1].summary, "second");
    EXPECT_NE(calls[0].sender, calls[1].sender);
    // Nothing kept for clicks; one try at listening, then one connection per notification.
    EXPECT_EQ(made.shown_count(), 0u);
    EXPECT_EQ(bus.connections(), 3);
}

// The service going away while the first notification still waits for a slow bus ends at once
// (the test's timeout catches a wait that does not).
TEST_F(NotificationServiceTest, StoppingTheServiceEndsTheWaitForASlowBus) {
    start_bus();
    start_server();
    HeldFirstConnection bus(m_bus->address());
    auto& made = service(bus.address());
    made.register_action_listener(m_recorder.listener());
    made.notify(options(R"({"id": 1, "title": "never"})"), kIdentity);
    ASSERT_TRUE(vorda::test::wait_until([&] { return bus.connections() == 1; }, kWait));
    m_service.reset();
    EXPECT_EQ(bus.connections(), 1);
    EXPECT_TRUE(m_server->notify_calls().empty());
}

TEST_F(NotificationServiceTest, LostBusEndsListeningAndLaterNotificationsFailSilently) {
    start_bus();
    start_server();
    listening_service();
    show(R"({"id": 1, "title": "before"})");
    m_server.reset();
    m_bus->stop();
    m_service->notify(options(R"({"id": 2, "title": "after"})"), kIdentity);
    ASSERT_TRUE(m_service->wait_idle(kWait));
    EXPECT_EQ(m_service->shown_count(), 1u);
}

}  // namespace
}  // namespace vorda::notification
