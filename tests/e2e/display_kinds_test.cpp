// The main flows on both display kinds in the same run: a virtual X display with a window manager,
// and a headless Wayland compositor (with no X display to fall back to). The page loads with the
// page script, the bridge answers, the window commands reach the display server, a notification's
// click comes back, an outward link goes to the desktop, a second start hands its link over (before
// loading the engine: it ends long before a first start could show a page), and the window's close
// ends the app with 0.
//
// What only X11 shows stays in the X11-only tests: the real pointer (clicks, dragging from a marked
// region), the window manager's view (_NET_WM_STATE, the icon property, a resize by the window
// manager, the active window). On Wayland the compositor's protocol log stands in for the window
// manager: title, application id, minimum size, size, and the minimise and maximise requests.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "desktop_session.h"

using namespace vorda;
using namespace vorda::e2e;
using Json = nlohmann::json;

namespace {

// The page: reports the page script's marker and the bridge's first answer, listens for deep
// links, and runs each step the test writes to /step.json once (polling).
const std::string kFlowPage = std::string("<!doctype html><html><head>") + kReportScript +
                              "<script src=\"/deep_link/listener.js\"></script>" + R"html(
<script>
  const ipc = window.__VORDA_IPC__;
  report({marker: {platform: window.__VORDA_DESKTOP__ && window.__VORDA_DESKTOP__.platform,
                   ipc: typeof ipc, api: typeof window.__VORDA__}});
  ipc.invoke('plugin:window|is_maximized').then((v) => report({maximizedAtStart: v}),
                                                 (e) => report({maximizedAtStart: 'error: ' + e}));
  const steps = {
    maximize: async () => {
      await ipc.invoke('plugin:window|toggle_maximize');
      for (let i = 0; i < 100; i++) {
        if (await ipc.invoke('plugin:window|is_maximized')) return report({maximized: true});
        await new Promise((r) => setTimeout(r, 100));
      }
      report({maximized: false});
    },
    minimize: async () => report({minimized: await ipc.invoke('plugin:window|minimize').then(() => true, String)}),
    notify: async () => {
      const permission = await Notification.requestPermission();
      const note = new Notification('Flows', {body: 'on either display'});
      note.onclick = () => report({noteClicked: true});
      report({notified: permission});
    },
    outward: () => { location.href = 'https://outward.example/page'; setTimeout(() => report({stayed: true}), 300); },
    close: () => ipc.invoke('plugin:window|close'),
  };
  let seen = 0;
  setInterval(() => fetch('/step.json').then((r) => r.ok ? r.json() : null).then((s) => {
    if (!s || s.seq <= seen) return;
    seen = s.seq;
    steps[s.step]();
  }).catch(() => {}), 150);
</script></head><body>flows</body></html>)html";

class OnEitherDisplay : public ::testing::TestWithParam<DisplayKind> {
protected:
    void step(DesktopSession& session, const std::string& name) {
        session.file("step.json", Json({{"seq", ++m_seq}, {"step", name}}).dump());
    }

private:
    int m_seq = 0;
};

}  // namespace

