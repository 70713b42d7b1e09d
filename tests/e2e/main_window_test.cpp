// The main window as a user sees it: where it opens, how it looks, what every page gets, where
// the web data lives, how the app ends.
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "desktop_session.h"

using namespace vorda;
using namespace vorda::e2e;
namespace fs = std::filesystem;

namespace {

// Runs the built application in a desktop session of its own and checks it from two sides: JSON
// reports posted by scripts in the served pages, and the window, files and exit status seen from
// outside. Tests that serve a page register it before the app starts, because the app asks for
// /app as soon as it is up. A run that works ends through close_app, while a refused start is
// recognised by SIGABRT together with its message on stderr. The last test needs no session and
// starts a copied executable directly.
const std::string kPageReport = std::string(kReportScript) + R"(
<script>
  report({placeholders: {
    platform: window.__VORDA_DESKTOP__ && window.__VORDA_DESKTOP__.platform,
    version: window.__VORDA_DESKTOP__ && window.__VORDA_DESKTOP__.version,
    dataDesktop: document.documentElement.dataset.desktop || null,
    hasIpc: typeof window.__VORDA_IPC__,
    hasApi: typeof window.__VORDA__,
    frozen: Object.isFrozen(window.__VORDA_DESKTOP__),
  }});
</script>)";

}  // namespace

TEST(MainWindow, OpensOnTheSiteWithTitleSizesIconAndPageScript) {
    DesktopSession session;
    session.page("/app", "<!doctype html><html><head>" + kPageReport +
                             "</head><body><h1>App</h1><iframe src=\"/frame\"></iframe></body></html>");
    // The frame comes from the same site as the page around it, so being in a frame is the only
    // thing that can keep the scripts out. It can still report, because its own markup includes
    // the report script.
    session.page("/frame", std::string("<!doctype html><html><head>") + kReportScript + R"(
<script>
  report({frame: {marker: typeof window.__VORDA_DESKTOP__, ipc: typeof window.__VORDA_IPC__,
                  api: typeof window.__VORDA__,
                  dataDesktop: document.documentElement.dataset.desktop || null}});
</script></head><body>frame</body></html>)");

    auto app = session.start_app();
    ASSERT_TRUE(session.site().wait_for_path("/app", 30s)) << app->stderr_text();

    const auto placeholders = session.wait_report("placeholders");
    ASSERT_TRUE(placeholders);
    const auto& p = (*placeholders)["placeholders"];
    EXPECT_EQ(p["platform"], "linux");
    // This literal has to change together with the application's version.
    EXPECT_EQ(p["version"], "0.1.3");
    EXPECT_EQ(p["dataDesktop"], "linux");
    EXPECT_EQ(p["hasIpc"], "object");
    EXPECT_EQ(p["hasApi"], "object");
    EXPECT_EQ(p["frozen"], true);

    // A document in a frame gets none of our scripts.
    const auto frame = session.wait_report("frame");
    ASSERT_TRUE(frame);
    EXPECT_EQ((*frame)["frame"]["marker"], "undefined");
    EXPECT_EQ((*frame)["frame"]["ipc"], "undefined");
    EXPECT_EQ((*frame)["frame"]["api"], "undefined");
    // A missing data attribute reads as undefined in the page, and the page turns that into null
    // so that the key stays in the JSON. The key must exist: indexing a const JSON object with a
    // missing key is undefined behaviour.
    EXPECT_EQ((*frame)["frame"]["dataDesktop"], nullptr);

    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    const auto geometry = test::window_geometry(session.display(), *window);
    ASSERT_TRUE(geometry);
    // The size is read before the resize below, which needs it as its starting point.
    EXPECT_EQ(geometry->width, 1280);
    EXPECT_EQ(geometry->height, 820);
    const auto hints = test::normal_hints(session.display(), *window);
    ASSERT_TRUE(hints);
    ASSERT_TRUE(hints->min_size);
    EXPECT_EQ(*hints->min_size, std::make_pair(880, 560));
    const auto icon = test::xprop(session.display(), *window, "_NET_WM_ICON");
    ASSERT_TRUE(icon);
    EXPECT_NE(icon->find("Icon (32 x 32)"), std::string::npos) << *icon;
    EXPECT_TRUE(test::net_wm_state(session.display(), *window).count("_NET_WM_STATE_MAXIMIZED_VERT") == 0);

    // The window cannot be made smaller than its minimum: the window manager answers the request
    // with the smallest size the window allows.
    test::xdotool(session.display(), {"windowsize", test::window_id_hex(*window), "300", "200"});
    // Declared outside the wait so that the last reading is still there for the exact checks after
    // it.
    std::optional<test::Geometry> resized;
    EXPECT_TRUE(test::wait_until(
        [&] {
            resized = test::window_geometry(session.display(), *window);
            // Waits for any change instead of the expected size, so a wrong limit shows up below
            // with its real numbers. From 1280 x 820, a request for 300 x 200 has to end at 880 x
            // 560.
            return resized && (resized->width != geometry->width || resized->height != geometry->height);
        },
        10s))
        << "the window manager did not answer the resize";
    // The wait above only records a failure and goes on, so the reading may still be empty here
    // and must be checked before it is dereferenced.
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->width, 880);
    EXPECT_EQ(resized->height, 560);

    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe();
}

