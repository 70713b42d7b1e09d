// The single-instance start on a private session bus: names, introspection, the hand-over
// between two processes, and the ways a start stays inactive or fails.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vorda/single_instance/single_instance.h"
#include "vorda/test/child.h"
#include "vorda/test/private_bus.h"
#include "vorda/test/scoped_env.h"
#include "vorda/test/temp_dir.h"

namespace vorda::single_instance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kWait = 20s;

// ---- Names and interface --------------------------------------------------------------------

TEST(BusNames, FollowTheApplicationIdentifier) {
    const std::vector<std::pair<std::string, BusNames>> cases = {
        {"a.b-c.d", {"a.b-c.d.SingleInstance", "/a/b_c/d/SingleInstance"}},
        {"example.vorda.Desktop",
         {"example.vorda.Desktop.SingleInstance", "/example/vorda/Desktop/SingleInstance"}},
        {"org.x-y-z.App_1", {"org.x-y-z.App_1.SingleInstance", "/org/x_y_z/App_1/SingleInstance"}},
    };
    for (const auto& [id, expected] : cases) {
        const auto names = bus_names(id);
        EXPECT_EQ(names.well_known_name, expected.well_known_name) << id;
        EXPECT_EQ(names.object_path, expected.object_path) << id;
        EXPECT_TRUE(g_dbus_is_name(names.well_known_name.c_str())) << id;
        EXPECT_TRUE(g_variant_is_object_path(names.object_path.c_str())) << id;
    }
}

TEST(BusNames, RequestNameRepliesDecideTheStart) {
    EXPECT_EQ(classify_request_name_reply(1), NameClaim::Owner);
    EXPECT_EQ(classify_request_name_reply(3), NameClaim::Taken);
    for (uint32_t other : {0u, 2u, 4u, 99u})
        EXPECT_EQ(classify_request_name_reply(other), NameClaim::Unusable) << other;
}

// Checks a node description against the one method the interface has.
void expect_exactly_our_interface(GDBusNodeInfo* node) {
    GDBusInterfaceInfo* ours = g_dbus_node_info_lookup_interface(node, "org.SingleInstance.DBus");
    ASSERT_NE(ours, nullptr);
    ASSERT_NE(ours->methods, nullptr);
    ASSERT_NE(ours->methods[0], nullptr);
    EXPECT_EQ(ours->methods[1], nullptr);
    EXPECT_TRUE(ours->signals == nullptr || ours->signals[0] == nullptr);
    EXPECT_TRUE(ours->properties == nullptr || ours->properties[0] == nullptr);
    GDBusMethodInfo* method = ours->methods[0];
    EXPECT_STREQ(method->name, "ExecuteCallback");
    ASSERT_NE(method->in_args, nullptr);
    ASSERT_NE(method->in_args[0], nullptr);
    ASSERT_NE(method->in_args[1], nullptr);
    EXPECT_EQ(method->in_args[2], nullptr);
    EXPECT_STREQ(method->in_args[0]->name, "argv");
    EXPECT_STREQ(method->in_args[0]->signature, "as");
    EXPECT_STREQ(method->in_args[1]->name, "cwd");
    EXPECT_STREQ(method->in_args[1]->signature, "s");
    EXPECT_TRUE(method->out_args == nullptr || method->out_args[0] == nullptr);
}

TEST(BusNames, IntrospectionDescribesTheOneMethod) {
    GDBusNodeInfo* node =
        g_dbus_node_info_new_for_xml(std::string(kIntrospectionXml).c_str(), nullptr);
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->interfaces[0], nullptr);
    EXPECT_EQ(node->interfaces[1], nullptr);
    expect_exactly_our_interface(node);
    // Direction "in" is stated for both arguments, not left to the default.
    EXPECT_NE(std::string(kIntrospectionXml).find(R"(name="argv" type="as" direction="in")"),
              std::string::npos);
    EXPECT_NE(std::string(kIntrospectionXml).find(R"(name="cwd" type="s" direction="in")"),
              std::string::npos);
    g_dbus_node_info_unref(node);
}

// ---- Fixtures ---------------------------------------------------------------------------------

// A private session bus for each test; DBUS_SESSION_BUS_ADDRESS points at it meanwhile.
class PrivateBusTest : public ::testing::Test {
protected:
    // A connection of the test's own to the private bus.
    vorda::test::DBusConnectionPtr connect() const { return m_bus.connect(); }