TEST_P(OnEitherDisplay, MainFlows) {
    const DisplayKind kind = GetParam();
    SessionOptions options;
    options.display_kind = kind;
    DesktopSession session(options);
    session.page("/app", kFlowPage);

    auto app = session.start_app();
    const auto marker = session.wait_report("marker");
    ASSERT_TRUE(marker) << app->stderr_text();
    EXPECT_EQ((*marker)["marker"], Json({{"platform", "linux"}, {"ipc", "object"}, {"api", "object"}}));
    const auto at_start = session.wait_report("maximizedAtStart");
    ASSERT_TRUE(at_start);
    EXPECT_EQ((*at_start)["maximizedAtStart"], false);
    ASSERT_TRUE(session.wait_report("listening", true)) << app->stderr_text();

    // The window as the display server sees it.
    std::optional<test::WindowId> x_window;
    std::optional<test::HeadlessCompositor::Toplevel> toplevel;
    if (kind == DisplayKind::X11) {
        x_window = session.main_window(*app);
        ASSERT_TRUE(x_window) << app->stderr_text();
        const auto geometry = test::window_geometry(session.display(), *x_window);
        ASSERT_TRUE(geometry);
        EXPECT_EQ(std::make_pair(geometry->width, geometry->height), std::make_pair(1280, 820));
    } else {
        auto* compositor = session.compositor();
        toplevel = compositor->wait_toplevel("VORDA", 30s);
        ASSERT_TRUE(toplevel) << app->stderr_text();
        // The toolkit draws the title bar itself here: the window is the page area (1280 x 820, at
        // least 880 x 560, as on X11) and that bar's height.
        ASSERT_TRUE(test::wait_until([&] { return compositor->window_size(*toplevel).has_value(); }, 10s));
        const auto size = *compositor->window_size(*toplevel);
        EXPECT_EQ(size.first, 1280);
        const int title_bar = size.second - 820;
        EXPECT_GT(title_bar, 0);
        EXPECT_LT(title_bar, 100);
        const auto min_size = compositor->last_request(*toplevel, "set_min_size(");
        EXPECT_EQ(min_size, "set_min_size(880, " + std::to_string(560 + title_bar) + ")");
    }

    // Window commands reach the display server.
    step(session, "maximize");
    const auto maximized = session.wait_report("maximized");
    ASSERT_TRUE(maximized);
    EXPECT_EQ((*maximized)["maximized"], true);
    if (kind == DisplayKind::X11) {
        EXPECT_EQ(test::net_wm_state(session.display(), *x_window).count("_NET_WM_STATE_MAXIMIZED_VERT"), 1u);
    } else {
        EXPECT_TRUE(session.compositor()->wait_request(*toplevel, "set_maximized()", 10s));
    }
    step(session, "minimize");
    const auto minimized = session.wait_report("minimized");
    ASSERT_TRUE(minimized);
    EXPECT_EQ((*minimized)["minimized"], true);
    if (kind == DisplayKind::X11) {
        EXPECT_TRUE(test::wait_until(
            [&] { return test::net_wm_state(session.display(), *x_window).count("_NET_WM_STATE_HIDDEN") == 1; }, 10s));
    } else {
        EXPECT_TRUE(session.compositor()->wait_request(*toplevel, "set_minimized()", 10s));
    }

    // A notification, and its click back in the page.
    step(session, "notify");
    const auto notified = session.wait_report("notified");
    ASSERT_TRUE(notified);
    EXPECT_EQ((*notified)["notified"], "granted");
    const auto note = session.desktop().wait_for_notify([](const test::NotifyCall& c) { return c.summary == "Flows"; }, 30s);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->body, "on either display");
    session.desktop().invoke_action(note->id, "default");
    EXPECT_TRUE(session.wait_report("noteClicked", true));

    // An address off the site goes to the desktop's handler; the window stays.
    step(session, "outward");
    EXPECT_TRUE(session.launchers().wait_for_call(
        [](const test::LauncherCall& c) {
            return c.program == "xdg-open" && c.argv == std::vector<std::string>{"https://outward.example/page"};
        },
        30s));
    EXPECT_TRUE(session.wait_report("stayed", true));

    // A second start hands its link over and ends, without loading the engine: the dynamic
    // loader's own account of the files it loaded names GIO (the proof that it reports) and not
    // the engine.
    auto second = session.start_app({"vorda://auth?code=either"}, {{"LD_DEBUG", "files"}});
    const auto second_status = second->wait_for_exit(30s);
    ASSERT_TRUE(second_status) << second->stderr_text();
    EXPECT_TRUE(second_status->exited_with(0)) << second_status->describe() << second->stderr_text();
    const auto link = session.wait_report("link");
    ASSERT_TRUE(link);
    EXPECT_EQ((*link)["link"], Json::array({"vorda://auth?code=either"}));
    const std::string loaded = second->stderr_text();
    EXPECT_NE(loaded.find("libgio-2.0.so"), std::string::npos) << loaded;
    EXPECT_EQ(loaded.find("libwebkit2gtk"), std::string::npos) << "the second start loaded the engine";

    // The window's close ends the app with 0.
    if (kind == DisplayKind::X11) {
        const auto status = session.close_app(*app, *x_window);
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->exited_with(0)) << status->describe();
    } else {
        step(session, "close");
        const auto status = app->wait_for_exit(30s);
        ASSERT_TRUE(status) << app->stderr_text();
        EXPECT_TRUE(status->exited_with(0)) << status->describe() << app->stderr_text();
    }
}

INSTANTIATE_TEST_SUITE_P(Displays, OnEitherDisplay, ::testing::Values(DisplayKind::X11, DisplayKind::Wayland),
                         [](const auto& info) { return std::string(display_kind_name(info.param)); });