TEST(MainWindow, CookiesSurviveARestartInAPrivateDataFolder) {
    DesktopSession session;
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + R"(
<script>
  fetch('/__set-cookie?session=abc123').then((r) => report({cookieSet: r.status}));
</script></head><body>app</body></html>)");

    {
        // The first run lives in its own block and has exited before the cookie file is read and
        // the second run starts on the same data folder.
        auto app = session.start_app();
        ASSERT_TRUE(session.wait_report("cookieSet")) << app->stderr_text();
        const auto window = session.main_window(*app);
        ASSERT_TRUE(window);
        const auto status = session.close_app(*app, *window);
        ASSERT_TRUE(status && status->exited_with(0));
    }

    const fs::path folder = session.data_home() / VORDA_E2E_APP_ID;
    // The struct keyword is required, since the function stat hides the type of the same name.
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0) << folder;
    // st_mode also carries the file type, so the mask keeps just the permission bits: a directory
    // with mode 040700 gives 0700, which means access for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const std::string cookies = test::read_file(folder / "cookies");
    EXPECT_NE(cookies.find("session"), std::string::npos) << cookies;
    EXPECT_NE(cookies.find("abc123"), std::string::npos);

    // The second run sends the cookie with its very first request.
    const auto before = session.site().requests().size();
    auto again = session.start_app();
    // The first run asked for /app before its page had fetched the cookie, so that request has no
    // cookie header and cannot match. A match therefore belongs to the second run, which could
    // only have read the cookie from disk.
    const auto request = session.site().wait_for_request(
        [&](const test::SiteRequest& r) { return r.path == "/app" && r.time_ms > 0 && !r.header("cookie").empty(); },
        30s);
    ASSERT_TRUE(request) << again->stderr_text();
    EXPECT_GT(session.site().requests().size(), before);
    EXPECT_NE(request->header("cookie").find("session=abc123"), std::string::npos);
    const auto window = session.main_window(*again);
    ASSERT_TRUE(window);
    const auto status = session.close_app(*again, *window);
    ASSERT_TRUE(status && status->exited_with(0));
}

TEST(MainWindow, DataFolderFallsBackToHomeWhenDataHomeIsUnsetOrRelative) {
    DesktopSession session;
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript +
                             "<script>fetch('/__set-cookie?k=v').then(() => report({ready: 1}));</script></head></html>");
    // An empty optional stands for an unset variable. The second value is relative, which the XDG
    // base directory rules treat as invalid, so both turns must end in the same default folder
    // under the home.
    for (const std::optional<std::string>& data_home : {std::optional<std::string>(), std::optional<std::string>("relative/data")}) {
        const fs::path expected = session.home() / ".local/share" / VORDA_E2E_APP_ID;
        // Both turns expect the same folder; without this removal the cookie file of the first
        // turn would satisfy the check in the second.
        fs::remove_all(expected);
        auto app = session.start_app({}, {{"XDG_DATA_HOME", data_home}});
        const auto window = session.main_window(*app);
        ASSERT_TRUE(window) << app->stderr_text();
        // The window can appear before the page's fetch has finished and the cookie is on disk, so
        // the file is waited for.
        EXPECT_TRUE(test::wait_until([&] { return fs::exists(expected / "cookies"); }, 30s)) << expected;
        EXPECT_FALSE(fs::exists(session.home() / "relative"));
        const auto status = session.close_app(*app, *window);
        ASSERT_TRUE(status && status->exited_with(0));
    }
}

TEST(MainWindow, WithoutADisplayTheStartAbortsWithTheToolkitMessage) {
    SessionOptions options;
    options.display = false;
    DesktopSession session(options);
    // The session brings up no display, and the variable names a display number for which this
    // test starts no server.
    auto app = session.start_app({}, {{"DISPLAY", ":97"}});
    const auto status = app->wait_for_exit(30s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->killed_by(SIGABRT)) << status->describe();
    EXPECT_NE(app->stderr_text().find("Failed to initialize gtk backend!"), std::string::npos) << app->stderr_text();
    // No request reached the site, so the start failed before any page was asked for.
    EXPECT_TRUE(session.site().requests().empty());
}

