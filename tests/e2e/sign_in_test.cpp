// The desktop sign-in end to end: the page asks to sign in, the system browser (a recording
// launcher) gets the site's desktop start, the site hands a code back through a second start of
// the app with a vorda:// link, and the page in the running window is signed in.

#include <regex>

#include "desktop_session.h"
#include "vorda/test/pkce.h"

using namespace vorda;
using namespace vorda::e2e;

namespace {

// What the system browser would do with the desktop start page: fetch it and read the code it
// sends back to the app.
std::string code_in(const std::string& page) {
    std::smatch match;
    static const std::regex kCode("data-code=\"([A-Za-z0-9_-]+)\"");
    return std::regex_search(page, match, kCode) ? match[1].str() : std::string();
}

std::string challenge_of(const test::LauncherCall& call) {
    const std::string& url = call.argv.empty() ? std::string() : call.argv.back();
    const auto at = url.find("challenge=");
    return at == std::string::npos ? std::string() : url.substr(at + 10);
}

// A start page that reports, then (when asked through its query) navigates to the sign-in start.
const std::string kApp = std::string("<!doctype html><html><head>") + kReportScript + R"(
<script>
  fetch('/api/me').then((r) => r.json()).then((me) => report({page: location.pathname + location.search, user: me.user}));
  const start = new URLSearchParams(location.search).get('start');
  if (start) setTimeout(() => { location.href = start; }, 50);
</script></head><body>app</body></html>)";

}  // namespace

TEST(SignInFlow, CompletesThroughTheBrowserAndASecondStart) {
    DesktopSession session;
    session.page("/inbox", kApp);
    // The app's first page asks to sign in, returning to /inbox?x=1.
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + R"(
<script>
  fetch('/api/me').then((r) => r.json()).then((me) => report({page: location.pathname + location.search, user: me.user}));
  if (!sessionStorage.getItem('started')) {
    sessionStorage.setItem('started', '1');
    setTimeout(() => { location.href = '/auth/google/start?next=%2Finbox%3Fx%3D1'; }, 50);
    // A heartbeat while the page is there: one sent after the start was handed to the desktop
    // shows that the window kept the page.
    let beat = 0;
    setInterval(() => report({stayed: location.pathname, beat: ++beat}), 100);
  }
</script></head><body>app</body></html>)");

    auto app = session.start_app();
    const auto call = session.launchers().wait_for_call(
        [](const test::LauncherCall& c) { return c.program == "xdg-open"; }, 30s);
    ASSERT_TRUE(call) << app->stderr_text();
    ASSERT_EQ(call->argv.size(), 1u);
    const std::string prefix = session.site().origin() + "/auth/desktop/start?challenge=";
    ASSERT_EQ(call->argv[0].rfind(prefix, 0), 0u) << call->argv[0];
    const std::string challenge = challenge_of(*call);
    EXPECT_EQ(challenge.size(), 43u);

    // The window stayed on its page; the site never saw the intercepted start. The sentinel: a
    // heartbeat of the page that reached the site after the launcher ran, so after the
    // navigation was decided and after any request for it would have been made.
    const size_t reports_at_launch = session.site().reports().size();
    std::optional<nlohmann::json> stayed;
    ASSERT_TRUE(test::wait_until(
        [&] {
            const auto reports = session.site().reports();
            for (size_t i = reports_at_launch; i < reports.size(); ++i)
                if (reports[i].is_object() && reports[i].contains("stayed")) stayed = reports[i];
            return stayed.has_value();
        },
        10s))
        << "the page sent no heartbeat after the start was handed out";
    EXPECT_EQ((*stayed)["stayed"], "/app");
    EXPECT_FALSE(session.site().wait_for_path("/auth/google/start", 0ms));

    // The browser's part.
    const std::string code = code_in(test::https_get(call->argv[0]));
    ASSERT_FALSE(code.empty());

    // The desktop starts the app again with the deep link; that start hands over and ends.
    auto second = session.start_app({"vorda://auth?code=" + code});
    const auto second_status = second->wait_for_exit(30s);
    ASSERT_TRUE(second_status);
    EXPECT_TRUE(second_status->exited_with(0)) << second_status->describe() << second->stderr_text();
    EXPECT_EQ(test::search_windows(session.display(), {.name = "^VORDA$", .pid = second->pid()}).size(), 0u);

    const auto exchange = session.site().wait_for_request(
        [](const test::SiteRequest& r) { return r.method == "POST" && r.path == "/auth/desktop/exchange"; }, 30s);
    ASSERT_TRUE(exchange);
    const auto body = nlohmann::json::parse(exchange->body);
    ASSERT_TRUE(body.is_object());
    const std::string verifier = body.value("verifier", "");
    EXPECT_EQ(exchange->body, "{\"code\":\"" + code + "\",\"verifier\":\"" + verifier + "\"}");
    EXPECT_EQ(verifier.size(), 43u);
    EXPECT_EQ(test::s256(verifier), challenge);
    EXPECT_EQ(exchange->header("content-type"), "application/json");
    EXPECT_EQ(exchange->status, 200);

    // The page lands on the return path, signed in.
    const auto landed = session.wait_report("page", "/inbox?x=1");
    ASSERT_TRUE(landed);
    EXPECT_EQ((*landed)["user"], "Ada Lovelace");

    // And stays signed in after a restart.
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    ASSERT_TRUE(session.close_app(*app, *window));
    auto again = session.start_app();
    const auto back = session.site().wait_for_report(
        [](const nlohmann::json& r) { return r.value("page", "") == "/app" && r.value("user", nlohmann::json()) == "Ada Lovelace"; },
        30s);
    EXPECT_TRUE(back) << again->stderr_text();
}

