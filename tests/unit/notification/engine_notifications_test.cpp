#include <gtest/gtest.h>

#include <glib.h>

#include "vorda/notification/engine_notifications.h"

namespace vorda::notification {
namespace {

const AppIdentity kApp{"vorda-e2e", "VORDA"};

// The engine's own Notify for a worker's notification, as WebKitGTK 2.50 sends it.
GVariant* engine_body(uint32_t replaces) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Acknowledge");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string("org.webkit.app-1e23"));
    return g_variant_ref_sink(g_variant_new("(susssasa{sv}i)", "vorda-e2e", replaces, "", "Ana",
                                            "are <b>you</b> there?", &actions, &hints, -1));
}

TEST(EngineNotifications, TheEnginesNotifyIsSentAsThePagesWithItsTitleBodyAndReplacedOne) {
    GVariant* body = engine_body(5);
    const auto engine = read_notify_body(body);
    g_variant_unref(body);
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->summary, "Ana");
    EXPECT_EQ(engine->replaces_id, 5u);
    EXPECT_EQ(engine->actions, (std::vector<std::string>{"default", "Acknowledge"}));

    const NotifyRequest sent = conform_engine_notify(*engine, kApp);
    NotificationOptions page;
    page.title = "Ana";
    page.body = "are <b>you</b> there?";
    NotifyRequest expected = build_notify_request(page, kApp, ListenForActions::Yes);
    expected.replaces_id = 5;
    EXPECT_EQ(sent, expected);
}

TEST(EngineNotifications, ABodyOfAnotherShapeIsNotRead) {
    for (GVariant* body :
         {g_variant_new("(s)", "x"), g_variant_new("(susss)", "a", 0u, "", "t", "b")}) {
        g_variant_ref_sink(body);
        EXPECT_FALSE(read_notify_body(body));
        g_variant_unref(body);
    }
    EXPECT_FALSE(read_notify_body(nullptr));
}

}  // namespace
}  // namespace vorda::notification
