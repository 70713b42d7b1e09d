// The unread badge a dock shows on the app's launcher, from the count at the start of the main
// window's page title.
#include <string>
#include <vector>

#include "desktop_session.h"

using namespace vorda;
using namespace vorda::e2e;

namespace {

struct Update {
    std::string path;
    std::string app_uri;
    std::optional<int64_t> count;
    std::optional<bool> count_visible;
};

// A dock on the session bus: records every launcher-entry Update it sees.
class Dock {
public:
    explicit Dock(test::PrivateBus& bus) : m_bus(bus.connect()) {
        m_subscription = g_dbus_connection_signal_subscribe(m_bus.get(), nullptr, "com.canonical.Unity.LauncherEntry",
                                                            "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                            on_update, this, nullptr);
    }
    ~Dock() { g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription); }

    std::vector<Update> updates;

private:
    static void on_update(GDBusConnection*, const char*, const char* path, const char*, const char*,
                          GVariant* parameters, gpointer data) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv})"))) return;
        const char* uri = nullptr;
        GVariantIter* properties = nullptr;
        g_variant_get(parameters, "(&sa{sv})", &uri, &properties);
        Update update{path, uri, {}, {}};
        const char* name = nullptr;
        GVariant* value = nullptr;
        while (g_variant_iter_next(properties, "{&sv}", &name, &value)) {
            if (std::string_view(name) == "count" && g_variant_is_of_type(value, G_VARIANT_TYPE_INT64))
                update.count = g_variant_get_int64(value);
            if (std::string_view(name) == "count-visible" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
                update.count_visible = g_variant_get_boolean(value);
            g_variant_unref(value);
        }
        g_variant_iter_free(properties);
        static_cast<Dock*>(data)->updates.push_back(std::move(update));
    }

    test::DBusConnectionPtr m_bus;
    guint m_subscription = 0;
};

// Counts up to 3 in one burst as it loads, then takes each title the test writes to
// /title.json, and reports each title it has set.
const std::string kInboxPage = std::string("<!doctype html><html><head><title>Inbox</title>") + kReportScript + R"(
<script>
  for (const n of [1, 2, 3]) document.title = '(' + n + ') Inbox';
  report({titled: document.title});
  let last = '';
  setInterval(() => fetch('/title.json', {cache: 'no-store'}).then((r) => r.ok ? r.json() : null).then((d) => {
    if (!d || d.title === last) return;
    last = d.title;
    document.title = d.title;
    report({titled: d.title});
  }).catch(() => {}), 100);
</script></head><body>Inbox</body></html>)";

}  // namespace

TEST(LauncherBadge, FollowsTheUnreadCountInTheMainWindowsTitle) {
    DesktopSession session;
    session.page("/app", kInboxPage);
    Dock dock(session.bus());

    auto app = session.start_app();
    ASSERT_TRUE(session.wait_report("titled", "(3) Inbox")) << app->stderr_text();
    const std::string app_uri = std::string("application://") + VORDA_E2E_APP_ID + ".desktop";

    // The burst settles into one update with its last count.
    ASSERT_TRUE(test::wait_until_dispatching([&] { return !dock.updates.empty(); }, 30s)) << app->stderr_text();
    EXPECT_EQ(dock.updates[0].app_uri, app_uri);
    EXPECT_EQ(dock.updates[0].count, 3);
    EXPECT_EQ(dock.updates[0].count_visible, true);

    // The window keeps its own title whatever the page calls itself.
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    const auto name = test::xprop(session.display(), *window, "_NET_WM_NAME");
    ASSERT_TRUE(name);
    EXPECT_NE(name->find("\"VORDA\""), std::string::npos) << *name;

    session.file("title.json", R"({"title": "Inbox"})");
    ASSERT_TRUE(session.wait_report("titled", "Inbox"));
    ASSERT_TRUE(test::wait_until_dispatching([&] { return dock.updates.size() >= 2; }, 30s));
    EXPECT_EQ(dock.updates[1].app_uri, app_uri);
    EXPECT_EQ(dock.updates[1].count, std::nullopt);
    EXPECT_EQ(dock.updates[1].count_visible, false);

    // A new count after that is the sentinel that no other update came in between.
    session.file("title.json", R"({"title": "(12) Inbox"})");
    ASSERT_TRUE(test::wait_until_dispatching([&] { return dock.updates.size() >= 3; }, 30s));
    EXPECT_EQ(dock.updates.size(), 3u);
    EXPECT_EQ(dock.updates[2].count, 12);
    EXPECT_EQ(dock.updates[2].count_visible, true);
    for (const auto& u : dock.updates) EXPECT_EQ(u.path, dock.updates[0].path);

    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe();
}