namespace {

// One running app, steered through the sign-in's edge cases.
class SignInCases : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string page = std::string("<!doctype html><html><head>") + kReportScript + kDriveScript + R"(
<script>
  fetch('/api/me').then((r) => r.json()).then((me) => report({page: location.pathname + location.search, user: me.user}));
</script></head><body>page</body></html>)";
        for (const char* path : {"/app", "/inbox", "/login-landing"}) session.page(path, page);
        app = session.start_app();
        ASSERT_TRUE(session.wait_report("page", "/app")) << app->stderr_text();
        window = session.main_window(*app);
        ASSERT_TRUE(window);
    }

    // The page asks to sign in; answers the challenge the browser received.
    std::string start(const std::string& query) {
        const auto browser_calls = [&] {
            std::vector<test::LauncherCall> out;
            for (auto& c : session.launchers().calls())
                if (c.program == "xdg-open") out.push_back(c);
            return out;
        };
        const auto before = browser_calls().size();
        session.drive_to("/auth/google/start" + query);
        if (!test::wait_until([&] { return browser_calls().size() > before; }, 30s)) return {};
        return challenge_of(browser_calls().back());
    }

    // A second start with `link`; it hands over and ends with status 0.
    void hand_over(const std::string& link) {
        auto second = session.start_app({link});
        const auto status = second->wait_for_exit(30s);
        ASSERT_TRUE(status && status->exited_with(0)) << second->stderr_text();
    }

    std::string browser_code(const std::string& challenge) {
        return code_in(test::https_get(session.site().url("/auth/desktop/start?challenge=" + challenge)));
    }

    size_t exchanges() {
        size_t n = 0;
        for (const auto& r : session.site().requests()) n += r.path == "/auth/desktop/exchange";
        return n;
    }

    // Nothing reaches the site's exchange within a short while after a sync point.
    void expect_no_new_exchange(size_t before) {
        // Sync point: a harmless page move proves the app handled the earlier link first.
        session.drive_to("/app?sync=" + std::to_string(++syncs));
        ASSERT_TRUE(session.wait_report("page", "/app?sync=" + std::to_string(syncs)));
        EXPECT_EQ(exchanges(), before);
    }

    DesktopSession session;
    std::unique_ptr<test::Child> app;
    std::optional<test::WindowId> window;
    int syncs = 0;
};

}  // namespace

