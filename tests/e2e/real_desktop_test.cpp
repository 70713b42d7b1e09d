// The app among real desktop components, beside the fakes the other cases use: the
// accessibility bus and its registry, read as an assistive program reads them; the desktop's
// own openers (xdg-open, GIO) with the handler registered by the real desktop tools.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>
#include <climits>
#include <csignal>
#include <filesystem>

#include "desktop_session.h"

using namespace vorda;
using namespace vorda::e2e;
namespace fs = std::filesystem;

namespace {

const std::string kReadyPage = std::string("<!doctype html><html><head><title>Real</title>") + kReportScript +
                               "<script>report({ready: true});</script></head><body><h1>Real</h1></body></html>";

// Whether `name` has an owner on the session's bus.
bool name_owned(DesktopSession& session, const std::string& name) {
    auto bus = session.bus().connect();
    GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

bool wait_name_owned(DesktopSession& session, const std::string& name) {
    return test::wait_until([&] { return name_owned(session, name); }, 20s);
}

// A program of the desktop's, started with the app's environment (display, bus, home).
std::unique_ptr<test::Child> start_peer(DesktopSession& session, std::vector<std::string> argv,
                                        std::map<std::string, std::optional<std::string>> env = {}) {
    test::ChildOptions options;
    options.argv = std::move(argv);
    options.env = session.app_env();
    for (auto& [key, value] : env) options.env[key] = value;
    options.cwd = session.home();
    return std::make_unique<test::Child>(std::move(options));
}

}  // namespace

// The application in the accessibility tree carries the product name, as the window does.
TEST(RealDesktop, TheAccessibilityTreeNamesTheApplicationVorda) {
    DesktopSession session;
    session.page("/app", kReadyPage);
    // The session's accessibility bus, which the toolkit's bridge finds through the session bus.
    auto launcher = start_peer(session, {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});
    ASSERT_TRUE(wait_name_owned(session, "org.a11y.Bus")) << launcher->stderr_text();

    auto app = session.start_app({}, {{"NO_AT_BRIDGE", std::nullopt}});
    ASSERT_TRUE(session.wait_report("ready", true)) << app->stderr_text();
    test::ChildOptions read;
    read.argv = {VORDA_A11Y_EXE, std::to_string(app->pid()), "20000", "name"};
    read.env = session.app_env();
    const auto named = test::run(read, 40s);
    ASSERT_TRUE(named.ok()) << named.out << named.err << app->stderr_text();
    EXPECT_EQ(named.out, "VORDA\n");

    const auto window = session.main_window(*app);
    ASSERT_TRUE(window) << app->stderr_text();
    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe() << app->stderr_text();
}

namespace {

// What the system browser would do with the desktop start page: fetch it and read the code it
// sends back to the app.
std::string code_in(const std::string& page) {
    const std::string mark = "data-code=\"";
    const auto at = page.find(mark);
    if (at == std::string::npos) return {};
    const auto end = page.find('"', at + mark.size());
    return end == std::string::npos ? std::string() : page.substr(at + mark.size(), end - at - mark.size());
}

struct Opener {
    const char* name;
    std::vector<std::string> argv;  // the link goes last
};

class RealOpener : public ::testing::TestWithParam<Opener> {};

}  // namespace

// The sign-in's return through the desktop's own openers, with the handler entry the app
// registered through the real desktop tools: xdg-open on its generic path (no desktop it knows:
// XDG_CURRENT_DESKTOP unset, as under sway or i3), and GIO's.
TEST_P(RealOpener, TheSignInReturnReachesTheAppAndCompletes) {
    // Only the browser is a recorder; the app registers its handler with the real tools.
    SessionOptions options;
    options.launchers = {"xdg-open"};
    DesktopSession session(options);
    const std::map<std::string, std::optional<std::string>> no_desktop = {{"XDG_CURRENT_DESKTOP", std::nullopt},
                                                                          {"DESKTOP_SESSION", std::nullopt},
                                                                          {"KDE_FULL_SESSION", std::nullopt},
                                                                          {"GNOME_DESKTOP_SESSION_ID", std::nullopt}};
    session.page("/inbox", std::string("<!doctype html><html><head>") + kReportScript + R"(
<script>
  fetch('/api/me').then((r) => r.json()).then((me) => report({page: location.pathname, user: me.user}));
</script></head><body>inbox</body></html>)");
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + R"(
<script>
  if (!sessionStorage.getItem('started')) {
    sessionStorage.setItem('started', '1');
    setTimeout(() => { location.href = '/auth/google/start?next=%2Finbox'; }, 50);
  }
</script></head><body>app</body></html>)");

