// The app among real desktop components, beside the fakes the other cases use: the
// accessibility bus and its registry, read as an assistive program reads them.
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
    read.argv = {VORDA_A11Y_APP_NAME_EXE, std::to_string(app->pid()), "20000"};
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