// The user clicks the site's own sign-in link (a real click, no script): the start goes to the
// browser and the window keeps its page, on an engine that tells the page of a link click's
// navigation before asking the app (Debian 12's) and on one that tells it after (Debian 13's).
TEST(SignInFlow, AClickOnTheSignInLinkGoesToTheBrowser) {
    DesktopSession session;
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + R"(
<script>addEventListener('load', () => report({ready: true}));</script></head><body style="margin:0">
<a href="/auth/google/start?next=%2Finbox" style="display:block;width:600px;height:400px">Sign in</a>
</body></html>)");
    auto app = session.start_app();
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window) << app->stderr_text();
    ASSERT_TRUE(session.wait_report("ready", true));
    session.click_at(*window, 200, 100);
    const auto call = session.launchers().wait_for_call(
        [](const test::LauncherCall& c) { return c.program == "xdg-open"; }, 30s);
    ASSERT_TRUE(call) << app->stderr_text();
    ASSERT_EQ(call->argv.size(), 1u);
    const std::string prefix = session.site().origin() + "/auth/desktop/start?challenge=";
    EXPECT_EQ(call->argv[0].rfind(prefix, 0), 0u) << call->argv[0];
    // The launcher ran once the navigation was decided: a window that loaded the start itself
    // would have asked the site for it by then.
    EXPECT_FALSE(session.site().wait_for_path("/auth/google/start", 0ms));
}

TEST_F(SignInCases, ReturnPathWithQuoteAndBackslashLandsExactly) {
    const std::string challenge = start("?next=%2Fa%22b%5Cc");
    ASSERT_EQ(challenge.size(), 43u);
    hand_over("vorda://auth?code=" + browser_code(challenge));
    // The browser reads the backslash of the exact path as a slash.
    const auto landed = session.site().wait_for_request(
        [](const test::SiteRequest& r) { return r.path == "/a%22b/c" || r.path == "/a\"b/c"; }, 30s);
    EXPECT_TRUE(landed) << [&] {
        std::string seen;
        for (const auto& r : session.site().requests()) seen += r.method + " " + r.path + "?" + r.query + " " + std::to_string(r.status) + "\n";
        return seen;
    }();
}