    auto app = session.start_app({}, no_desktop);
    const auto call = session.launchers().wait_for_call(
        [](const test::LauncherCall& c) { return c.program == "xdg-open"; }, 30s);
    ASSERT_TRUE(call && call->argv.size() == 1) << app->stderr_text();
    // The handler is the desktop's default for the scheme, by the real xdg-mime's account.
    const fs::path handler = session.data_home() / "applications" / "vorda-e2e-handler.desktop";
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(handler); }, 20s)) << app->stderr_text();
    auto env = session.app_env();
    env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
    for (const auto& [key, value] : no_desktop) env[key] = value;
    ASSERT_TRUE(test::wait_until(
        [&] {
            const auto query = test::run({.argv = {"xdg-mime", "query", "default", "x-scheme-handler/vorda"}, .env = env});
            return query.ok() && query.out == "vorda-e2e-handler.desktop\n";
        },
        20s))
        << test::read_file(handler);

    // The browser's part, then the desktop's opener with the link the site sends back.
    const std::string code = code_in(test::https_get(call->argv[0]));
    ASSERT_FALSE(code.empty());
    test::ChildOptions open;
    open.argv = GetParam().argv;
    open.argv.push_back("vorda://auth?code=" + code);
    open.env = env;
    open.cwd = session.home();
    // The opener starts the app, which hands the link over and ends; the opener's group goes
    // with its Child, so it is kept until the page has landed.
    test::Child opener(open);

    const auto exchange = session.site().wait_for_request(
        [](const test::SiteRequest& r) { return r.method == "POST" && r.path == "/auth/desktop/exchange"; }, 30s);
    ASSERT_TRUE(exchange) << opener.stdout_text() << opener.stderr_text() << test::read_file(handler);
    EXPECT_NE(exchange->body.find("\"code\":\"" + code + "\""), std::string::npos) << exchange->body;
    const auto landed = session.wait_report("page", "/inbox");
    ASSERT_TRUE(landed);
    EXPECT_EQ((*landed)["user"], "Ada Lovelace");
    const auto opened = opener.wait_for_exit(30s);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->exited_with(0)) << opened->describe() << opener.stderr_text();

    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe();
}

