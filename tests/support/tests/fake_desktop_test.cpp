// The fake notification server and settings portal, called over a private bus as the app does.
#include <gtest/gtest.h>

#include <set>

#include "vorda/test/fake_desktop.h"
#include "vorda/test/private_bus.h"
#include "vorda/test/wait.h"

namespace vorda::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// unique_ptr skips this for null, so the empty result of a failed call needs no special case.
struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Records the signals a name emits, delivered while the test waits with wait_until_dispatching.
class SignalRecorder {
public:
    // Signals arrive through the main context of the thread that subscribes. The callback gets
    // this as a bare pointer, so the object must stay where it is until it has unsubscribed.
    SignalRecorder(GDBusConnection* connection, const char* sender, const char* interface)
        : m_connection(connection) {
        m_id = g_dbus_connection_signal_subscribe(
            connection, sender, interface, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, const char*, const char* name,
               GVariant* parameters, gpointer data) {
                // Stores the signal's name with its printed arguments directly behind it, for
                // instance "NotificationClosed(2, 2)", so that tests can compare plain strings.
                gchar* text = g_variant_print(parameters, FALSE);
                static_cast<SignalRecorder*>(data)->m_seen.push_back(std::string(name) + text);
                g_free(text);
            },
            this, nullptr);
    }
    ~SignalRecorder() { g_dbus_connection_signal_unsubscribe(m_connection, m_id); }
    // Looks through everything recorded so far, so a signal that came before this call counts too,
    // and the order of signals is not checked.
    bool wait_for(const std::string& signal) {
        return wait_until_dispatching(
            [&] { return std::find(m_seen.begin(), m_seen.end(), signal) != m_seen.end(); }, 5s);
    }
    const std::vector<std::string>& seen() const { return m_seen; }

private:
    // Not owned. The tests create the connection before the recorder, so it is still there when
    // the recorder unsubscribes.
    GDBusConnection* m_connection;
    guint m_id = 0;
    std::vector<std::string> m_seen;
};

// Makes a blocking call of at most 5 s and takes over parameters when they are floating, as fresh
// g_variant_new results are. A failure gives a null result: with error_name the caller expects it
// may fail and gets the D-Bus error name, without it the test fails. On success error_name is left
// as it was.
VariantPtr call(GDBusConnection* connection, const char* name, const char* path,
                const char* interface, const char* method, GVariant* parameters,
                std::string* error_name = nullptr) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection, name, path, interface, method, parameters, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        if (error_name) {
            // Null for an error that did not come over the bus with a name; the caller then sees
            // an empty string.
            gchar* remote = g_dbus_error_get_remote_error(error);
            *error_name = remote ? remote : "";
            g_free(remote);
        } else {
            ADD_FAILURE() << method << ": " << error->message;
        }
        g_error_free(error);
    }
    return VariantPtr(reply);
}

// Builds the arguments of Notify as a floating value, which the call that uses it takes over. The
// hints have three different value types, and the texts hold markup, quotes and a two-byte UTF-8
// character, so that the test can check that each comes through unchanged.
GVariant* notify_args(uint32_t replaces_id, const char* summary) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("vorda.test"));
    g_variant_builder_add(&hints, "{sv}", "transient", g_variant_new_boolean(TRUE));
    // Keys and labels alternate, and the null ends the list for the ^as format.
    const char* actions[] = {"default", "Open", "reply", "Reply \"now\"", nullptr};
    // Using the builder here also finishes it, so hints needs no clearing of its own.
    return g_variant_new("(susss^asa{sv}i)", "VORDA", replaces_id, "icon-name", summary,
                         "body <b>text</b> \xc3\xbc", actions, &hints, -1);
}

// Returns the id the server gave, or 0 when the call failed, in which case call() has already
// failed the test.
uint32_t notify(GDBusConnection* connection, uint32_t replaces_id, const char* summary) {
    auto reply = call(connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                      "org.freedesktop.Notifications", "Notify", notify_args(replaces_id, summary));
    uint32_t id = 0;
    if (reply) g_variant_get(reply.get(), "(u)", &id);
    return id;
}