    vorda::test::PrivateBus m_bus;
    const std::string m_address = m_bus.address();
    vorda::test::ScopedEnv m_session_bus{"DBUS_SESSION_BUS_ADDRESS", m_address};
    vorda::test::TempDir m_dir{"vorda-single-instance"};
};

int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// org.freedesktop.DBus.Peer.Ping to `name`: GDBus answers it on the connection's own worker
// thread, in order with everything else that connection sends and receives, even while the
// program's main context is busy.
void ping(GDBusConnection* connection, const std::string& name) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, name.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    ASSERT_NE(reply, nullptr) << name << ": " << error->message;
    g_variant_unref(reply);
}

// The unique names on the bus other than the bus itself and `except`.
std::vector<std::string> unique_names(GDBusConnection* connection,
                                      const std::set<std::string>& except) {
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus",
                                                  "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    std::vector<std::string> names;
    if (!reply) return names;
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply, "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &name))
        if (name[0] == ':' && !except.count(name)) names.emplace_back(name);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return names;
}

std::string name_owner(GDBusConnection* connection, const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetNameOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (!reply) return {};
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string result = owner;
    g_variant_unref(reply);
    return result;
}

// Records forwarded starts; holds each call until released, so that a test sees the caller
// still waiting for its reply while the callback runs.
class Recorder {
public:
    SecondStartCallback callback() {
        return [this](std::vector<std::string> argv, std::string cwd) {
            std::unique_lock lock(m_mutex);
            m_calls.push_back({std::move(argv), std::move(cwd)});
            m_changed.notify_all();
            m_changed.wait_for(lock, kWait, [&] { return m_released; });
        };
    }
    bool wait_for_calls(size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kWait, [&] { return m_calls.size() >= count; });
    }
    void release() {
        std::lock_guard lock(m_mutex);
        if (!m_released) m_released_at = monotonic_ns();
        m_released = true;
        m_changed.notify_all();
    }
    // The CLOCK_MONOTONIC time of the first release().
    int64_t released_at() {
        std::lock_guard lock(m_mutex);
        return m_released_at;
    }
    std::vector<std::pair<std::vector<std::string>, std::string>> calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    ~Recorder() { release(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    int64_t m_released_at = 0;
    std::vector<std::pair<std::vector<std::string>, std::string>> m_calls;
};

// A second start in its own process (the peer helper), ended if the test leaves it running.
class Peer {
public:
    Peer(std::vector<std::string> args, const fs::path& cwd,
         std::map<std::string, std::optional<std::string>> env) {
        args.insert(args.begin(), VORDA_SINGLE_INSTANCE_PEER);
        m_child = std::make_unique<vorda::test::Child>(
            vorda::test::ChildOptions{.argv = std::move(args), .env = std::move(env), .cwd = cwd});
    }

    bool running() { return m_child->running(); }

    // Waits (bounded) for the exit; the exit status, or nullopt while it still runs.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = kWait) {
        const auto status = m_child->wait_for_exit(limit);
        if (!status) return std::nullopt;
        return status->kind == vorda::test::ExitStatus::Kind::Exited ? status->code : -1;
    }

    // Everything the peer printed; call after it has exited.
    std::string output() const { return m_child->stdout_text(); }
    // The CLOCK_MONOTONIC time at which its start returned; call after it has exited.
    std::optional<int64_t> returned_at() const {
        std::istringstream err(m_child->stderr_text());
        std::string word;
        long long ns = 0;
        if (err >> word >> ns && word == "returned-at") return ns;
        return std::nullopt;
    }

private:
    std::unique_ptr<vorda::test::Child> m_child;
};

// ---- Hand-over ------------------------------------------------------------------------------

