// Links and window.open calls on the site's pages, clicked with the real pointer: what leaves the
// window goes to the user's own programs (the recording launchers), what belongs to the site
// stays, and the page's own listeners never see a click that was sent outside.
#include <algorithm>

#include "desktop_session.h"
#include "opener_helpers.h"

using namespace vorda;
using namespace vorda::e2e;

namespace {

const std::string kSite = "https://localhost:" + std::to_string(VORDA_E2E_SITE_PORT);

// The links page. Every clickable element carries data-case; the page's own capturing click
// listener on the window (registered after the app's scripts, as any page listener is) notes
// each click it gets, and the probe button reports those notes with the page's load token, so
// the test can tell the page is still the one it clicked on.
const std::string kLinksPage = std::string("<!doctype html><html><head>") + kReportScript + R"html(
<style>
  body { margin: 0; font: 16px sans-serif; }
  .row { height: 26px; }
  [data-case] { display: inline-block; padding: 2px 10px; }
</style></head><body>
<div class="row"><a data-case="other-host" href="https://other.example/x">other host</a></div>
<div class="row"><a data-case="http-site" href="http://localhost:18443/opener/plain">http on the site host</a></div>
<div class="row"><a data-case="other-port" href="https://localhost:18444/opener/port">site host, other port</a></div>
<div class="row"><a data-case="relative-blank" href="/opener/blank" target="_blank">relative, _blank</a></div>
<div class="row"><a data-case="mailto" href="mailto:someone@example.com">mail</a></div>
<div class="row"><a data-case="tel" href="tel:+15550100">telephone</a></div>
<div class="row"><a data-case="middle" href="https://other.example/middle">middle click</a></div>
<div class="row"><a data-case="right" href="https://other.example/right">right click</a></div>
<div class="row"><a data-case="ctrl-outward" href="https://other.example/ctrl">ctrl on another host</a></div>
<div class="row"><a href="https://other.example/span"><span data-case="span">span in a link</span></a></div>
<div class="row"><a id="outer" href="https://other.example/outer">outer link </a></div>
<div class="row"><span id="shadow-host"></span></div>
<div class="row"><a data-case="javascript" href="javascript:report({js: token})">javascript</a></div>
<div class="row"><a data-case="vorda" href="vorda://open?x=1">deep link scheme</a></div>
<div class="row"><a data-case="file" href="file:///etc/hostname">file</a></div>
<div class="row"><a data-case="download-other" href="https://other.example/file.txt" download>download elsewhere</a></div>
<div class="row"><a data-case="ctrl-site" href="/opener/target?ctrl">ctrl on the site</a></div>
<div class="row"><a data-case="shift-site" href="/opener/target?shift">shift on the site</a></div>
<div class="row"><a data-case="alt-site" href="/opener/target?alt">ctrl+alt on the site</a></div>
<div class="row"><a data-case="relative" href="/opener/target?relative">relative</a></div>
<div class="row"><a data-case="data" id="data-link">data</a></div>
<div class="row"><a data-case="sentinel" href="https://other.example/sentinel">sentinel</a></div>
<div class="row"><button data-case="probe" id="probe">probe</button></div>
<script>
  const token = Math.random().toString(36).slice(2);
  const seen = [];
  const note = (event) => {
    const el = event.composedPath().find((n) => n.dataset && n.dataset.case);
    if (!el || el.dataset.case === 'probe' || el.dataset.case === 'sentinel') return;
    const entry = {case: el.dataset.case, type: event.type, button: event.button,
                   ctrl: event.ctrlKey, shift: event.shiftKey, alt: event.altKey, meta: event.metaKey};
    seen.push(entry);
    fetch('/__report', {method: 'POST', keepalive: true, body: JSON.stringify({saw: entry, token})});
  };
  window.addEventListener('click', note, true);
  window.addEventListener('auxclick', note, true);
  window.addEventListener('contextmenu', note, true);

  // An anchor without an address inside one with an address: the outer one is the link.
  const inner = document.createElement('a');
  inner.dataset.case = 'inner-no-href';
  inner.textContent = 'inner without href';
  document.getElementById('outer').appendChild(inner);