TEST(FakeDesktop, AnswersNotifyRecordsItAndEmitsSignalsOnRequest) {
    PrivateBus bus;
    FakeDesktop desktop(bus, {.portal = false});
    auto connection = bus.connect();
    SignalRecorder signals(connection.get(), "org.freedesktop.Notifications",
                           "org.freedesktop.Notifications");

    // New notifications count up from 1, while a replacing one keeps the id it names, so the third
    // call gives 1 again and not 3.
    EXPECT_EQ(notify(connection.get(), 0, "first"), 1u);
    EXPECT_EQ(notify(connection.get(), 0, "second"), 2u);
    EXPECT_EQ(notify(connection.get(), 1, "first again"), 1u);

    auto second =
        desktop.wait_for_notify([](const NotifyCall& c) { return c.summary == "second"; }, 5s);
    ASSERT_TRUE(second);
    // The server must record the caller's unique bus name, not anything the caller put in the
    // arguments.
    EXPECT_EQ(second->sender, g_dbus_connection_get_unique_name(connection.get()));
    EXPECT_EQ(second->app_name, "VORDA");
    EXPECT_EQ(second->replaces_id, 0u);
    EXPECT_EQ(second->app_icon, "icon-name");
    EXPECT_EQ(second->body, "body <b>text</b> \xc3\xbc");
    EXPECT_EQ(second->actions,
              (std::vector<std::string>{"default", "Open", "reply", "Reply \"now\""}));
    EXPECT_EQ(second->hints,
              (json{{"urgency", 2}, {"desktop-entry", "vorda.test"}, {"transient", true}}));
    EXPECT_EQ(second->expire_timeout, -1);
    EXPECT_EQ(second->id, 2u);
    // The replacing call is recorded as an entry of its own, so there are three calls for two
    // notifications.
    ASSERT_EQ(desktop.notify_calls().size(), 3u);
    EXPECT_EQ(desktop.notify_calls()[2].replaces_id, 1u);

    auto capabilities =
        call(connection.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
             "org.freedesktop.Notifications", "GetCapabilities", nullptr);
    ASSERT_TRUE(capabilities);
    gchar* printed = g_variant_print(capabilities.get(), FALSE);
    // Checks the order of the capabilities as well, since the printed text is compared whole.
    EXPECT_STREQ(printed, "(['body', 'actions', 'body-markup'],)");
    g_free(printed);

    desktop.invoke_action(2, "reply");
    EXPECT_TRUE(signals.wait_for("ActionInvoked(2, 'reply')"));
    // The second argument is the reason, which the signal below must repeat.
    desktop.close_notification(2, 2);
    EXPECT_TRUE(signals.wait_for("NotificationClosed(2, 2)"));
    // Closed by the client this time, not by the test, and the server itself supplies the reason
    // 3.
    call(connection.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
         "org.freedesktop.Notifications", "CloseNotification", g_variant_new("(u)", 1u));
    EXPECT_TRUE(signals.wait_for("NotificationClosed(1, 3)"));
    // One action and two closings. The Notify calls, the replacing one included, must not have
    // emitted anything.
    EXPECT_EQ(signals.seen().size(), 3u);
}