TEST_F(PrivateBusTest, ASecondProcessHandsItsArgumentsToTheOwner) {
    Recorder recorder;
    SingleInstance owner;
    auto started = owner.start("org.vorda.Test", {"/opt/vorda/vorda"}, "/", recorder.callback());
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(*started, StartOutcome::Owner);

    const fs::path cwd = m_dir /
                         "w\xff"
                         "rk";
    fs::create_directories(cwd);
    Peer second({"vorda://auth?code=x",
                 "bad\xff"
                 "utf8",
                 ""},
                cwd, {{"VORDA_TEST_APP_ID", "org.vorda.Test"}});
    ASSERT_TRUE(recorder.wait_for_calls(1));
    // The callback is still running, so the second start has no reply yet. Had the owner
    // answered before running it, the answer would have reached the second start by the end of
    // these round trips: the owner's answer to the ping leaves after any earlier reply, and the
    // second start reads its messages in order, so it holds that reply once it answers its own
    // ping. Only then is the callback released.
    auto observer = connect();
    const std::string self = g_dbus_connection_get_unique_name(observer.get());
    const std::string owner_name = name_owner(observer.get(), "org.vorda.Test.SingleInstance");
    ASSERT_FALSE(owner_name.empty());
    ping(observer.get(), owner_name);
    const auto others = unique_names(observer.get(), {self, owner_name});
    ASSERT_EQ(others.size(), 1u) << "the second start's connection";
    ping(observer.get(), others[0]);
    EXPECT_TRUE(second.running());
    recorder.release();

    ASSERT_EQ(second.wait_exit(), 0);
    EXPECT_EQ(second.output(), "handed-over\n");
    const auto returned_at = second.returned_at();
    ASSERT_TRUE(returned_at);
    EXPECT_GT(*returned_at, recorder.released_at()) << "the second start ended before the callback";

    const auto calls = recorder.calls();
    ASSERT_EQ(calls.size(), 1u);
    const std::vector<std::string> expected_argv = {VORDA_SINGLE_INSTANCE_PEER,
                                                    "vorda://auth?code=x",
                                                    "bad\xef\xbf\xbd"
                                                    "utf8",
                                                    ""};
    EXPECT_EQ(calls[0].first, expected_argv);
    EXPECT_EQ(calls[0].second, (m_dir / "w\xef\xbf\xbd"
                                        "rk")
                                   .string());
}

TEST_F(PrivateBusTest, IntrospectionOnTheBusShowsExactlyTheInterface) {
    SingleInstance owner;
    ASSERT_EQ(*owner.start("a.b-c.d", {"x"}, "/", {}), StartOutcome::Owner);

    // What a desktop developer sees with the GLib tool.
    gchar* out = nullptr;
    gint status = -1;
    const std::string command =
        "gdbus introspect --address '" + m_address +
        "' --dest a.b-c.d.SingleInstance --object-path /a/b_c/d/SingleInstance";
    ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), &out, nullptr, &status, nullptr));
    const std::string text = out ? out : "";
    g_free(out);
    ASSERT_EQ(status, 0) << text;
    std::set<std::string> interfaces;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find("interface ");
        if (at != std::string::npos)
            interfaces.insert(line.substr(at + 10, line.find(" {") - at - 10));
    }
    const std::set<std::string> expected = {"org.freedesktop.DBus.Properties",
                                            "org.freedesktop.DBus.Introspectable",
                                            "org.freedesktop.DBus.Peer", "org.SingleInstance.DBus"};
    EXPECT_EQ(interfaces, expected) << text;
    EXPECT_NE(text.find("ExecuteCallback(in  as argv,"), std::string::npos) << text;
    EXPECT_NE(text.find("in  s cwd);"), std::string::npos) << text;

    // And the same description as data.
    auto connection = connect();
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection.get(), "a.b-c.d.SingleInstance", "/a/b_c/d/SingleInstance",
        "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_NE(reply, nullptr) << error->message;
    const gchar* xml = nullptr;
    g_variant_get(reply, "(&s)", &xml);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    ASSERT_NE(node, nullptr);
    expect_exactly_our_interface(node);
    g_dbus_node_info_unref(node);
    g_variant_unref(reply);
}

TEST_F(PrivateBusTest, DifferentIdentifiersRunSideBySideAndTheSameOneHandsOver) {
    Recorder first_calls;
    Recorder second_calls;
    first_calls.release();
    second_calls.release();
    SingleInstance first;
    SingleInstance second;
    ASSERT_EQ(*first.start("org.vorda.One", {"one"}, "/", first_calls.callback()),
              StartOutcome::Owner);
    ASSERT_EQ(*second.start("org.vorda.Two", {"two"}, "/", second_calls.callback()),
              StartOutcome::Owner);

    SingleInstance third;
    auto handed = third.start("org.vorda.Two", {"three", "arg"}, std::nullopt, {});
    ASSERT_TRUE(handed.ok()) << handed.error();
    EXPECT_EQ(*handed, StartOutcome::HandedOver);
    EXPECT_TRUE(first_calls.calls().empty());
    ASSERT_EQ(second_calls.calls().size(), 1u);
    EXPECT_EQ(second_calls.calls()[0].first, (std::vector<std::string>{"three", "arg"}));
    EXPECT_EQ(second_calls.calls()[0].second, "");
}