  const shadow = document.getElementById('shadow-host').attachShadow({mode: 'open'});
  shadow.innerHTML = '<a data-case="shadow" href="https://other.example/shadow" ' +
      'style="display:inline-block;padding:2px 10px">in a shadow root</a>';

  document.getElementById('data-link').href = 'data:text/html,' + encodeURIComponent(
      '<script>fetch("' + location.origin + '/__report", {method: "POST", body: JSON.stringify({dataPage: location.protocol})})' +
      '.finally(() => location.replace("' + location.origin + '/app"));</' + 'script>');

  document.getElementById('probe').addEventListener('click', () => report({probe: token, seen: seen.splice(0)}));

  const rects = {};
  for (const el of document.querySelectorAll('[data-case]')) rects[el.dataset.case] = rectOf(el);
  rects.shadow = rectOf(shadow.querySelector('a'));
  report({ready: token, rects});
</script></body></html>)html";

// The links page as loaded in the window.
struct LinksPage {
    std::string token;
    nlohmann::json rects;
};

std::optional<LinksPage> wait_links_page(DesktopSession& session, size_t since, const std::string& old_token = "") {
    std::optional<LinksPage> page;
    test::wait_until(
        [&] {
            const auto all = session.site().reports();
            for (size_t i = since; i < all.size(); ++i) {
                if (all[i].is_object() && all[i].contains("ready") && all[i]["ready"] != old_token) {
                    page = LinksPage{all[i]["ready"].get<std::string>(), all[i]["rects"]};
                    return true;
                }
            }
            return false;
        },
        30s);
    return page;
}

enum class After {
    Stays,    // the same page is still loaded
    Reloads,  // the window went elsewhere and came back to the links page
};

struct ClickCase {
    std::string name;  // the data-case clicked
    int button = 1;
    std::vector<std::string> modifiers{};
    std::vector<std::string> launched{};  // what xdg-open receives, one call per entry, in order
    bool page_sees = false;               // the page's capturing listener on the window gets the click
    After after = After::Stays;
    std::string arrived{};  // for Reloads: the site page reached inside the window, if any
};

}  // namespace

