// The window recovers by itself: the site unreachable, the page's process killed or hung, a
// certificate the app does not trust, and the reload keys.
#include <arpa/inet.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "desktop_session.h"
#include "vorda/test/temp_dir.h"

using namespace vorda;
using namespace vorda::e2e;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string kSite = "https://localhost:" + std::to_string(VORDA_E2E_SITE_PORT);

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

// Listens on the site's port (loopback, both families where there are) and resets every
// connection once the client's first TLS bytes have arrived: a handshake broken by the network.
class HandshakeResetter {
public:
    explicit HandshakeResetter(uint16_t port) {
        listen_on(AF_INET, port);
        listen_on(AF_INET6, port);
        m_thread = std::thread([this] { serve(); });
    }
    ~HandshakeResetter() {
        m_stop = true;
        m_thread.join();
        for (const int fd : m_listeners) ::close(fd);
    }
    bool listening() const { return !m_listeners.empty(); }
    int resets() const { return m_resets; }

private:
    void listen_on(int family, uint16_t port) {
        const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&address);
            in->sin_family = AF_INET;
            in->sin_port = htons(port);
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *in;
        } else {
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(port);
            in6->sin6_addr = in6addr_loopback;
            length = sizeof *in6;
        }
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0) {
            ::close(fd);
            return;
        }
        m_listeners.push_back(fd);
    }

    void serve() {
        while (!m_stop) {
            std::vector<pollfd> fds;
            for (const int fd : m_listeners) fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
            for (const auto& ready : fds) {
                if (!(ready.revents & POLLIN)) continue;
                const int client = ::accept4(ready.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) continue;
                pollfd hello{client, POLLIN, 0};
                char buffer[512];
                if (::poll(&hello, 1, 2000) > 0) (void)::read(client, buffer, sizeof buffer);
                const linger abort_on_close{1, 0};
                ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
                ::close(client);
                ++m_resets;
            }
        }
    }

    std::vector<int> m_listeners;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_resets{0};
    std::thread m_thread;
};

}  // namespace

// A network that resets the TLS handshake is a way to the site that failed, like a refused
// connection: the window's own page, its retries, and the page once the site answers.
TEST(Recovery, AResetTlsHandshakeGetsTheWindowsPageAndItsRetries) {
    DesktopSession session;
    session.page("/app", live_page());
    session.stop_site();
    auto resetter = std::make_unique<HandshakeResetter>(static_cast<uint16_t>(VORDA_E2E_SITE_PORT));
    ASSERT_TRUE(resetter->listening());
    auto app = session.start_app();
    ASSERT_TRUE(test::wait_until([&] { return resetter->resets() > 0; }, 30s)) << app->stderr_text();
    ASSERT_TRUE(wait_problem_page(session)) << app->stderr_text();
    // Three seconds of resets (the window tries again meanwhile), then the site is back.
    std::this_thread::sleep_for(3s);
    EXPECT_GE(resetter->resets(), 2) << "the window did not try again while the handshakes were reset";
    resetter.reset();
    session.start_site();
    const auto back = session.site().wait_for_report([](const json& r) { return r.contains("loaded"); }, 40s);
    ASSERT_TRUE(back) << app->stderr_text();
    EXPECT_EQ((*back)["path"], "/app");
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    EXPECT_TRUE(session.close_app(*app, *window));
}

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
    // This case's app asks after 3 s without an answer (the test builds' other cases keep 10 s). The first load spins for 25 s (Reload ends
    // it), the second for 10 s and then says so; the later ones do not spin.
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + R"html(
<script>
  const loads = Number(localStorage.getItem('loads') || 0) + 1;
  localStorage.setItem('loads', String(loads));
  report({loaded: loads});
  const spin = {1: 25000, 2: 10000}[loads];
  if (spin) setTimeout(() => { const end = Date.now() + spin; while (Date.now() < end) {} report({spun: loads}); }, 300);
</script></head><body>spins</body></html>)html");
    auto app = session.start_app({}, {{"VORDA_TEST_HUNG_AFTER_MS", "3000"}});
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
    // The page that answered is the one that spun: the question did not reload it.
    ASSERT_TRUE(
        session.site().wait_for_report([](const json& r) { return r.value("spun", 0) == 2; }, 30s));
    for (const auto& r : session.site().reports()) EXPECT_LT(r.value("loaded", 0), 3) << r.dump();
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