INSTANTIATE_TEST_SUITE_P(Desktop, RealOpener,
                         ::testing::Values(Opener{"XdgOpenGeneric", {"/usr/bin/xdg-open"}},
                                           Opener{"GioOpen", {"gio", "open"}}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// The program a D-Bus service file of the machine's starts (its Exec line), empty when none.
std::string service_program(const fs::path& service) {
    const std::string text = test::read_file(service);
    const auto at = text.find("\nExec=");
    if (at == std::string::npos) return {};
    const auto end = text.find_first_of(" \n", at + 6);
    return text.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
}

}  // namespace

// A notification shown by xfce4-notifyd, which shows the default action only as a labelled
// button (a click on the bubble dismisses it): the button, found in the server's accessibility
// tree and clicked with the pointer, reaches the page's click handler.
TEST(RealDesktop, AClickOnXfceNotifydsButtonReachesThePage) {
    const std::string server_program =
        service_program("/usr/share/dbus-1/services/org.xfce.xfce4-notifyd.Notifications.service");
    ASSERT_FALSE(server_program.empty()) << "xfce4-notifyd is not installed (scripts/install-deps.sh installs it)";
    SessionOptions options;
    options.notifications = false;
    DesktopSession session(options);
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + R"(
<script>
  Notification.requestPermission().then(() => {
    const note = new Notification('Real server', {body: 'shown by xfce4-notifyd'});
    note.onclick = () => report({clicked: true});
    report({notified: true});
  });
</script></head><body>notes</body></html>)");
    auto a11y = start_peer(session, {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});
    ASSERT_TRUE(wait_name_owned(session, "org.a11y.Bus")) << a11y->stderr_text();
    auto server = start_peer(session, {server_program}, {{"NO_AT_BRIDGE", std::nullopt}});
    ASSERT_TRUE(wait_name_owned(session, "org.freedesktop.Notifications")) << server->stderr_text();

    auto app = session.start_app();
    ASSERT_TRUE(session.wait_report("notified", true)) << app->stderr_text();
    // The button as a user sees it: where the server drew it on the screen.
    test::ChildOptions find;
    find.argv = {VORDA_A11Y_EXE, std::to_string(server->pid()), "20000", "find", "push-button", "Open"};
    find.env = session.app_env();
    const auto found = test::run(find, 40s);
    ASSERT_TRUE(found.ok()) << found.err << server->stderr_text();
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_EQ(std::sscanf(found.out.c_str(), "%d %d %d %d", &x, &y, &width, &height), 4) << found.out;
    test::xdotool(session.display(), {"mousemove", "--sync", std::to_string(x + width / 2),
                                      std::to_string(y + height / 2), "click", "1"});
    EXPECT_TRUE(session.wait_report("clicked", true)) << app->stderr_text() << server->stderr_text();

    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe();
}

namespace {

// The panel's strip of the screen (its top `height` rows): the box of the pixels for which
// `match(r, g, b)` holds, as {x, y, width, height}, or nullopt when there are none.
std::optional<std::array<int, 4>> box_of(DesktopSession& session, int height,
                                         const std::function<bool(int, int, int)>& match) {
    test::TempDir dir;
    const fs::path shot = dir.path() / "screen.png";
    if (!test::screenshot(session.display(), shot)) return std::nullopt;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
    if (!image) return std::nullopt;
    const int channels = gdk_pixbuf_get_n_channels(image);
    const int stride = gdk_pixbuf_get_rowstride(image);
    const guchar* pixels = gdk_pixbuf_get_pixels(image);
    int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
    for (int y = 0; y < std::min(height, gdk_pixbuf_get_height(image)); ++y) {
        for (int x = 0; x < gdk_pixbuf_get_width(image); ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            if (!match(p[0], p[1], p[2])) continue;
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x);
            bottom = std::max(bottom, y);
        }
    }
    g_object_unref(image);
    if (right < 0) return std::nullopt;
    return std::array<int, 4>{left, top, right - left + 1, bottom - top + 1};
}

// The app's icon: its blue tile. The attention icon's mark: its red.
bool icon_blue(int r, int g, int b) { return b > 140 && r < 90 && g > 60 && g < 150; }
bool mark_red(int r, int g, int b) { return r > 190 && g < 70 && b < 70; }

// The icons as the package installs them, into a data folder of the test's.
void install_icons(const fs::path& share) {
    const fs::path source = fs::path(VORDA_E2E_FIXTURES).parent_path().parent_path().parent_path() / "data/icons";
    for (const char* size : {"16x16", "32x32", "48x48", "64x64", "128x128", "256x256"}) {
        const fs::path apps = share / "icons/hicolor" / size / "apps";
        fs::create_directories(apps);
        fs::copy_file(source / "hicolor" / size / "vorda.png", apps / (std::string(VORDA_E2E_APP_ID) + ".png"));
        fs::copy_file(source / "hicolor" / size / "vorda-attention.png",
                      apps / (std::string(VORDA_E2E_APP_ID) + "-attention.png"));
    }
    test::write_file(share / "icons/hicolor/index.theme",
                     test::read_file("/usr/share/icons/hicolor/index.theme"));
}

constexpr const char* kPanelConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="icon-size" type="uint" value="24"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";

}  // namespace