TEST(Opener, LinkClicksGoOutOrStayByTheirAddress) {
    DesktopSession session;
    session.page("/app", kLinksPage);
    auto app = session.start_app();
    auto page = wait_links_page(session, 0);
    ASSERT_TRUE(page) << app->stderr_text();
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);

    const std::vector<ClickCase> cases = {
        // Another host, and plain http on the site's own host: sent out, the page never sees them.
        {.name = "other-host", .launched = {"https://other.example/x"}},
        {.name = "http-site", .launched = {"http://localhost:18443/opener/plain"}},
        // Another port is another origin for the page script, whatever the navigation rule says.
        {.name = "other-port", .launched = {"https://localhost:18444/opener/port"}},
        {.name = "relative-blank", .launched = {kSite + "/opener/blank"}},
        {.name = "mailto", .launched = {"mailto:someone@example.com"}},
        {.name = "tel", .launched = {"tel:+15550100"}},
        {.name = "middle", .button = 2, .launched = {"https://other.example/middle"}},
        {.name = "right", .button = 3, .page_sees = true},
        // Modifiers do not change the outward test, and the link is opened once.
        {.name = "ctrl-outward", .modifiers = {"ctrl"}, .launched = {"https://other.example/ctrl"}},
        {.name = "span", .launched = {"https://other.example/span"}},
        {.name = "inner-no-href", .launched = {"https://other.example/outer"}},
        {.name = "shadow", .launched = {"https://other.example/shadow"}},
        // Not the page script's: the page's listener gets these clicks.
        {.name = "javascript", .page_sees = true},
        {.name = "vorda", .page_sees = true},
        {.name = "file", .page_sees = true},
        // Ctrl or Shift on a link of the site: the opener's link script opens it outside.
        {.name = "ctrl-site", .modifiers = {"ctrl"}, .launched = {kSite + "/opener/target?ctrl"}, .page_sees = true},
        {.name = "shift-site", .modifiers = {"shift"}, .launched = {kSite + "/opener/target?shift"}, .page_sees = true},
        // Alt makes the link script leave a Ctrl-click alone: the link loads in the window. (Alt
        // with the main button alone is the window manager's, so Ctrl is held as well.)
        {.name = "alt-site", .modifiers = {"ctrl", "alt"}, .page_sees = true, .after = After::Reloads,
         .arrived = "/opener/target?alt"},
        // Not the page script's; the engine ignores `download` for another origin and navigates,
        // and the navigation rule sends the address out.
        {.name = "download-other", .launched = {"https://other.example/file.txt"}, .page_sees = true},
        {.name = "relative", .page_sees = true, .after = After::Reloads, .arrived = "/opener/target?relative"},
        // Not the page script's; the engine does not load a data: document in the top frame.
        {.name = "data", .page_sees = true},
    };

    // Every launch expected so far, with the sentinel launches; a launch nobody expected shows
    // up as one call too many, in the case where it happened or the next one.
    size_t expected_calls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(page->rects.contains(c.name));
        const size_t calls_before = expected_calls;
        const size_t reports_before = session.site().reports().size();
        session.click_rect(*window, page->rects[c.name], c.button, c.modifiers);
        if (c.button == 3) test::xdotool(session.display(), {"key", "Escape"});  // the context menu

        if (!c.launched.empty()) {
            const auto calls = wait_calls(session, calls_before, c.launched.size());
            ASSERT_EQ(calls.size(), c.launched.size());
            for (size_t i = 0; i < calls.size(); ++i) {
                EXPECT_EQ(calls[i].program, "xdg-open");
                EXPECT_EQ(calls[i].argv, std::vector<std::string>{c.launched[i]});
            }
        }

        if (c.after == After::Stays) {
            const size_t before_probe = session.site().reports().size();
            session.click_rect(*window, page->rects["probe"]);
            const auto probe = report_after(session, before_probe, "probe");
            ASSERT_TRUE(probe) << "the links page is gone";
            EXPECT_EQ((*probe)["probe"], page->token) << "the window left the links page";
            bool saw = false;
            for (const auto& entry : (*probe)["seen"]) saw = saw || entry["case"] == c.name;
            EXPECT_EQ(saw, c.page_sees) << (*probe)["seen"].dump();
        } else {
            const auto saw = report_after(session, reports_before, "saw");
            ASSERT_TRUE(saw);
            EXPECT_EQ((*saw)["saw"]["case"], c.name) << saw->dump();
            if (!c.arrived.empty()) {
                const auto arrived = report_after(session, reports_before, "arrived");
                ASSERT_TRUE(arrived) << "the link did not load in the window";
                EXPECT_EQ((*arrived)["arrived"], c.arrived);
            }
            page = wait_links_page(session, reports_before, page->token);
            ASSERT_TRUE(page) << "the window did not come back to the links page";
        }

        // Nothing more is launched than expected. The sentinel: a link that goes out, clicked
        // after the case; clicks and the launches they cause are handled in order, so anything
        // the case launched is logged before it.
        session.click_rect(*window, page->rects["sentinel"]);
        const auto after_case = wait_calls(session, calls_before, c.launched.size() + 1);
        ASSERT_FALSE(after_case.empty());
        EXPECT_EQ(after_case.back().argv, std::vector<std::string>{"https://other.example/sentinel"})
            << testing::PrintToString(command_lines(after_case));
        EXPECT_EQ(after_case.size(), c.launched.size() + 1)
            << testing::PrintToString(command_lines(after_case));
        expected_calls += c.launched.size() + 1;
    }

    // The javascript: link ran in the page.
    const auto js = report_after(session, 0, "js", 1s);
    ASSERT_TRUE(js);
    // The engine itself does not put a data: document in the top frame for a link.
    EXPECT_FALSE(report_after(session, 0, "dataPage", 0ms));
    // No site request was made for any address sent outside.
    for (const auto& request : session.site().requests()) {
        EXPECT_NE(request.path, "/opener/plain");
        EXPECT_NE(request.path, "/opener/blank");
    }
    EXPECT_EQ(windows_of(session, *app), 1u);
    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status && status->exited_with(0)) << (status ? status->describe() : "still running");
}

