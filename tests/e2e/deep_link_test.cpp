// The vorda scheme with the real app: the handler entry and the desktop commands of every start,
// what happens when those commands are missing or fail, and a link given to the first start.
#include <csignal>
#include <filesystem>

#include "desktop_session.h"

using namespace vorda;
using namespace vorda::e2e;
namespace fs = std::filesystem;

namespace {

const std::string kListenerPage = std::string("<!doctype html><html><head>") + kReportScript +
                                  "<script src=\"/deep_link/listener.js\"></script></head>"
                                  "<body>links</body></html>";

std::vector<test::LauncherCall> calls_of(const test::RecordingLaunchers& launchers, const std::string& program) {
    std::vector<test::LauncherCall> out;
    for (auto& call : launchers.calls())
        if (call.program == program) out.push_back(std::move(call));
    return out;
}

bool has_report(const test::TestSite& site, const std::string& key) {
    for (const auto& r : site.reports())
        if (r.is_object() && r.contains(key)) return true;
    return false;
}

}  // namespace

TEST(DeepLinkRegistration, FirstStartWritesTheHandlerAndMakesItTheDefault) {
    DesktopSession session;
    session.page("/app", kListenerPage);
    auto app = session.start_app();
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window) << app->stderr_text();
    ASSERT_TRUE(session.launchers().wait_for_call([](const auto& c) { return c.program == "xdg-mime"; }, 30s))
        << app->stderr_text();

    const fs::path folder = session.data_home() / "applications";
    const std::string executable = fs::canonical(VORDA_E2E_APP).string();
    EXPECT_EQ(test::read_file(folder / "vorda-e2e-handler.desktop"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=VORDA\n"
              "Exec=" + executable + " %u\n"
              "Terminal=false\n"
              "MimeType=x-scheme-handler/vorda\n"
              "NoDisplay=true\n");

    // The cache is refreshed first, then the handler becomes the default; each runs once.
    const auto calls = session.launchers().calls();
    std::vector<std::pair<std::string, std::vector<std::string>>> seen;
    for (const auto& call : calls)
        if (call.program != "xdg-open") seen.emplace_back(call.program, call.argv);
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"update-desktop-database", {folder.string()}},
        {"xdg-mime", {"default", "vorda-e2e-handler.desktop", "x-scheme-handler/vorda"}},
    };
    EXPECT_EQ(seen, expected);

    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe();
}

// The desktop's tools may be slow; the window does not wait for them. xdg-mime here stays running
// until the test lets it go: the page loads and talks to the host meanwhile.
TEST(DeepLinkRegistration, ThePageLoadsWhileTheDesktopToolsRun) {
    DesktopSession session;
    test::TempDir gate("vorda-gate");
    const fs::path release = gate.path() / "release";
    session.launchers().add("xdg-mime", {.run_until_exists = release});
    session.page("/app", kListenerPage);
    auto app = session.start_app();
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window) << app->stderr_text();
    ASSERT_TRUE(session.launchers().wait_for_call([](const auto& c) { return c.program == "xdg-mime"; }, 30s))
        << app->stderr_text();
    EXPECT_TRUE(session.wait_report("listening", true)) << app->stderr_text();
    const auto held = calls_of(session.launchers(), "xdg-mime");
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(kill(held[0].pid, 0), 0) << "xdg-mime ended before the page was checked";

    test::write_file(release, "");
    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe();
    EXPECT_EQ(calls_of(session.launchers(), "xdg-mime").size(), 1u);
}

