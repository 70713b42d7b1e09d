// The window recovers by itself: the site unreachable, the page's process killed or hung, a
// certificate the app does not trust, and the reload keys.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "desktop_session.h"

using namespace vorda;
using namespace vorda::e2e;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string kSite = "https://localhost:" + std::to_string(VORDA_E2E_SITE_PORT);

// The window's own problem page is the only thing on the screen in its button's colour.
bool problem_page_on_screen(DesktopSession& session) {
    const fs::path shot = fs::path(::testing::TempDir()) / "vorda-e2e-recovery.png";
    if (!test::screenshot(session.display(), shot)) return false;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
    if (!pixbuf) return false;
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    int matches = 0;
    for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y)
        for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            matches += p[0] == 0x2f && p[1] == 0x5f && p[2] == 0xd0;
        }
    g_object_unref(pixbuf);
    return matches > 500;
}

bool wait_problem_page(DesktopSession& session, std::chrono::milliseconds timeout = 20s) {
    return test::wait_until([&] { return problem_page_on_screen(session); }, timeout);
}

// Kills every web content process of the app that was not killed before (waiting for the one
// that replaced them); false when there was none to kill.
bool kill_web_processes(pid_t app, std::set<pid_t>& killed) {
    std::vector<pid_t> fresh;
    test::wait_until(
        [&] {
            fresh.clear();
            for (const pid_t pid : web_processes_of(app))
                if (!killed.count(pid)) fresh.push_back(pid);
            return !fresh.empty();
        },
        10s);
    for (const pid_t pid : fresh) {
        ::kill(pid, SIGKILL);
        killed.insert(pid);
    }
    return !fresh.empty();
}

// A page that reports each load with a number the test can count, uses the bridge on load, and
// shows a notification whose click it reports.
std::string live_page() {
    return std::string("<!doctype html><html><head>") + kReportScript + R"html(
<script>
  const loads = Number(localStorage.getItem('loads') || 0) + 1;
  localStorage.setItem('loads', String(loads));
  window.addEventListener('load', () => {
    window.__VORDA_IPC__.invoke('plugin:window|is_maximized').then((maximized) => {
      const note = new Notification('live ' + loads);
      note.onclick = () => report({clicked: loads});
      report({loaded: loads, path: location.pathname + location.search, maximized});
    });
  });
</script></head><body style="margin:0">
<a id="deep" href="/deep/path?q=1" style="display:block;width:300px;height:120px">deep</a>
</body></html>)html";
}

std::optional<json> wait_load(DesktopSession& session, int n, std::chrono::milliseconds timeout = 30s) {
    return session.site().wait_for_report([&](const json& r) { return r.value("loaded", 0) == n; }, timeout);
}

void press(DesktopSession& session, test::WindowId window, const std::string& keys) {
    test::xdotool(session.display(), {"windowactivate", "--sync", test::window_id_hex(window), "key", "--clearmodifiers", keys});
}

}  // namespace

// How the window meets the outage: a page that cannot load shows the window's own page, and the
// failed page loads by itself once the site is back.
struct Outage {
    const char* name;
    bool started_while_down;  // else: the user follows a link to a deep page after a first load
    const char* path;         // the page that loads once the site is back
};

void PrintTo(const Outage& outage, std::ostream* out) {
    *out << outage.name;
}

class RecoveryFromAnOutage : public ::testing::TestWithParam<Outage> {};

TEST_P(RecoveryFromAnOutage, TheFailedPageLoadsByItselfWhenTheSiteIsBack) {
    const Outage& c = GetParam();
    DesktopSession session;
    session.page("/app", live_page());
    session.page("/deep/path", live_page());
    std::unique_ptr<test::Child> app;
    if (c.started_while_down) {
        session.stop_site();
        app = session.start_app();
    } else {
        app = session.start_app();
        ASSERT_TRUE(wait_load(session, 1)) << app->stderr_text();
        const auto window = session.main_window(*app);
        ASSERT_TRUE(window);
        session.stop_site();
        session.click_at(*window, 150, 60);
    }
    ASSERT_TRUE(wait_problem_page(session)) << app->stderr_text();

    // The site comes back 3 s later (the outage being tested). Its log starts afresh, so the
    // first load it sees is the failed page's.
    std::this_thread::sleep_for(3s);
    session.start_site();
    const auto back = session.site().wait_for_report([](const json& r) { return r.contains("loaded"); }, 40s);
    ASSERT_TRUE(back) << app->stderr_text();
    EXPECT_EQ((*back)["path"], c.path);
    EXPECT_EQ((*back)["maximized"], false);
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    EXPECT_TRUE(session.close_app(*app, *window));
}

INSTANTIATE_TEST_SUITE_P(Recovery, RecoveryFromAnOutage,
                         ::testing::Values(Outage{"FollowedLink", false, "/deep/path?q=1"},
                                           Outage{"StartedWhileDown", true, "/app"}),
                         [](const ::testing::TestParamInfo<Outage>& info) { return std::string(info.param.name); });