TEST(FakeDesktop, DelayedNotifyDoesNotBlockOtherCalls) {
    PrivateBus bus;
    FakeDesktop desktop(bus, {.portal = false, .notify_delay = 1500ms});
    auto connection = bus.connect();
    std::optional<uint32_t> id;
    // Sent without blocking, because call() would sit out the whole delay and leave no time to
    // test other calls. The callback stores the id once the main context runs.
    g_dbus_connection_call(
        connection.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify", notify_args(0, "slow"), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            // A failed call leaves id empty, so the failure shows up below as a wait that runs
            // out.
            if (reply) {
                uint32_t value = 0;
                g_variant_get(reply, "(u)", &value);
                *static_cast<std::optional<uint32_t>*>(data) = value;
                g_variant_unref(reply);
            }
        },
        &id);
    // The call is recorded when it arrives, not when it is answered, so this can succeed during
    // the delay.
    ASSERT_TRUE(
        desktop.wait_for_notify([](const NotifyCall& c) { return c.summary == "slow"; }, 5s));
    // The server still answers while the Notify reply is held back.
    EXPECT_TRUE(call(connection.get(), "org.freedesktop.Notifications",
                     "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                     "GetServerInformation", nullptr));
    EXPECT_FALSE(id.has_value());
    // Runs the main context so that the callback can store the id; the 10 s leave ample room for
    // the delay of 1.5 s.
    EXPECT_TRUE(wait_until_dispatching([&] { return id.has_value(); }, 10s));
    EXPECT_EQ(id, 1u);

    // With the delay gone the blocking helper can be used again. The slow call took id 1, so this
    // one gets 2.
    desktop.set_notify_delay(0ms);
    EXPECT_EQ(notify(connection.get(), 0, "fast"), 2u);
}

TEST(FakeDesktop, HeldRepliesWaitForTheTestAndIdsStartWhereAsked) {
    PrivateBus bus;
    // Replies are held until the test lets them go, so this test does not hang on timing as one
    // with a delay does.
    FakeDesktop desktop(bus, {.portal = false, .hold_replies = true, .first_id = 100});
    auto connection = bus.connect();
    std::optional<uint32_t> id;
    g_dbus_connection_call(
        connection.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify", notify_args(0, "held"), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Reads the reply as in the delayed test: id is set only when the call succeeds.
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (reply) {
                uint32_t value = 0;
                g_variant_get(reply, "(u)", &value);
                *static_cast<std::optional<uint32_t>*>(data) = value;
                g_variant_unref(reply);
            }
        },
        &id);
    ASSERT_TRUE(
        desktop.wait_for_notify([](const NotifyCall& c) { return c.summary == "held"; }, 5s));
    // The wait above shows that the call has arrived, and the count that its reply has not been
    // sent.
    EXPECT_EQ(desktop.held_count(), 1u);
    desktop.release_held();
    EXPECT_TRUE(wait_until_dispatching([&] { return id.has_value(); }, 10s));
    // The first notification takes first_id itself, not the number after it.
    EXPECT_EQ(id, 100u);
    EXPECT_EQ(desktop.held_count(), 0u);
}

// Runs the same AddMatch call on a bus that allows match rules and on one that refuses them, so
// the refusal can be put down to that option alone.
TEST(PrivateBus, RefusesMatchRulesWhenAskedAndStopsOnRequest) {
    for (const auto rules : {MatchRules::Allowed, MatchRules::Refused}) {
        PrivateBus bus({.match_rules = rules});
        auto connection = bus.connect();
        std::string error;
        // Passing error keeps a refusal from failing the test inside call(). An accepted rule
        // gives an empty reply, which is still not null.
        const bool added = call(connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "AddMatch",
                                g_variant_new("(s)", "type='signal',interface='org.vorda.Test'"),
                                &error) != nullptr;
        EXPECT_EQ(added, rules == MatchRules::Allowed) << error;

        // The client end must notice the stop by itself, which is checked by waiting for its
        // connection to become closed.
        bus.stop();
        EXPECT_TRUE(wait_until_dispatching(
            [&] { return g_dbus_connection_is_closed(connection.get()); }, 5s));
    }
}