TEST(MainWindow, FollowsTheDesktopColorScheme) {
    SessionOptions options;
    options.color_scheme = 1;
    DesktopSession session(options);
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + R"(
<script>
  const query = matchMedia('(prefers-color-scheme: dark)');
  let seen = null;
  const tell = () => { if (seen !== query.matches) { seen = query.matches; report({dark: query.matches}); } };
  query.addEventListener('change', tell);
  setInterval(tell, 100);
  tell();
</script></head><body>colours</body></html>)");

    auto app = session.start_app();
    EXPECT_TRUE(session.wait_report("dark", true)) << app->stderr_text();
    // The page never saw light on a dark desktop: its first look is already dark.
    const auto first_look = [&]() -> std::optional<bool> {
        for (const auto& r : session.site().reports())
            if (r.contains("dark")) return r["dark"].get<bool>();
        return std::nullopt;
    }();
    EXPECT_EQ(first_look, std::optional<bool>(true));
    session.desktop().set_color_scheme(2);
    EXPECT_TRUE(session.wait_report("dark", false));
    session.desktop().set_color_scheme(1);
    const auto reports_dark = [&] {
        const auto all = session.site().reports();
        return std::count_if(all.begin(), all.end(), [](const nlohmann::json& r) { return r.value("dark", false); });
    };
    EXPECT_TRUE(test::wait_until([&] { return reports_dark() >= 2; }, 30s));
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    EXPECT_TRUE(session.close_app(*app, *window));
}

TEST(MainWindow, RefusesAWebDataFolderOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "giving the data folder to another user needs root";
    DesktopSession session;
    session.page("/app", "<!doctype html><html><body>app</body></html>");
    const fs::path folder = session.data_home() / VORDA_E2E_APP_ID;
    // The folder has to exist before the start, so that the app meets one it did not create. The
    // uid given to it next is the one the error message must name.
    fs::create_directories(folder);
    ASSERT_EQ(chown(folder.c_str(), 12345, 12345), 0);

    auto app = session.start_app();
    const auto status = app->wait_for_exit(60s);
    ASSERT_TRUE(status) << app->stderr_text();
    EXPECT_TRUE(status->killed_by(SIGABRT)) << status->describe();
    EXPECT_NE(app->stderr_text().find("error while running VORDA: the web data folder " + folder.string() +
                                      " belongs to another user (uid 12345)"),
              std::string::npos)
        << app->stderr_text();
    // Nothing of the user's was put into it.
    EXPECT_TRUE(fs::is_empty(folder));
}

// The executable copied alone into a folder, with or without a module beside it. Without a
// display the start goes straight to loading the module; a module that passes the check then
// ends with the toolkit's own failure, which proves the check was passed.
TEST(MainWindow, LoadsOnlyTheModuleOfItsOwnBuildFromBesideItself) {
    const fs::path app(VORDA_E2E_APP);
    const std::string module_name = "lib" + app.filename().string() + "-app.so";
    const fs::path own_module = app.parent_path() / module_name;
    const fs::path other_app(VORDA_E2E_OTHER_APP);
    const fs::path other_module = other_app.parent_path() / ("lib" + other_app.filename().string() + "-app.so");
    ASSERT_TRUE(fs::exists(own_module)) << own_module;
    ASSERT_TRUE(fs::exists(other_module)) << other_module;

    struct Case {
        const char* name;
        std::optional<fs::path> module;  // copied as the executable's module
        std::string expected;
        std::string folder = "";  // where the module goes, from the executable's folder
    };
    const Case cases[] = {
        {"its own module", own_module, "Failed to initialize gtk backend!"},
        // An installed prefix moved elsewhere as a whole.
        {"its own module in the installed library folder", own_module, "Failed to initialize gtk backend!",
         VORDA_E2E_MODULE_FROM_BINDIR},
        {"the module of another build", other_module,
         "error while running VORDA: the application module {dir}/" + module_name +
             " was built from other sources or settings than this executable"},
        // Refused by the loader, before its identity is asked for (which would call the function).
        {"a module that needs a symbol no library has", fs::path(VORDA_E2E_UNRESOLVED_MODULE),
         "error while running VORDA: {dir}/" + module_name +
             ": undefined symbol: vorda_test_function_that_no_library_has"},
        // The build tree still holds the right module where the executable was made; it is not
        // looked for there.
        {"no module", std::nullopt,
         "error while running VORDA: the application module " + module_name +
             " is neither beside the executable ({dir}/) nor in "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir("vorda-module");
        const fs::path bin = dir / "bin";
        fs::create_directories(bin / c.folder);
        const fs::path copy = bin / app.filename();
        fs::copy_file(app, copy);
        if (c.module) fs::copy_file(*c.module, bin / c.folder / module_name);
        std::string expected = c.expected;
        if (const auto at = expected.find("{dir}"); at != std::string::npos) expected.replace(at, 5, bin.string());

        test::Child child({.argv = {copy.string()},
                           .env = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"GDK_BACKEND", "x11"}}});
        const auto status = child.wait_for_exit(60s);
        ASSERT_TRUE(status) << child.stderr_text();
        EXPECT_TRUE(status->killed_by(SIGABRT)) << status->describe() << child.stderr_text();
        EXPECT_NE(child.stderr_text().find(expected), std::string::npos) << child.stderr_text();
    }
}