TEST(Recovery, AKilledPageComesBackWorkingAndRepeatedKillsStopOnTheWindowsPage) {
    DesktopSession session;
    session.page("/app", live_page());
    auto app = session.start_app();
    ASSERT_TRUE(wait_load(session, 1)) << app->stderr_text();

    // Killed: the page loads again, its bridge answers and its notification's click comes back.
    std::set<pid_t> killed;
    ASSERT_TRUE(kill_web_processes(app->pid(), killed));
    const auto second = wait_load(session, 2);
    ASSERT_TRUE(second) << app->stderr_text();
    EXPECT_EQ((*second)["maximized"], false);
    const auto note = session.desktop().wait_for_notify(
        [](const test::NotifyCall& call) { return call.summary == "live 2"; }, 10s);
    ASSERT_TRUE(note);
    session.desktop().invoke_action(note->id, "default");
    EXPECT_TRUE(session.site().wait_for_report([](const json& r) { return r.value("clicked", 0) == 2; }, 10s));

    // Two more kills are reloaded; the fourth within a minute is not.
    for (int load = 3; load <= 4; ++load) {
        ASSERT_TRUE(kill_web_processes(app->pid(), killed));
        ASSERT_TRUE(wait_load(session, load)) << app->stderr_text();
    }
    ASSERT_TRUE(kill_web_processes(app->pid(), killed));
    // The window's page is shown, and stays: no reload replaced it.
    ASSERT_TRUE(wait_problem_page(session));
    for (const auto& r : session.site().reports()) EXPECT_NE(r.value("loaded", 0), 5) << "reloaded past the bound";

    // Its Reload button brings the page back.
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    press(session, *window, "F5");
    ASSERT_TRUE(wait_load(session, 5)) << app->stderr_text();
    EXPECT_TRUE(session.close_app(*app, *window));
}

TEST(Recovery, AHungPageGetsTheQuestionAndReloadRecoversIt) {
    DesktopSession session;
    // The first load spins for 25 s; the later ones do not.
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + R"html(
<script>
  const loads = Number(localStorage.getItem('loads') || 0) + 1;
  localStorage.setItem('loads', String(loads));
  report({loaded: loads});
  if (loads === 1 || loads === 2) setTimeout(() => { const end = Date.now() + 25000; while (Date.now() < end) {} }, 300);
</script></head><body>spins</body></html>)html");
    auto app = session.start_app();
    ASSERT_TRUE(wait_load(session, 1)) << app->stderr_text();
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);

    // The user clicks the stuck page; the question comes, and Reload ends the spinning page and
    // loads it again.
    const auto dialog_query = test::WindowQuery{.name = "^Page not responding$", .pid = app->pid()};
    // The engine notices a stuck page when it does not take the user's input: the user clicks
    // it now and then, as one does, until the question comes.
    const auto ask_while_clicking = [&] {
        auto last_click = std::chrono::steady_clock::now() - 1h;
        return test::wait_until(
            [&] {
                if (!test::search_windows(session.display(), dialog_query).empty()) return true;
                if (std::chrono::steady_clock::now() - last_click > 2s) {
                    session.click_at(*window, 100, 100);
                    last_click = std::chrono::steady_clock::now();
                }
                return false;
            },
            40s);
    };
    ASSERT_TRUE(ask_while_clicking()) << app->stderr_text();
    const auto dialog = test::search_windows(session.display(), dialog_query).front();
    test::xdotool(session.display(), {"windowactivate", "--sync", test::window_id_hex(dialog), "key", "--clearmodifiers", "alt+r"});
    ASSERT_TRUE(wait_load(session, 2)) << app->stderr_text();
    EXPECT_TRUE(test::wait_until([&] { return test::search_windows(session.display(), dialog_query).empty(); }, 10s));

    // The second load spins too; this time it answers again by itself and the question goes.
    ASSERT_TRUE(ask_while_clicking());
    EXPECT_TRUE(test::wait_until([&] { return test::search_windows(session.display(), dialog_query).empty(); }, 30s));
    EXPECT_TRUE(session.close_app(*app, *window));
}

TEST(Recovery, ACertificateTheAppDoesNotTrustGetsTheWindowsPageAndNoWayPast) {
    test::TempDir keys("vorda-e2e-untrusted");
    const auto made = test::run({.argv = {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                          "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                                          "-keyout", (keys.path() / "key.pem").string(), "-out",
                                          (keys.path() / "cert.pem").string()}},
                                30s);
    ASSERT_TRUE(made.ok()) << made.err;
    SessionOptions options;
    options.site_cert = keys.path() / "cert.pem";
    options.site_key = keys.path() / "key.pem";
    DesktopSession session(options);
    session.page("/app", live_page());
    auto app = session.start_app();
    ASSERT_TRUE(wait_problem_page(session)) << app->stderr_text();
    // Nothing of the site was loaded: not a single request reached it.
    EXPECT_TRUE(session.site().requests().empty());
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    // Trying again meets the same certificate and the same page.
    press(session, *window, "F5");
    EXPECT_TRUE(wait_problem_page(session));
    EXPECT_TRUE(session.site().requests().empty());
    EXPECT_TRUE(session.close_app(*app, *window));
}

TEST(Recovery, ReloadKeysReloadTheSitePage) {
    DesktopSession session;
    session.page("/app", live_page());
    auto app = session.start_app();
    ASSERT_TRUE(wait_load(session, 1)) << app->stderr_text();
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    press(session, *window, "F5");
    ASSERT_TRUE(wait_load(session, 2));
    press(session, *window, "ctrl+r");
    ASSERT_TRUE(wait_load(session, 3));
    EXPECT_TRUE(session.close_app(*app, *window));
}