TEST(DeepLinkRegistration, MissingOrFailingDesktopCommandsDecideTheStart) {
    struct Case {
        const char* name;
        std::vector<std::string> launchers;                   // recorders on the app's PATH
        std::vector<std::pair<std::string, int>> failing;     // recorders that exit with a code
        std::optional<std::string> abort_line;                // nullopt: the window appears
    };
    const std::vector<Case> cases = {
        {"xdg-mime missing", {"update-desktop-database"}, {},
         "Failed to setup app: failed to run `xdg-mime`: No such file or directory"},
        {"xdg-mime fails", {"update-desktop-database", "xdg-mime"}, {{"xdg-mime", 3}},
         "Failed to setup app: OS command `xdg-mime` failed: exit status: 3"},
        {"update-desktop-database fails", {"update-desktop-database", "xdg-mime"}, {{"update-desktop-database", 2}},
         "Failed to setup app: OS command `update-desktop-database` failed: exit status: 2"},
        {"update-desktop-database missing", {"xdg-mime"}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionOptions options;
        options.launchers = c.launchers;
        DesktopSession session(options);
        for (const auto& [program, code] : c.failing) session.launchers().add(program, {code});
        session.page("/app", kListenerPage);
        // Only the recorders: the desktop's own tools in /usr/bin must not stand in for them.
        auto app = session.start_app({}, {{"PATH", session.launchers().bin_dir().string()}});

        if (c.abort_line) {
            const auto status = app->wait_for_exit(60s);
            ASSERT_TRUE(status) << app->stderr_text();
            EXPECT_TRUE(status->killed_by(SIGABRT)) << status->describe();
            const std::string err = app->stderr_text();
            EXPECT_NE(err.find(*c.abort_line + "\n"), std::string::npos) << err;
            continue;
        }
        const auto window = session.main_window(*app);
        ASSERT_TRUE(window) << app->stderr_text();
        EXPECT_TRUE(session.launchers().wait_for_call([](const auto& call) { return call.program == "xdg-mime"; }, 30s));
        EXPECT_TRUE(session.wait_report("listening", true)) << app->stderr_text();
        EXPECT_TRUE(app->running());
        EXPECT_TRUE(fs::exists(session.data_home() / "applications/vorda-e2e-handler.desktop"));
        const auto status = session.close_app(*app, *window);
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->exited_with(0)) << status->describe();
    }
}

TEST(DeepLinkIntake, ALinkGivenToTheFirstStartHasNoFurtherEffect) {
    DesktopSession session;
    session.page("/app", kListenerPage);
    auto app = session.start_app({"vorda://auth?code=abcdefghijklmnopqrstuvwxyz"});
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window) << app->stderr_text();
    ASSERT_TRUE(session.wait_report("listening", true)) << app->stderr_text();
    // The start is otherwise an ordinary one: the scheme is registered once.
    ASSERT_TRUE(session.launchers().wait_for_call([](const auto& c) { return c.program == "xdg-mime"; }, 30s));

    // The service's state is not the site's to read.
    const auto current = session.wait_report("getCurrent");
    ASSERT_TRUE(current);
    EXPECT_EQ((*current)["getCurrent"], "refused") << current->dump();

    // The start-up link was taken before anything listened; nothing announces it later. The
    // sentinel is the later start's link below: the page counts what it hears, and that link
    // must be the first.
    EXPECT_FALSE(has_report(session.site(), "link") || has_report(session.site(), "openUrl"));

    // A later start's link is the first and only one the page hears.
    auto second = session.start_app({"vorda://auth?code=later"});
    const auto second_status = second->wait_for_exit(30s);
    ASSERT_TRUE(second_status) << second->stderr_text();
    EXPECT_TRUE(second_status->exited_with(0)) << second_status->describe() << second->stderr_text();
    const auto link = session.wait_report("link");
    ASSERT_TRUE(link);
    EXPECT_EQ((*link)["link"], nlohmann::json::array({"vorda://auth?code=later"}));
    EXPECT_EQ((*link)["n"], 1);
    const auto open_url = session.wait_report("openUrl");
    ASSERT_TRUE(open_url);
    EXPECT_EQ((*open_url)["openUrl"], nlohmann::json::array({"vorda://auth?code=later"}));
    EXPECT_EQ((*open_url)["m"], 1);
    EXPECT_EQ(calls_of(session.launchers(), "xdg-mime").size(), 1u);

    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe();
}