TEST(Opener, WindowOpenSendsAddressesOutAndLeavesTheRestToTheNewWindowRule) {
    DesktopSession session;
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + R"html(
</head><body>window.open
<script>
  const results = {};
  const attempt = (name, call) => {
    try {
      const result = call();
      results[name] = result === null ? 'null' : typeof result;
    } catch (e) {
      results[name] = 'throws ' + e.name;
    }
  };
  attempt('sitePath', () => window.open('/opener/opened'));
  attempt('self', () => window.open('/opener/opened-self', '_self'));
  attempt('mail', () => window.open('mailto:open@example.com', 'x', 'width=200'));
  attempt('none', () => window.open());
  attempt('empty', () => window.open(''));
  attempt('blank', () => window.open('about:blank'));
  attempt('notAnAddress', () => window.open('http://['));
  report({opened: results, still: location.href});
  window.__VORDA_IPC__.invoke('plugin:window|toggle_maximize')
    .then(() => report({maximizeAsked: true}), (e) => report({maximizeAsked: String(e)}));
</script></body></html>)html");

    auto app = session.start_app();
    const auto opened = session.wait_report("opened");
    ASSERT_TRUE(opened) << app->stderr_text();
    EXPECT_EQ((*opened)["opened"], nlohmann::json({{"sitePath", "null"},
                                                     {"self", "null"},
                                                     {"mail", "null"},
                                                     {"none", "null"},
                                                     {"empty", "null"},
                                                     {"blank", "null"},
                                                     {"notAnAddress", "throws TypeError"}}));
    EXPECT_EQ((*opened)["still"], kSite + "/app");

    // The calls go out on the host's worker threads, so their order is not fixed.
    auto lines = command_lines(wait_calls(session, 0, 3));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::vector<std::string>>{{"xdg-open", kSite + "/opener/opened"},
                                                             {"xdg-open", kSite + "/opener/opened-self"},
                                                             {"xdg-open", "mailto:open@example.com"}}));

    // The native opener's requests were denied: no second window, nothing else launched, and the
    // window did not load the "_self" address.
    // The sentinel: the page maximises its window after all of the above; the window manager
    // handles the app's requests in order, so a window asked for before would be mapped by then.
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    ASSERT_TRUE(session.wait_report("maximizeAsked"));
    EXPECT_TRUE(test::wait_until(
        [&] { return test::net_wm_state(session.display(), *window).count("_NET_WM_STATE_MAXIMIZED_VERT") > 0; }, 10s))
        << "the page's own maximize did not show";
    EXPECT_EQ(windows_of(session, *app), 1u);
    EXPECT_EQ(open_calls(session).size(), 3u);
    for (const auto& request : session.site().requests()) EXPECT_EQ(request.path.rfind("/opener/", 0), std::string::npos);
    EXPECT_TRUE(session.close_app(*app, *window));
}