TEST_F(PrivateBusTest, TheNameIsReleasedWhenTheOwnerGoesAway) {
    {
        SingleInstance owner;
        ASSERT_EQ(*owner.start("org.vorda.Test", {"x"}, "/", {}), StartOutcome::Owner);
    }
    SingleInstance next;
    auto started = next.start("org.vorda.Test", {"x"}, "/", {});
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(*started, StartOutcome::Owner);
}

TEST_F(PrivateBusTest, WithoutABusTheStartIsInactive) {
    for (const std::optional<std::string>& address :
         {std::optional<std::string>("unix:path=" + (m_dir / "no-such-socket").string()),
          std::optional<std::string>("not an address")}) {
        Peer peer({}, m_dir.path(),
                  {{"VORDA_TEST_APP_ID", "org.vorda.Test"}, {"DBUS_SESSION_BUS_ADDRESS", address}});
        ASSERT_EQ(peer.wait_exit(), 0);
        EXPECT_EQ(peer.output(), "inactive\n") << *address;
    }
}

// An owner that holds the name but never answers: the second start gives up after its wait.
TEST_F(PrivateBusTest, AnOwnerThatNeverAnswersFailsTheSecondStartAfterItsWait) {
    auto silent = connect();
    // Swallows every incoming method call, so no reply (not even an error) is ever sent.
    g_dbus_connection_add_filter(
        silent.get(),
        [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
            if (incoming &&
                g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
                g_object_unref(message);
                return nullptr;
            }
            return message;
        },
        nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        silent.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.vorda.Test.SingleInstance", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);

    SingleInstance second(SingleInstance::Options{300ms});
    const auto began = std::chrono::steady_clock::now();
    auto started = second.start("org.vorda.Test", {"x"}, "/", {});
    const auto waited = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(),
              "failed to forward arguments to the running instance: Timeout was reached");
    // The injected wait applies, not the default one.
    EXPECT_LT(waited, kDefaultForwardTimeout);

    // The same through a separate process.
    Peer peer({}, m_dir.path(),
              {{"VORDA_TEST_APP_ID", "org.vorda.Test"}, {"VORDA_TEST_FORWARD_TIMEOUT_MS", "300"}});
    ASSERT_EQ(peer.wait_exit(), 1);
    EXPECT_EQ(peer.output(),
              "error: failed to forward arguments to the running instance: Timeout was reached\n");
    g_dbus_connection_close_sync(silent.get(), nullptr, nullptr);
}

TEST_F(PrivateBusTest, TheOwnerRefusesOversizedAndMalformedCalls) {
    Recorder recorder;
    recorder.release();
    SingleInstance owner;
    ASSERT_EQ(*owner.start("org.vorda.Test", {"x"}, "/", recorder.callback()), StartOutcome::Owner);

    // Too large: refused with a D-Bus error, which fails the second start.
    SingleInstance second;
    auto oversized =
        second.start("org.vorda.Test", {"x", std::string(kMaxForwardedBytes, 'a')}, "/", {});
    ASSERT_FALSE(oversized.ok());
    EXPECT_EQ(oversized.error().rfind("failed to forward arguments to the running instance: ", 0),
              0u);
    EXPECT_NE(oversized.error().find("org.freedesktop.DBus.Error.LimitsExceeded"),
              std::string::npos)
        << oversized.error();

    // A call of the wrong shape never reaches the callback.
    auto connection = connect();
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection.get(), "org.vorda.Test.SingleInstance", "/org/vorda/Test/SingleInstance",
        "org.SingleInstance.DBus", "ExecuteCallback", g_variant_new("(s)", "x"), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    EXPECT_EQ(reply, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS)) << error->message;
    g_error_free(error);

    // Just below the limit still goes through.
    SingleInstance third;
    auto fits =
        third.start("org.vorda.Test", {std::string(kMaxForwardedBytes - 100, 'a')}, "/", {});
    ASSERT_TRUE(fits.ok()) << fits.error();
    EXPECT_EQ(*fits, StartOutcome::HandedOver);
    ASSERT_EQ(recorder.calls().size(), 1u);
    EXPECT_EQ(recorder.calls()[0].first[0].size(), kMaxForwardedBytes - 100);
}

}  // namespace
}  // namespace vorda::single_instance
