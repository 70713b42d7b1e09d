// The main window's navigation and new-window rules, seen from the site's pages: frames,
// script navigations and new-window requests that the page script does not take (forms aimed at
// a new window, window.open inside a frame).
#include <algorithm>

#include "desktop_session.h"
#include "opener_helpers.h"

using namespace vorda;
using namespace vorda::e2e;

namespace {

// Lets pages try frames, script navigations and new-window requests, then compares three records:
// what the page reported, which requests the site logged and which xdg-open commands were run.
// That something was not launched cannot be waited for, so each test finishes with an action that
// must launch. The list of launches is then compared whole, and an earlier unwanted launch would
// show up in it as an extra entry. The steps in the pages therefore have to keep their order.
const std::string kSite = "https://localhost:" + std::to_string(VORDA_E2E_SITE_PORT);
// The same number is written out in the page script and in the expected address of the script
// navigation test, so all of them change together.
constexpr uint16_t kOtherPort = 18444;

}  // namespace

// The page reports once the blank, data and blob frames have each delivered a result, and only 300
// ms later moves itself to the other host. The blank frame counts its loads with a stage, so that
// an early load without the site's marker is not taken for the first step. The closing script tag
// inside the string is split in two, as the HTML parser would otherwise end the outer script
// there.
TEST(Navigation, FramesFromAnotherHostAreBlockedWithoutLaunchingAndSelfContainedOnesLoad) {
    DesktopSession session;
    // 127.0.0.1 is the same server, but not the site's host.
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + R"html(
</head><body>
<iframe id="other" src="https://127.0.0.1:18443/opener/elsewhere"></iframe>
<iframe id="blank" src="/opener/frame-site"></iframe>
<iframe id="data"></iframe>
<iframe id="blob"></iframe>
<script>
  const result = {};
  const done = () => {
    if (['blank', 'data', 'blob'].every((k) => k in result)) {
      report({frames: result});
      // The top document's own move to another host goes out: after the frames, in order.
      setTimeout(() => { location.href = 'https://127.0.0.1:18443/opener/after-frames'; }, 300);
    }
  };
  window.addEventListener('message', (event) => {
    if (event.data && event.data.kind) {
      result[event.data.kind] = event.data.protocol;
      done();
    }
  });
  // First a page of the site, then about:blank in its place.
  const blank = document.getElementById('blank');
  let stage = 0;
  blank.addEventListener('load', () => {
    if (stage === 0 && blank.contentWindow.siteFrame) {
      stage = 1;
      blank.src = 'about:blank';
    } else if (stage === 1) {
      stage = 2;
      result.blank = {url: blank.contentDocument.URL, siteFrameGone: blank.contentWindow.siteFrame === undefined};
      done();
    }
  });
  const script = (kind) => '<script>parent.postMessage({kind: "' + kind + '", protocol: location.protocol}, "*")</' + 'script>';
  document.getElementById('data').src = 'data:text/html,' + encodeURIComponent(script('data'));
  document.getElementById('blob').src = URL.createObjectURL(new Blob([script('blob')], {type: 'text/html'}));
</script></body></html>)html");

    auto app = session.start_app();
    const auto frames = session.wait_report("frames");
    ASSERT_TRUE(frames) << app->stderr_text();
    // The protocol is sent by a script inside the frame itself, so its arrival shows that the
    // document loaded and ran.
    EXPECT_EQ((*frames)["frames"]["data"], "data:");
    EXPECT_EQ((*frames)["frames"]["blob"], "blob:");
    // The nested pairs make this a JSON object. The missing marker shows that about:blank really
    // replaced the site's page and got a fresh window.
    EXPECT_EQ((*frames)["frames"]["blank"], nlohmann::json({{"url", "about:blank"}, {"siteFrameGone", true}}));

    // The frame of another host opened nothing: the top document's later move is the first launch.
    const auto calls = wait_calls(session, 0, 1);
    EXPECT_EQ(command_lines(calls),
              (std::vector<std::vector<std::string>>{{"xdg-open", "https://127.0.0.1:18443/opener/after-frames"}}));
    // The blocked address leads to this same server, so a frame that had loaded after all would
    // have left its request in this log.
    for (const auto& request : session.site().requests()) EXPECT_NE(request.path, "/opener/elsewhere");

    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    EXPECT_TRUE(session.close_app(*app, *window));
}