TEST_F(SignInCases, RefusedExchangeEndsOnTheLoginPage) {
    ASSERT_EQ(start("?next=%2Finbox").size(), 43u);
    // A well-formed code the site never issued: the exchange answers 401.
    hand_over("vorda://auth?code=" + std::string(40, 'x'));
    const auto refused = session.site().wait_for_request(
        [](const test::SiteRequest& r) { return r.path == "/auth/desktop/exchange"; }, 30s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_TRUE(session.site().wait_for_request(
        [](const test::SiteRequest& r) { return r.path == "/login" && r.query == "error=desktop"; }, 30s));
}

TEST_F(SignInCases, LinksThatMustNotCompleteASignIn) {
    // Nothing pending: the window comes forward and nothing else happens.
    test::xdotool(session.display(), {"windowminimize", test::window_id_hex(*window)});
    ASSERT_TRUE(test::wait_until(
        [&] { return test::net_wm_state(session.display(), *window).count("_NET_WM_STATE_HIDDEN") == 1; }, 10s));
    hand_over("vorda://auth?code=" + std::string(30, 'a'));
    EXPECT_TRUE(test::wait_until(
        [&] { return test::net_wm_state(session.display(), *window).count("_NET_WM_STATE_HIDDEN") == 0; }, 10s));
    expect_no_new_exchange(0);

    // Wrong host (case-sensitive) and another host: skipped, the sign-in stays pending.
    const std::string challenge = start("?next=%2Finbox");
    const std::string code = browser_code(challenge);
    ASSERT_EQ(code.size(), 43u);
    hand_over("vorda://AUTH?code=" + code);
    hand_over("vorda://other?code=" + code);
    expect_no_new_exchange(0);

    // A malformed code drops the pending sign-in; the right link after it finds nothing.
    hand_over("vorda://auth?code=" + std::string(19, 'a'));
    hand_over("vorda://auth?code=" + code);
    expect_no_new_exchange(0);
}

TEST_F(SignInCases, TheLaterOfTwoStartsWinsAndTheFirstCodePairIsUsed) {
    const std::string first = start("?next=%2Fapp%3Ffirst%3D1");
    const std::string second = start("?next=%2Finbox%3Fsecond%3D1");
    ASSERT_EQ(first.size(), 43u);
    ASSERT_EQ(second.size(), 43u);
    ASSERT_NE(first, second);
    const std::string code = browser_code(second);
    hand_over("vorda://auth/any/path?code=" + code + "&code=" + std::string(25, 'z'));
    const auto exchange = session.site().wait_for_request(
        [](const test::SiteRequest& r) { return r.path == "/auth/desktop/exchange"; }, 30s);
    ASSERT_TRUE(exchange);
    const auto body = nlohmann::json::parse(exchange->body);
    EXPECT_EQ(body["code"], code);
    EXPECT_EQ(test::s256(body["verifier"]), second);
    const auto landed = session.wait_report("page", "/inbox?second=1");
    ASSERT_TRUE(landed);
    EXPECT_EQ((*landed)["user"], "Ada Lovelace");
}

// The sign-in start opens the browser and replaces a sign-in in progress: only the site's own top
// document may ask for it, and no more often than other launches nobody asked for (3 in 10 s).
TEST(SignInGuard, StartsFromAnotherPortLaunchNothingAndTheSitesOwnAreBudgeted) {
    DesktopSession session;
    OtherPortSite other;
    const std::string site = session.site().origin();
    // Ten starts in 1.5 s, then a report; an area over the whole page that the test clicks as
    // the sentinel: a move to an outside address that the user asked for, launched through the
    // same queue as the starts and behind them.
    const auto burst_page = [&](const std::string& start, const std::string& sentinel, const std::string& extra) {
        return std::string("<!doctype html><html><head>") + kReportScript + extra + R"(
<script>
  window.addEventListener('load', () => {
    if (!location.search.includes('burst')) { report({idle: location.href}); return; }
    let n = 0;
    const timer = setInterval(() => {
      location.href = ')" + start + R"(?next=%2Fn' + (++n);
      if (n === 10) { clearInterval(timer); setTimeout(() => report({burst: location.origin}), 300); }
    }, 150);
  });
</script></head><body style="margin:0">
<div onclick="location.href = ')" + sentinel + R"('" style="width:100%;height:400px">sentinel</div></body></html>)";
    };
    other.page("/burst", burst_page(site + "/auth/google/start", "https://example.org/sentinel-other", kDriveScript));
    session.page("/app", burst_page("/auth/google/start", "https://example.org/sentinel-site", kDriveScript));

    const auto desktop_starts = [&] {
        size_t n = 0;
        for (const auto& call : session.launchers().calls_of("xdg-open"))
            n += !call.argv.empty() && call.argv.back().rfind(site + "/auth/desktop/start?challenge=", 0) == 0;
        return n;
    };
    auto app = session.start_app();
    ASSERT_TRUE(session.wait_report("idle")) << app->stderr_text();
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);

    // From another port of the site host, with the site's own address.
    session.drive_to("https://localhost:" + std::to_string(OtherPortSite::kPort) + "/burst?burst=1");
    ASSERT_TRUE(other.site().wait_for_report([](const nlohmann::json& r) { return r.contains("burst"); }, 30s))
        << app->stderr_text();
    session.click_at(*window, 200, 100);
    ASSERT_TRUE(session.launchers().wait_for_call(
        [](const test::LauncherCall& c) { return !c.argv.empty() && c.argv.back() == "https://example.org/sentinel-other"; },
        30s))
        << app->stderr_text();
    EXPECT_EQ(desktop_starts(), 0u);
    // The browser gets the user's own cache folder, not the one the app gave the web engine.
    const auto sentinel_call = session.launchers().calls_of("xdg-open").back();
    EXPECT_EQ(sentinel_call.getenv("XDG_CACHE_HOME"), (session.home() / "cache").string());
    // Nor did the window go to the site's start page.
    for (const auto& request : session.site().requests()) EXPECT_NE(request.path, "/auth/google/start");

    // From the site's own page: three get through.
    other.file("drive.json", nlohmann::json({{"seq", 1}, {"go", site + "/app?burst=1"}}).dump());
    ASSERT_TRUE(session.wait_report("burst", site, 30s)) << app->stderr_text();
    session.click_at(*window, 200, 100);
    ASSERT_TRUE(session.launchers().wait_for_call(
        [](const test::LauncherCall& c) { return !c.argv.empty() && c.argv.back() == "https://example.org/sentinel-site"; },
        30s))
        << app->stderr_text();
    EXPECT_EQ(desktop_starts(), 3u);
    EXPECT_TRUE(session.close_app(*app, *window));
}