// A later start whose Wayland display cannot be reached (no socket, or a socket nobody listens
// on: a compositor that died) hands nothing over, even with an instance running in the session:
// it ends with the toolkit's own failure, as any start without a display does.
TEST(WaylandDisplay, AStartWithoutAUsableDisplayHandsNothingOver) {
    SessionOptions options;
    options.display_kind = DisplayKind::Wayland;
    DesktopSession session(options);
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript +
                             "<script src=\"/deep_link/listener.js\"></script></head><body>links</body></html>");
    auto app = session.start_app();
    ASSERT_TRUE(session.wait_report("listening", true)) << app->stderr_text();

    // A socket file that is bound but not listening.
    const std::string dead = (session.compositor()->runtime_dir() / "wayland-dead").string();
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, dead.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    for (const char* display : {"wayland-missing", "wayland-dead"}) {
        SCOPED_TRACE(display);
        auto later = session.start_app({std::string("vorda://auth?code=") + display}, {{"WAYLAND_DISPLAY", display}});
        const auto status = later->wait_for_exit(60s);
        ASSERT_TRUE(status) << later->stderr_text();
        EXPECT_TRUE(status->killed_by(SIGABRT)) << status->describe() << later->stderr_text();
        EXPECT_NE(later->stderr_text().find("Failed to initialize gtk backend!"), std::string::npos)
            << later->stderr_text();
    }
    close(fd);

    // The sentinel: a start on the session's display hands over, and its link is the first the
    // page hears.
    auto second = session.start_app({"vorda://auth?code=usable"});
    const auto second_status = second->wait_for_exit(30s);
    ASSERT_TRUE(second_status) << second->stderr_text();
    EXPECT_TRUE(second_status->exited_with(0)) << second_status->describe();
    const auto link = session.wait_report("link");
    ASSERT_TRUE(link);
    EXPECT_EQ((*link)["link"], Json::array({"vorda://auth?code=usable"}));
    EXPECT_EQ((*link)["n"], 1);
    EXPECT_TRUE(app->running());
}

namespace {

// The names of the threads of process `pid` as the kernel keeps them.
std::vector<std::string> thread_names(pid_t pid) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::string name = test::read_file(task.path() / "comm");
        while (!name.empty() && name.back() == '\n') name.pop_back();
        names.push_back(name);
    }
    return names;
}

}  // namespace

// A quit with the GL stack's threads running, as on a desktop where the engine draws through
// Mesa: its shader cache thread is named after the process ("vorda:disk$0" for a program named
// vorda), and the app still ends with 0, after --quit and after SIGTERM.
class QuitWithTheGlStack : public ::testing::TestWithParam<DisplayKind> {};

TEST_P(QuitWithTheGlStack, EndsWithZero) {
    SessionOptions options;
    options.display_kind = GetParam();
    DesktopSession session(options);
    // The app under the installed program's name, which the GL stack's thread names carry; a
    // shader cache of the session's own, so that the cache thread starts whatever the machine's holds.
    const auto program = session.home() / "bin" / "vorda";
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::create_symlink(std::filesystem::canonical(VORDA_E2E_APP), program);
    const std::map<std::string, std::optional<std::string>> gl = {
        {"VORDA_RENDERING", "gpu"},
        {"MESA_SHADER_CACHE_DISABLE", std::nullopt},
        {"MESA_SHADER_CACHE_DIR", (session.home() / "mesa-cache").string()}};

    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "SIGTERM" : "--quit");
        const std::string run = by_signal ? "signal" : "quit";
        session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + "<script>report({ready: '" +
                                 run + "'});</script></head><body>GL</body></html>");
        auto app = session.start_app({}, gl, program.string());
        ASSERT_TRUE(session.wait_report("ready", run)) << app->stderr_text();
        // The sentinel: the GL stack's cache thread runs in the app's process, under a name
        // that begins as the app's own threads' names do.
        ASSERT_TRUE(test::wait_until(
            [&] {
                for (const auto& name : thread_names(app->pid()))
                    if (name.starts_with("vorda:disk$")) return true;
                return false;
            },
            30s))
            << "no GL cache thread in the app; its threads: " << testing::PrintToString(thread_names(app->pid()));
        if (by_signal) {
            ::kill(app->pid(), SIGTERM);
        } else {
            auto quit = session.start_app({"--quit"}, gl, program.string());
            const auto quit_status = quit->wait_for_exit(40s);
            ASSERT_TRUE(quit_status && quit_status->exited_with(0)) << quit->stderr_text();
        }
        const auto status = app->wait_for_exit(30s);
        ASSERT_TRUE(status) << app->stderr_text();
        EXPECT_TRUE(status->exited_with(0)) << status->describe() << "\n" << app->stderr_text();
        EXPECT_EQ(app->stderr_text().find("outlived"), std::string::npos) << app->stderr_text();
    }
}

INSTANTIATE_TEST_SUITE_P(Displays, QuitWithTheGlStack, ::testing::Values(DisplayKind::X11, DisplayKind::Wayland),
                         [](const auto& info) { return std::string(display_kind_name(info.param)); });