TEST(Navigation, ScriptNavigationsFollowTheRules) {
    // The site's host on another port: a server of its own.
    test::TempDir other_root("vorda-e2e-other-port");
    // After reporting, the page asks for one more address that goes outside: that launch is the
    // sentinel behind which every earlier navigation has been decided.
    other_root.write("opener/port.html", R"html(<!doctype html><html><head><script>
  fetch('/__report', {method: 'POST', body: JSON.stringify({arrived: location.href,
      marker: typeof window.__VORDA_DESKTOP__})})
    .finally(() => { location.href = 'http://localhost:18443/opener/sentinel'; });
</script></head><body>other port</body></html>)html");
    test::TestSiteOptions other_options;
    other_options.root = other_root.path();
    other_options.port = kOtherPort;
    // Started before the app, so the allowed navigation finds it listening. Being declared before
    // the session, it is also destroyed after it.
    test::TestSite other_port(other_options);

    DesktopSession session;
    // The pause after each address lets that navigation be decided before the next assignment
    // could replace it. The second report is awaited before the page leaves, so that the move to
    // the other port does not cut it off.
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + R"html(
</head><body>navigations
<script>
  const token = Math.random().toString(36).slice(2);
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  (async () => {
    // Refused, and nothing is opened outside for them.
    for (const address of ['tel:+15550100', 'foo:bar', 'vorda://nav', 'file:///etc/hostname']) {
      location.href = address;
      await pause(300);
    }
    report({still: token});
    // Refused and opened outside.
    location.href = 'http://localhost:18443/opener/nav-http';
    await pause(300);
    await report({stillAfterHttp: token});
    // Allowed: the site's host, another port.
    location.href = 'https://localhost:18444/opener/port';
  })();
</script></body></html>)html");

    auto app = session.start_app();
    const auto still = session.wait_report("still");
    ASSERT_TRUE(still) << app->stderr_text();
    const auto after_http = session.wait_report("stillAfterHttp");
    ASSERT_TRUE(after_http);
    // The token is drawn at random on each page load. Equal values in both reports mean that the
    // same document was still running after the refused navigations, while a reload would have
    // brought a new one.
    EXPECT_EQ((*after_http)["stillAfterHttp"], (*still)["still"]) << "the window left the page";

    // The page on the other port posts to a relative address, so its report arrives at that server
    // and not at the session's site.
    const auto arrived = other_port.wait_for_report([](const nlohmann::json& r) { return r.contains("arrived"); }, 30s);
    ASSERT_TRUE(arrived) << "the other port's page did not load in the window";
    EXPECT_EQ((*arrived)["arrived"], "https://localhost:18444/opener/port");
    // The marker is there on the other port too: the page script goes by the host, not by the
    // port.
    EXPECT_EQ((*arrived)["marker"], "object");

    const auto with_sentinel = wait_calls(session, 0, 2);
    // The four refused addresses would appear before these two entries if they had been passed on.
    // The last entry comes from the page on the other port, after everything the first page did.
    EXPECT_EQ(command_lines(with_sentinel),
              (std::vector<std::vector<std::string>>{{"xdg-open", "http://localhost:18443/opener/nav-http"},
                                                     {"xdg-open", "http://localhost:18443/opener/sentinel"}}));
    // The plain http address names the site's own port, so this checks that the window did not ask
    // for it itself besides handing it out.
    for (const auto& request : session.site().requests()) EXPECT_NE(request.path, "/opener/nav-http");
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    EXPECT_EQ(windows_of(session, *app), 1u);
    EXPECT_TRUE(session.close_app(*app, *window));
}

TEST(Navigation, NewWindowRequestsGoOutOnlyWhenTheUserAskedAndNeverOpenAWindow) {
    DesktopSession session;
    // On load a script submits the five forms one after another without any user gesture, and only
    // then tells the frame to make its own attempts. The button submits one of the same forms
    // again, so the click is the only difference between the refused and the accepted request.
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + R"html(
</head><body>
<form id="site" action="/opener/form-new" target="_blank"><input name="q" value="1"></form>
<form id="mail" action="mailto:someone@example.com" target="_blank"><input name="subject" value="hi"></form>
<form id="tel" action="tel:+15550100" target="_blank"><input name="a" value="1"></form>
<form id="foo" action="foo:bar" target="_blank"><input name="b" value="1"></form>
<form id="elsewhere" action="https://other.example/form" target="_blank"><input name="z" value="2"></form>
<iframe id="frame" src="/opener/opens"></iframe>
<button id="ask" style="position:absolute;left:20px;top:300px;width:200px;height:60px">ask</button>
<script>
  // The user's click: the request it starts carries the gesture.
  document.getElementById('ask').addEventListener('click', () => document.getElementById('elsewhere').submit());
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  window.addEventListener('load', async () => {
    for (const id of ['site', 'mail', 'tel', 'foo', 'elsewhere']) {
      document.getElementById(id).submit();
      await pause(300);
    }
    report({submitted: location.href, ask: rectOf(document.getElementById('ask'))});
    document.getElementById('frame').contentWindow.postMessage('open', '*');
  });
</script></body></html>)html");

    auto app = session.start_app();
    const auto submitted = session.wait_report("submitted");
    ASSERT_TRUE(submitted) << app->stderr_text();
    // The page is still at its own address, so no form aimed at a new window was loaded in the
    // main window instead.
    EXPECT_EQ((*submitted)["submitted"], kSite + "/app");
    const auto frame = session.wait_report("frameOpened");
    ASSERT_TRUE(frame);
    EXPECT_EQ((*frame)["nativeOpen"], true);
    // There is one entry for each attempt in the frame, and none of them was given a window.
    EXPECT_EQ((*frame)["frameOpened"], nlohmann::json({"null", "null", "null", "null", "null", "null"}));

    // None of those requests came from the user, so none went out; the user's click on the
    // button does, and it is the first launch.
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    // A real pointer click at the place the page measured, which gives the request the user
    // gesture a script cannot produce. The button is positioned absolutely, so late layout changes
    // around it do not move it away from the reported rectangle.
    session.click_rect(*window, (*submitted)["ask"]);
    const auto calls = wait_calls(session, 0, 1);
    // The form is sent with GET, so its field z with the value 2 becomes the query of the address.
    // The same form was already submitted by the script, and a single entry shows that this
    // earlier request stayed inside.
    EXPECT_EQ(command_lines(calls),
              (std::vector<std::vector<std::string>>{{"xdg-open", "https://other.example/form?z=2"}}));
    EXPECT_EQ(windows_of(session, *app), 1u);
    for (const auto& request : session.site().requests()) {
        // Both paths belong to the site itself, so a request that had been loaded in any window of
        // the app would be found in this log.
        EXPECT_NE(request.path, "/opener/form-new");
        EXPECT_NE(request.path, "/opener/frame-open");
    }
    EXPECT_TRUE(session.close_app(*app, *window));
}