TEST(Opener, DesktopMarkerIsThereBeforeThePageAndCannotBeChanged) {
    DesktopSession session;
    // The very first script of the page looks before anything else runs.
    session.page("/app", R"html(<!doctype html><html><head><script>
  const early = {
    dataDesktop: document.documentElement.getAttribute('data-desktop'),
    marker: JSON.stringify(window.__VORDA_DESKTOP__),
  };
  const original = window.__VORDA_DESKTOP__;
  const attempt = (call) => { try { return 'returned ' + call(); } catch (e) { return 'throws ' + e.name; } };
  const checks = {
    strictAssign: attempt(function () { 'use strict'; window.__VORDA_DESKTOP__ = {platform: 'other'}; return 'ok'; }),
    strictDelete: attempt(function () { 'use strict'; return delete window.__VORDA_DESKTOP__; }),
    strictField: attempt(function () { 'use strict'; window.__VORDA_DESKTOP__.platform = 'other'; return 'ok'; }),
    sloppyAssign: attempt(function () { window.__VORDA_DESKTOP__ = 1; return window.__VORDA_DESKTOP__ === original; }),
    sloppyDelete: attempt(function () { return delete window.__VORDA_DESKTOP__; }),
    redefine: attempt(function () { Object.defineProperty(window, '__VORDA_DESKTOP__', {value: 2}); return 'ok'; }),
    descriptor: JSON.stringify(Object.getOwnPropertyDescriptor(window, '__VORDA_DESKTOP__'),
                               ['writable', 'enumerable', 'configurable']),
    listed: Object.keys(window).includes('__VORDA_DESKTOP__'),
    same: window.__VORDA_DESKTOP__ === original && original.platform === 'linux',
  };
  document.addEventListener('DOMContentLoaded', () => {
    fetch('/__report', {method: 'POST', body: JSON.stringify({early, checks,
        loaded: document.documentElement.dataset.desktop})});
  });
</script></head><body>marker</body></html>)html");

    auto app = session.start_app();
    const auto report = session.wait_report("early");
    ASSERT_TRUE(report) << app->stderr_text();
    EXPECT_EQ((*report)["early"]["dataDesktop"], "linux");
    EXPECT_EQ((*report)["early"]["marker"], R"({"platform":"linux","version":"0.1.3"})");
    EXPECT_EQ((*report)["loaded"], "linux");
    const auto& checks = (*report)["checks"];
    EXPECT_EQ(checks["strictAssign"], "throws TypeError");
    EXPECT_EQ(checks["strictDelete"], "throws TypeError");
    EXPECT_EQ(checks["strictField"], "throws TypeError");
    EXPECT_EQ(checks["sloppyAssign"], "returned true");
    EXPECT_EQ(checks["sloppyDelete"], "returned false");
    EXPECT_EQ(checks["redefine"], "throws TypeError");
    EXPECT_EQ(checks["descriptor"], R"({"writable":false,"enumerable":false,"configurable":false})");
    EXPECT_EQ(checks["listed"], false);
    EXPECT_EQ(checks["same"], true);
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    EXPECT_TRUE(session.close_app(*app, *window));
}

TEST(Opener, AFailingLauncherFallsThroughToTheNext) {
    DesktopSession session;
    session.launchers().add("xdg-open", {.exit_code = 4});
    session.launchers().add("gio");
    // The launchers after gio in the list record too, so that trying one would show.
    for (const char* later : {"gnome-open", "kde-open6", "kde-open5", "kde-open"}) session.launchers().add(later);
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + R"html(
<style>a { display: inline-block; padding: 10px; font-size: 24px; }</style></head><body>
<a id="link" href="https://other.example/fall-through">elsewhere</a>
<a id="again" href="https://other.example/fall-through">the same again</a>
<script>report({rect: rectOf(document.getElementById('link')), again: rectOf(document.getElementById('again'))});</script>
</body></html>)html");

    auto app = session.start_app();
    const auto rect = session.wait_report("rect");
    ASSERT_TRUE(rect) << app->stderr_text();
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    session.click_rect(*window, (*rect)["rect"]);

    const auto calls = wait_calls(session, 0, 2);
    EXPECT_EQ(command_lines(calls),
              (std::vector<std::vector<std::string>>{{"xdg-open", "https://other.example/fall-through"},
                                                     {"gio", "open", "https://other.example/fall-through"}}));
    // gio succeeded: nothing further down the list is tried. The sentinel: a link to the same
    // address goes through the list from the top, after anything the first click started.
    session.click_rect(*window, (*rect)["again"]);
    EXPECT_EQ(command_lines(wait_calls(session, 0, 4)),
              (std::vector<std::vector<std::string>>{{"xdg-open", "https://other.example/fall-through"},
                                                     {"gio", "open", "https://other.example/fall-through"},
                                                     {"xdg-open", "https://other.example/fall-through"},
                                                     {"gio", "open", "https://other.example/fall-through"}}));
    EXPECT_TRUE(session.close_app(*app, *window));
}