// xfce4-panel's status tray, a real host of the app's panel item on X11: it draws the app's icon
// (the theme's, by name), a click on it with the pointer hides the window and a second shows it,
// and unread messages bring the attention icon the item names (the icon with its red mark).
TEST(RealDesktop, XfcePanelsTrayShowsTheItemAndItsAttentionState) {
    const std::string settings_program = service_program("/usr/share/dbus-1/services/org.xfce.Xfconf.service");
    ASSERT_FALSE(settings_program.empty()) << "xfce4-panel is not installed (scripts/install-deps.sh installs it)";
    DesktopSession session;
    session.page("/app", std::string("<!doctype html><html><head><title>Inbox</title>") + kReportScript + R"(
<script>
  let title = '';
  setInterval(() => fetch('/title.json', {cache: 'no-store'}).then((r) => r.ok ? r.json() : null).then((d) => {
    if (!d || d.title === title) return;
    title = d.title;
    document.title = d.title;
    report({titled: d.title});
  }).catch(() => {}), 100);
  report({ready: true});
</script></head><body>inbox</body></html>)");
    test::write_file(session.home() / "config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml", kPanelConfig);
    const fs::path share = session.home() / "share";
    install_icons(share);
    const std::map<std::string, std::optional<std::string>> panel_env = {
        {"XDG_DATA_DIRS", share.string() + ":/usr/local/share:/usr/share"}, {"SESSION_MANAGER", std::nullopt}};
    auto settings = start_peer(session, {settings_program}, panel_env);
    ASSERT_TRUE(wait_name_owned(session, "org.xfce.Xfconf")) << settings->stderr_text();
    auto panel = start_peer(session, {"xfce4-panel"}, panel_env);
    ASSERT_TRUE(wait_name_owned(session, "org.kde.StatusNotifierWatcher")) << panel->stderr_text();

    auto app = session.start_app();
    ASSERT_TRUE(session.wait_report("ready", true)) << app->stderr_text();
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window) << app->stderr_text();
    // The panel draws the icon in its strip.
    std::optional<std::array<int, 4>> icon;
    ASSERT_TRUE(test::wait_until([&] { return (icon = box_of(session, 32, icon_blue)).has_value(); }, 20s))
        << panel->stderr_text();
    EXPECT_LE((*icon)[2], 32);
    EXPECT_FALSE(box_of(session, 32, mark_red)) << "the attention mark before anything is unread";

    const auto shown = [&] { return !test::search_windows(session.display(), {.pid = app->pid()}).empty(); };
    const auto click_icon = [&] {
        test::xdotool(session.display(), {"mousemove", "--sync", std::to_string((*icon)[0] + (*icon)[2] / 2),
                                          std::to_string((*icon)[1] + (*icon)[3] / 2), "click", "1"});
    };
    // The window is in front: a click hides it, the next shows it.
    ASSERT_TRUE(test::wait_until([&] { return test::active_window(session.display()) == *window; }, 10s));
    click_icon();
    EXPECT_TRUE(test::wait_until([&] { return !shown(); }, 10s)) << app->stderr_text();
    click_icon();
    EXPECT_TRUE(test::wait_until(shown, 10s)) << app->stderr_text();

    // Unread messages: the panel draws the attention icon by the name the item gives.
    session.file("title.json", R"({"title": "(3) Inbox"})");
    ASSERT_TRUE(session.wait_report("titled", "(3) Inbox"));
    std::optional<std::array<int, 4>> mark;
    EXPECT_TRUE(test::wait_until([&] { return (mark = box_of(session, 32, mark_red)).has_value(); }, 20s))
        << panel->stderr_text();
    if (mark) {
        // Where the icon is.
        EXPECT_GE((*mark)[0], (*icon)[0] - 4);
        EXPECT_LE((*mark)[0] + (*mark)[2], (*icon)[0] + (*icon)[2] + 4);
    }
    session.file("title.json", R"({"title": "Inbox"})");
    ASSERT_TRUE(session.wait_report("titled", "Inbox"));
    EXPECT_TRUE(test::wait_until([&] { return !box_of(session, 32, mark_red); }, 20s));

    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe();
}