TEST(FakeDesktop, PortalServesAndChangesTheColorScheme) {
    PrivateBus bus;
    // Leaves the notification server out and starts with color scheme 1, the value the reads below
    // expect.
    FakeDesktop desktop(bus, {.notifications = false, .color_scheme = 1});
    auto connection = bus.connect();
    SignalRecorder signals(connection.get(), "org.freedesktop.portal.Desktop",
                           "org.freedesktop.portal.Settings");
    // Returns the printed reply, or an empty string when the call failed, so that each check is a
    // single comparison.
    auto read = [&](const char* method, const char* name_space, const char* key,
                    std::string* error = nullptr) -> std::string {
        auto reply = call(connection.get(), "org.freedesktop.portal.Desktop",
                          "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                          method, g_variant_new("(ss)", name_space, key), error);
        if (!reply) return "";
        // TRUE prints the types as well, so that an empty dictionary shows its type too. Values
        // inside a variant carry theirs either way.
        gchar* text = g_variant_print(reply.get(), TRUE);
        std::string result = text;
        g_free(text);
        return result;
    };
    // ReadOne wraps the value in one variant and Read in two, as the doubled angle brackets show.
    EXPECT_EQ(read("ReadOne", "org.freedesktop.appearance", "color-scheme"), "(<uint32 1>,)");
    EXPECT_EQ(read("Read", "org.freedesktop.appearance", "color-scheme"), "(<<uint32 1>>,)");
    std::string error;
    // An unknown key must give the portal's own error name, which a client can tell from a portal
    // that is not there.
    EXPECT_EQ(read("ReadOne", "org.freedesktop.appearance", "accent-color", &error), "");
    EXPECT_EQ(error, "org.freedesktop.portal.Error.NotFound");

    // Pairs of requested namespaces and the expected reply: an exact name, a pattern ending in a
    // star, no names at all, which means everything, and a name the portal does not serve, which
    // gives an empty dictionary and not an error.
    const std::pair<std::vector<const char*>, const char*> read_all_cases[] = {
        {{"org.freedesktop.appearance"},
         "({'org.freedesktop.appearance': {'color-scheme': <uint32 1>}},)"},
        {{"org.freedesktop.*"}, "({'org.freedesktop.appearance': {'color-scheme': <uint32 1>}},)"},
        {{}, "({'org.freedesktop.appearance': {'color-scheme': <uint32 1>}},)"},
        {{"org.gnome.desktop.interface"}, "(@a{sa{sv}} {},)"},
    };
    for (const auto& [namespaces, expected] : read_all_cases) {
        // The table is const, so a copy takes the null that ^as needs at the end. For the case
        // without names the list is then just that null.
        std::vector<const char*> list = namespaces;
        list.push_back(nullptr);
        auto reply = call(connection.get(), "org.freedesktop.portal.Desktop",
                          "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                          "ReadAll", g_variant_new("(^as)", list.data()));
        ASSERT_TRUE(reply);
        gchar* text = g_variant_print(reply.get(), TRUE);
        EXPECT_STREQ(text, expected);
        g_free(text);
    }

    // The change must be announced by a signal and also show in the next read.
    desktop.set_color_scheme(2);
    EXPECT_TRUE(signals.wait_for(
        "SettingChanged('org.freedesktop.appearance', 'color-scheme', <uint32 2>)"));
    EXPECT_EQ(read("ReadOne", "org.freedesktop.appearance", "color-scheme"), "(<uint32 2>,)");
    // The set compares which methods were logged, not how often: ReadOne was called three times
    // and ReadAll four, yet each appears once. An entry without a call name would add an empty
    // string and fail the comparison.
    std::set<std::string> logged;
    for (const auto& entry : desktop.calls()) logged.insert(entry.value("call", ""));
    EXPECT_EQ(logged, (std::set<std::string>{"Read", "ReadOne", "ReadAll"}));
}

TEST(FakeDesktop, RefusesToStartWhenItsNamesAreTaken) {
    PrivateBus bus;
    FakeDesktop first(bus);
    // The second one asks for no portal, so the notification name alone, held by the first on the
    // same bus, must be enough to make the constructor throw.
    EXPECT_THROW(FakeDesktop(bus, {.portal = false}), std::runtime_error);
}

}  // namespace
}  // namespace vorda::test
