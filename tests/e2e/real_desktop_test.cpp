// The app among real desktop components, beside the fakes the other cases use: the
// accessibility bus and its registry, read as an assistive program reads them; the desktop's
// own openers (xdg-open, GIO) with the handler registered by the real desktop tools.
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
    find.argv = {VORDA_A11Y_EXE, std::to_string(server->pid()), "20000", "find", "push button", "Open"};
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
