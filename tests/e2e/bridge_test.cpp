// The command bridge as the site meets it: which pages may run which commands, what frames can
// reach, host events, and the window commands and drag regions acting on the real window.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>

#include "desktop_session.h"
#include "vorda/test/capabilities.h"

using namespace vorda;
using namespace vorda::e2e;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string kSite = "https://localhost:" + std::to_string(VORDA_E2E_SITE_PORT);
const std::string kOtherSite = "https://localhost:" + std::to_string(OtherPortSite::kPort);
const std::string kReport = kSite + "/__report";

// What the main window's capability grants, from the file the app's access table is built from.
const std::vector<std::string> kCommandList = test::main_window_commands();
const std::set<std::string> kAllowed(kCommandList.begin(), kCommandList.end());

// Commands of probe.js outside the thirteen, with the application commands.
const std::vector<std::string> kOutsideTheList = {
    "plugin:event|emit",          "plugin:opener|open_path",          "plugin:deep-link|register",
    "plugin:webview|set_webview_zoom", "plugin:window|set_title",     "plugin:no-such-service|anything",
    "plugin:Window|minimize",
};
const std::vector<std::string> kApplicationCommands = {"greet", "window|minimize"};

std::string html_escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '"') out += "&quot;";
        else if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else out += c;
    }
    return out;
}

std::string percent_encode(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || std::string_view("-._~/:=,;").find(char(c)) != std::string_view::npos) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string probe_script(const std::string& label, const std::string& next) {
    return "<script src=\"" + kSite + "/bridge/probe.js\" data-label=\"" + label + "\" data-report=\"" + kReport +
           "\" data-next=\"" + html_escape(next) + "\"></script>";
}

std::string probe_page(const std::string& label, const std::string& next) {
    return "<!doctype html><html><head><title>probe</title>" + probe_script(label, next) +
           "</head><body>" + label + "</body></html>";
}

// The rows of the address table that the window can show: where the page is, how the test
// writes it, and whether the site's grant covers it.
struct AddressRow {
    std::string label;
    std::string url;   // what the window is sent to
    std::string file;  // the page file on the site that serves it
    bool other_site = false;
    bool allowed = true;
};

// The answer of an allowed command from probe.js, on a page in the main window.
void expect_allowed_answer(const std::string& label, const std::string& command, const json& result) {
    SCOPED_TRACE(label + " " + command + " -> " + result.dump());
    if (command == "plugin:event|listen") {
        ASSERT_TRUE(result["ok"].get<bool>());
        EXPECT_TRUE(result["value"].is_number_unsigned());
    } else if (command == "plugin:notification|is_permission_granted") {
        EXPECT_EQ(result, json({{"ok", true}, {"value", true}}));
    } else if (command == "plugin:notification|request_permission") {
        EXPECT_EQ(result, json({{"ok", true}, {"value", "granted"}}));
    } else if (command == "plugin:notification|permission_state") {
        EXPECT_EQ(result, json({{"ok", false}, {"error", "Command permission_state not found"}}));
    } else if (command == "plugin:window|is_maximized") {
        EXPECT_EQ(result, json({{"ok", true}, {"value", false}}));
    } else if (command.starts_with("plugin:window|")) {
        // Sent with the label of no window: the command ran and looked the window up.
        EXPECT_EQ(result, json({{"ok", false}, {"error", "window not found"}}));
    } else {
        // unlisten, notify, open_url
        EXPECT_EQ(result, json({{"ok", true}, {"value", nullptr}}));
    }
}

}  // namespace

namespace {

std::optional<json> wait_probe(DesktopSession& session, const std::string& label, std::chrono::milliseconds timeout) {
    const auto report = session.site().wait_for_report(
        [&](const json& r) { return r.is_object() && r.contains("probe") && r["probe"].value("label", "") == label; },
        timeout);
    if (!report) return std::nullopt;
    return (*report)["probe"];
}

}  // namespace

// Every page the window can be on, each calling every command of probe.js: site pages with any
// path, query and fragment get the thirteen; the same path on another port gets nothing. Identifiers outside the thirteen are refused everywhere
// as not allowed, identifiers without "plugin:" as not found.
TEST(BridgeAccess, TheSiteWithAnyPathQueryAndFragmentGetsTheThirteenAndNoOtherPageAnything) {
    DesktopSession session;
    OtherPortSite other;

    const std::vector<AddressRow> rows = {
        {"start", kSite + "/app", "/app"},
        {"deep-path", kSite + "/bridge/rows/a/b/c/page.html?x=1&y=two%20words&z=%2F..%2F#frag/ment?with=query",
         "/bridge/rows/a/b/c/page.html"},
        {"query", kSite + "/bridge/rows/q?only=query&empty=", "/bridge/rows/q"},
        {"fragment", kSite + "/bridge/rows/f#only-fragment", "/bridge/rows/f"},
        {"folder", kSite + "/bridge/rows/folder/?", "/bridge/rows/folder/index.html"},
        {"other-port", kOtherSite + "/bridge/rows/q?only=query#frag", "/bridge/rows/q", true, false},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string next = i + 1 < rows.size() ? rows[i + 1].url : "";
        if (rows[i].file.empty()) continue;
        if (rows[i].other_site)
            other.page(rows[i].file, probe_page(rows[i].label, next));
        else
            session.page(rows[i].file, probe_page(rows[i].label, next));
    }

    auto app = session.start_app();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto probe = wait_probe(session, row.label, 30s);
        ASSERT_TRUE(probe) << "no report from " << row.url << "\n" << app->stderr_text();
        EXPECT_EQ((*probe)["href"], row.url);
        const json& results = (*probe)["results"];
        EXPECT_EQ(results.size(), kAllowed.size() + kOutsideTheList.size() + kApplicationCommands.size());
        for (const auto& command : kAllowed) {
            ASSERT_TRUE(results.contains(command)) << command;
            if (row.allowed)
                expect_allowed_answer(row.label, command, results[command]);
            else
                EXPECT_EQ(results[command], json({{"ok", false}, {"error", "Command " + command + " not allowed by ACL"}}));
        }
        for (const auto& command : kOutsideTheList)
            EXPECT_EQ(results[command], json({{"ok", false}, {"error", "Command " + command + " not allowed by ACL"}}));
        for (const auto& command : kApplicationCommands)
            EXPECT_EQ(results[command], json({{"ok", false}, {"error", "Command " + command + " not found"}}));

        // What the allowed commands did on the desktop.
        const std::string opened = "https://example.org/opened-by/" + row.label;
        const auto notified = [&](const test::NotifyCall& call) { return call.summary == "probe " + row.label; };
        if (row.allowed) {
            const auto call = session.launchers().wait_for_call(
                [&](const test::LauncherCall& c) { return c.program == "xdg-open" && c.argv == std::vector{opened}; },
                10s);
            EXPECT_TRUE(call) << opened;
            const auto note = session.desktop().wait_for_notify(notified, 10s);
            ASSERT_TRUE(note);
            EXPECT_EQ(note->body, "from " + row.label);
        }
    }

    // The refused pages did nothing: checked after the last page has reported.
    for (const auto& row : rows) {
        if (row.allowed) continue;
        for (const auto& call : session.launchers().calls()) {
            EXPECT_NE(call.argv, std::vector<std::string>{"https://example.org/opened-by/" + row.label});
        }
        for (const auto& call : session.desktop().notify_calls()) EXPECT_NE(call.summary, "probe " + row.label);
    }
    EXPECT_TRUE(app->running());
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe();
}

// Another scheme, another host, a sub-domain of the site: the window never shows such a page
// (the navigation hands it to the desktop), so no page there can ask for anything. A data: page
// is let through by the navigation rules, but the engine itself refuses a page's top-level
// navigation to a data: address: the window stays on the site page and nothing is launched.
TEST(BridgeAccess, PagesOnAnotherSchemeHostSubDomainOrDataNeverLoadInTheWindow) {
    DesktopSession session;
    const std::string data_page =
        "data:text/html," + percent_encode("<!doctype html><title>data</title>" + probe_script("data", ""));
    const std::vector<std::string> outside = {
        "http://localhost:" + std::to_string(VORDA_E2E_SITE_PORT) + "/bridge/rows/elsewhere",
        "https://127.0.0.1:" + std::to_string(VORDA_E2E_SITE_PORT) + "/bridge/rows/elsewhere",
        "https://sub.localhost:" + std::to_string(VORDA_E2E_SITE_PORT) + "/bridge/rows/elsewhere",
    };
    std::vector<std::string> addresses = outside;
    addresses.push_back(data_page);
    session.page("/bridge/rows/elsewhere", probe_page("elsewhere", ""));
    session.page("/bridge/rows/after-data", std::string("<!doctype html><html><head>") + kReportScript +
                                                "<script>report({afterData: location.href});</script></head></html>");
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + R"(
<script>
  const addresses = )" + json(addresses).dump() + R"(;
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  (async () => {
    for (const address of addresses) { location.href = address; await wait(300); }
    await report({stillHere: location.href});
    // The sentinel: a navigation asked for after all of them. Had the data: page loaded, this
    // page would be gone and could not ask for it.
    location.href = '/bridge/rows/after-data';
  })();
</script></head><body>start</body></html>)");

    auto app = session.start_app();
    const auto still = session.wait_report("stillHere");
    ASSERT_TRUE(still) << app->stderr_text();
    EXPECT_EQ((*still)["stillHere"], kSite + "/app");
    for (const auto& address : outside) {
        EXPECT_TRUE(session.launchers().wait_for_call(
            [&](const test::LauncherCall& c) { return c.program == "xdg-open" && c.argv == std::vector{address}; }, 10s))
            << address;
    }
    for (const auto& request : session.site().requests()) EXPECT_NE(request.path, "/bridge/rows/elsewhere");
    const auto after = session.wait_report("afterData");
    ASSERT_TRUE(after) << "the window did not carry out the navigation asked for after the others";
    EXPECT_EQ((*after)["afterData"], kSite + "/bridge/rows/after-data");
    EXPECT_FALSE(wait_probe(session, "elsewhere", 0ms));
    EXPECT_FALSE(wait_probe(session, "data", 0ms));
    for (const auto& call : session.launchers().calls()) {
        if (call.program == "xdg-open") {
            EXPECT_TRUE(std::find(outside.begin(), outside.end(), call.argv.at(0)) != outside.end()) << call.argv.at(0);
        }
    }
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    EXPECT_TRUE(session.close_app(*app, *window));
}

// Frames of every kind inside a site page: none of them has the bridge, the host's message
// handler is out of their reach, requests they post to the top document in the bridge's own
// format are ignored, and neither they nor the page itself can find the per-run key.
TEST(BridgeFrames, NoFrameGetsACommandRunOrSeesTheKey) {
    DesktopSession session;
    OtherPortSite other;
    const auto frame_page = [&](const std::string& kind) {
        return "<!doctype html><html><head><script src=\"" + kSite + "/bridge/scan.js\"></script><script src=\"" + kSite +
               "/bridge/frame.js\" data-kind=\"" + kind + "\" data-report=\"" + kReport +
               "\"></script></head><body>" + kind + "</body></html>";
    };
    session.page("/bridge/frames/same", frame_page("same-origin"));
    session.page("/bridge/frames/sandboxed", frame_page("sandboxed"));
    other.page("/bridge/frames/cross", frame_page("cross-origin"));
    const std::string data_frame = "data:text/html," + percent_encode(frame_page("data"));

    const std::vector<std::string> kinds = {"same-origin", "cross-origin", "srcdoc", "sandboxed", "sandboxed-srcdoc",
                                            "data"};
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + "<script src=\"/bridge/scan.js\"></script>" + R"(
<script>
  const expected = )" + json(kinds).dump() + R"(;
  const done = new Set();
  window.addEventListener('message', async (event) => {
    if (!event.data || !event.data.frameDone) return;
    done.add(event.data.frameDone);
    if (done.size !== expected.length) return;
    // Every frame posted its requests before it said it was done, and messages from one frame
    // arrive in order; the host answers this request after any it got before.
    let maximized;
    try { maximized = await window.__VORDA_IPC__.invoke('plugin:window|is_maximized'); }
    catch (e) { maximized = 'refused: ' + e; }
    await report({top: {ipc: typeof window.__VORDA_IPC__, maximized, keyFound: window.scanForKey(), frames: [...done]}});
    // The sentinel for the window manager: a request of the page's own, made after everything
    // the frames asked for.
    window.__VORDA_IPC__.invoke('plugin:window|toggle_maximize');
  });
</script></head><body>
<iframe src="/bridge/frames/same"></iframe>
<iframe src=")" + kOtherSite + R"(/bridge/frames/cross"></iframe>
<iframe srcdoc=")" + html_escape(frame_page("srcdoc")) + R"("></iframe>
<iframe sandbox="allow-scripts" src="/bridge/frames/sandboxed"></iframe>
<iframe sandbox="allow-scripts" srcdoc=")" + html_escape(frame_page("sandboxed-srcdoc")) + R"("></iframe>
<iframe src=")" + html_escape(data_frame) + R"("></iframe>
</body></html>)");

    auto app = session.start_app();
    const auto top = session.wait_report("top");
    ASSERT_TRUE(top) << json(session.site().reports()).dump() << app->stderr_text();
    const json& t = (*top)["top"];
    EXPECT_EQ(t["ipc"], "object");
    EXPECT_EQ(t["maximized"], false);
    EXPECT_EQ(t["keyFound"], json::array());

    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind);
        const auto report = session.site().wait_for_report(
            [&](const json& r) { return r.contains("frame") && r["frame"].value("kind", "") == kind; }, 0ms);
        ASSERT_TRUE(report);
        const json& f = (*report)["frame"];
        EXPECT_EQ(f["ipc"], "undefined");
        EXPECT_EQ(f["api"], "undefined");
        EXPECT_EQ(f["marker"], "undefined");
        // The handler lives only in the bridge's own script world of the top document.
        EXPECT_NE(f["handler"], "object") << f.dump();
        EXPECT_TRUE(f["direct"].get<std::string>().starts_with("threw")) << f.dump();
        EXPECT_EQ(f["keyFound"], json::array()) << f.dump();
        // A same-origin frame can script its parent, as the web platform allows: whatever it
        // runs through the parent's globals acts as the parent document. Frames that are not
        // same-origin cannot reach the parent's globals.
        if (kind == "same-origin" || kind == "srcdoc")
            EXPECT_EQ(f["parentIpc"], "object");
        else
            EXPECT_TRUE(f["parentIpc"].get<std::string>().starts_with("threw")) << f.dump();
    }

    // The requests the frames posted (minimize, toggle_maximize) changed nothing. The window
    // manager handles the app's requests in order: once the page's own maximize shows, a minimize
    // from a frame would show too, and a frame's toggle would have undone the page's.
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    EXPECT_TRUE(test::wait_until(
        [&] { return test::net_wm_state(session.display(), *window).count("_NET_WM_STATE_MAXIMIZED_VERT") > 0; },
        10s))
        << "the page's own maximize did not show";
    EXPECT_EQ(test::net_wm_state(session.display(), *window).count("_NET_WM_STATE_HIDDEN"), 0u);
    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe();
}

namespace {

// The reports whose member `key` exists, in arrival order.
std::vector<json> reports_with(DesktopSession& session, const std::string& key) {
    std::vector<json> out;
    for (const auto& r : session.site().reports())
        if (r.is_object() && r.contains(key)) out.push_back(r[key]);
    return out;
}

}  // namespace

// Subscriptions from a real page: bad event names are refused with the exact text; window
// events reach subscribers of any emitter and of the label "main" with their subscription number
// and payload, never subscribers of another label; after "plugin:event|unlisten" the host sends
// nothing more (the page keeps its callbacks registered, so only the host can stop them).
TEST(BridgeEvents, WindowEventsReachSubscribersUntilTheyUnlisten) {
    DesktopSession session;
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + R"(
<script>
  const ipc = window.__VORDA_IPC__;
  const refusals = {};
  const ids = {};
  let sawBlur = false, unlistened = false;
  // Reports travel on separate requests and may overtake each other; the number tells the test
  // which ones are still on their way.
  let heardCount = 0;
  const subscribe = async (name, event, target) => {
    const handler = ipc.transformCallback((e) => {
      report({ev: {sub: name, event: e.event, id: e.id, payload: e.payload, seq: ++heardCount}});
      if (event === 'window://focus' && sawBlur && !unlistened) stopSome();
      if (event === 'window://blur') sawBlur = true;
    });
    ids[name] = await ipc.invoke('plugin:event|listen', {event, target, handler});
  };
  async function stopSome() {
    unlistened = true;
    for (const name of ['resized-main', 'resized-any', 'blur'])
      await ipc.invoke('plugin:event|unlisten', {event: name === 'blur' ? 'window://blur' : 'window://resized', eventId: ids[name]});
    report({unlistened: true});
  }
  (async () => {
    const attempts = {
      'space': ['plugin:event|listen', {event: 'window resized', target: {kind: 'Any'}, handler: 1}],
      'dot': ['plugin:event|listen', {event: 'window.resized', target: {kind: 'Any'}, handler: 1}],
      'empty': ['plugin:event|listen', {event: '', target: {kind: 'Any'}, handler: 1}],
      'unlisten-dot': ['plugin:event|unlisten', {event: 'a.b', eventId: 1}],
      'missing': ['plugin:event|listen', {target: {kind: 'Any'}, handler: 1}],
      'fine': ['plugin:event|listen', {event: 'Az09-/:_', target: {kind: 'Any'}, handler: 1}],
    };
    for (const [name, [cmd, args]] of Object.entries(attempts)) {
      try { refusals[name] = {ok: true, value: await ipc.invoke(cmd, args)}; }
      catch (e) { refusals[name] = {ok: false, error: e}; }
    }
    await subscribe('resized-main', 'window://resized', {kind: 'AnyLabel', label: 'main'});
    await subscribe('resized-any', 'window://resized', {kind: 'Any'});
    await subscribe('resized-other', 'window://resized', {kind: 'AnyLabel', label: 'other'});
    await subscribe('focus', 'window://focus', {kind: 'Any'});
    await subscribe('blur', 'window://blur', {kind: 'AnyLabel', label: 'main'});
    await subscribe('blur-other', 'window://blur', {kind: 'AnyLabel', label: 'other'});
    report({subscribed: ids, refusals});
  })();
</script></head><body>events</body></html>)");

    auto app = session.start_app();
    const auto subscribed = session.wait_report("subscribed");
    ASSERT_TRUE(subscribed) << app->stderr_text();
    const json ids = (*subscribed)["subscribed"];
    const json refusals = (*subscribed)["refusals"];
    const std::string bad_name =
        "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
    for (const auto& name : {"space", "dot", "empty"})
        EXPECT_EQ(refusals[name], json({{"ok", false}, {"error", "invalid args `event` for command `listen`: " + bad_name}}))
            << name;
    EXPECT_EQ(refusals["unlisten-dot"],
              json({{"ok", false}, {"error", "invalid args `event` for command `unlisten`: " + bad_name}}));
    EXPECT_EQ(refusals["missing"],
              json({{"ok", false},
                    {"error", "invalid args `event` for command `listen`: command listen missing required key event"}}));
    EXPECT_TRUE(refusals["fine"]["value"].is_number_unsigned()) << refusals.dump();

    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    const std::string display = session.display();
    const auto heard = [&](const std::string& sub, const std::string& event, const std::function<bool(const json&)>& payload) {
        for (const auto& e : reports_with(session, "ev"))
            if (e["sub"] == sub && e["event"] == event && e["id"] == ids[sub] && payload(e["payload"])) return true;
        return false;
    };
    const auto sized = [](int w, int h) {
        return [=](const json& p) { return p == json({{"width", w}, {"height", h}}); };
    };
    const auto null_payload = [](const json& p) { return p.is_null(); };

    // Resizing.
    ASSERT_TRUE(test::xdotool(display, {"windowsize", test::window_id_hex(*window), "1000", "700"}).ok());
    EXPECT_TRUE(test::wait_until([&] { return heard("resized-main", "window://resized", sized(1000, 700)); }, 10s));
    EXPECT_TRUE(test::wait_until([&] { return heard("resized-any", "window://resized", sized(1000, 700)); }, 10s));

    // Focus moves to another program's window and back.
    test::ChildOptions other_program;
    other_program.argv = {"xmessage", "-title", "bridge-elsewhere", "-geometry", "+0+0", "elsewhere"};
    other_program.env = {{"DISPLAY", display}};
    test::Child xmessage(other_program);
    test::WindowQuery query;
    query.name = "^bridge-elsewhere$";
    const auto other_window = test::find_window(display, query, 10s);
    ASSERT_TRUE(other_window);
    ASSERT_TRUE(test::xdotool(display, {"windowactivate", "--sync", test::window_id_hex(*other_window)}).ok());
    EXPECT_TRUE(test::wait_until([&] { return heard("blur", "window://blur", null_payload); }, 10s));
    ASSERT_TRUE(test::xdotool(display, {"windowactivate", "--sync", test::window_id_hex(*window)}).ok());
    EXPECT_TRUE(test::wait_until([&] { return heard("focus", "window://focus", null_payload); }, 10s));
    ASSERT_TRUE(session.wait_report("unlistened", 10s));

    // After unlisten: resize, blur and focus again. The focus subscription still hears its
    // event, which is the sign that the others had their chance.
    const size_t focus_before = [&] {
        size_t n = 0;
        for (const auto& e : reports_with(session, "ev")) n += e["sub"] == "focus";
        return n;
    }();
    ASSERT_TRUE(test::xdotool(display, {"windowsize", test::window_id_hex(*window), "1100", "760"}).ok());
    EXPECT_TRUE(test::wait_until(
        [&] {
            const auto g = test::window_geometry(display, *window);
            return g && g->width == 1100 && g->height == 760;
        },
        10s));
    ASSERT_TRUE(test::xdotool(display, {"windowactivate", "--sync", test::window_id_hex(*other_window)}).ok());
    ASSERT_TRUE(test::xdotool(display, {"windowactivate", "--sync", test::window_id_hex(*window)}).ok());
    // The host sends events in order, so the page heard anything sent before this focus event
    // before it; once every report the page numbered up to it has arrived, none is still late.
    int focus_seq = 0;
    EXPECT_TRUE(test::wait_until(
        [&] {
            size_t n = 0;
            for (const auto& e : reports_with(session, "ev")) {
                if (e["sub"] != "focus") continue;
                if (++n > focus_before) focus_seq = std::max(focus_seq, e["seq"].get<int>());
            }
            return n > focus_before;
        },
        10s));
    EXPECT_TRUE(test::wait_until(
        [&] {
            std::set<int> seen;
            for (const auto& e : reports_with(session, "ev")) seen.insert(e["seq"].get<int>());
            for (int seq = 1; seq <= focus_seq; ++seq)
                if (!seen.count(seq)) return false;
            return true;
        },
        10s))
        << "reports the page sent before the focus event never arrived";
    for (const auto& e : reports_with(session, "ev")) {
        EXPECT_NE(e["sub"], "resized-other") << e.dump();
        EXPECT_NE(e["sub"], "blur-other") << e.dump();
        if (e["event"] == "window://resized") {
            EXPECT_NE(e["payload"], json({{"width", 1100}, {"height", 760}})) << e.dump();
        }
    }
    size_t blurs = 0;
    for (const auto& e : reports_with(session, "ev")) blurs += e["sub"] == "blur";
    EXPECT_EQ(blurs, 1u);

    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe() << app->stderr_text();
}

namespace {

// Drives a page that includes /bridge/ctl.js: each call writes the next order and waits for
// the page's answer.
class PageDriver {
public:
    explicit PageDriver(DesktopSession& session) : m_session(session) {}

    std::optional<json> run(const std::string& cmd, const json& args = json::object()) {
        const int step = m_next++;
        m_session.page("/bridge/ctl/" + std::to_string(step) + ".json", json({{"cmd", cmd}, {"args", args}}).dump());
        const auto report = m_session.wait_report("step", step, 30s);
        if (!report) return std::nullopt;
        return (*report)["result"];
    }
    // Sends the order without waiting for an answer (for a command that ends the page).
    void send(const std::string& cmd, const json& args = json::object()) {
        m_session.page("/bridge/ctl/" + std::to_string(m_next++) + ".json", json({{"cmd", cmd}, {"args", args}}).dump());
    }

private:
    DesktopSession& m_session;
    int m_next = 1;
};

bool maximized_state(const std::set<std::string>& state) {
    return state.count("_NET_WM_STATE_MAXIMIZED_VERT") && state.count("_NET_WM_STATE_MAXIMIZED_HORZ");
}

const json kNull = json({{"ok", true}, {"value", nullptr}});

}  // namespace

// The window commands act on the real window as the window manager records it.
TEST(BridgeWindow, CommandsChangeTheRealWindowState) {
    DesktopSession session;
    session.page("/app", "<!doctype html><html><head><script src=\"/bridge/ctl.js\"></script></head><body>ctl</body></html>");
    auto app = session.start_app();
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window) << app->stderr_text();
    const std::string display = session.display();
    const auto state = [&] { return test::net_wm_state(display, *window); };
    PageDriver page(session);

    // is_maximized follows the window manager once it has answered.
    const auto expect_is_maximized = [&](bool expected) {
        EXPECT_TRUE(test::wait_until(
            [&] {
                const auto answer = page.run("plugin:window|is_maximized");
                return answer && *answer == json({{"ok", true}, {"value", expected}});
            },
            10s, 50ms))
            << "is_maximized never answered " << expected;
    };

    expect_is_maximized(false);
    EXPECT_FALSE(maximized_state(state()));

    struct Toggle {
        std::string command;
        json args;
        bool maximized_after;
    };
    const std::vector<Toggle> toggles = {
        {"plugin:window|toggle_maximize", json::object(), true},
        {"plugin:window|toggle_maximize", json::object(), false},
        {"plugin:window|internal_toggle_maximize", json::object(), true},
        {"plugin:window|internal_toggle_maximize", {{"label", "main"}}, false},
        {"plugin:window|toggle_maximize", {{"label", "main"}}, true},
        {"plugin:window|internal_toggle_maximize", json::object(), false},
    };
    for (const auto& toggle : toggles) {
        SCOPED_TRACE(toggle.command + " " + toggle.args.dump());
        EXPECT_EQ(page.run(toggle.command, toggle.args), kNull);
        EXPECT_TRUE(test::wait_until([&] { return maximized_state(state()) == toggle.maximized_after; }, 10s));
        expect_is_maximized(toggle.maximized_after);
    }

    // A label of no window, for each window command.
    for (const auto* command : {"close", "minimize", "toggle_maximize", "internal_toggle_maximize", "is_maximized",
                                "start_dragging"}) {
        EXPECT_EQ(page.run(std::string("plugin:window|") + command, {{"label", "Main"}}),
                  json({{"ok", false}, {"error", "window not found"}}))
            << command;
    }
    EXPECT_FALSE(maximized_state(state()));
    EXPECT_FALSE(state().count("_NET_WM_STATE_HIDDEN"));

    EXPECT_EQ(page.run("plugin:window|minimize", {{"label", "main"}}), kNull);
    EXPECT_TRUE(test::wait_until([&] { return state().count("_NET_WM_STATE_HIDDEN") > 0; }, 10s));

    // close ends the application, as the window's own close control does.
    page.send("plugin:window|close");
    const auto status = app->wait_for_exit(30s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe();
}

namespace {

// Presses the primary button at a page point, moves the pointer by (dx, dy) and releases.
// A move that the window manager runs starts when the page's start_dragging arrives, which can
// be after the press: small pointer movements near the press point keep coming until the
// window follows (or `wait` has passed), then the pointer goes the whole way.
void press_and_move(DesktopSession& session, test::WindowId window, const json& rect, int dx, int dy,
                    std::chrono::milliseconds wait) {
    const std::string display = session.display();
    const auto start = test::window_geometry(display, window);
    ASSERT_TRUE(start);
    const int x = start->x + static_cast<int>(rect["x"].get<double>() + rect["width"].get<double>() / 2);
    const int y = start->y + static_cast<int>(rect["y"].get<double>() + rect["height"].get<double>() / 2);
    ASSERT_TRUE(test::move_pointer(display, x, y));
    ASSERT_TRUE(test::xdotool(display, {"mousedown", "1"}).ok());
    int wiggle = 0;
    test::wait_until(
        [&] {
            wiggle = 1 - wiggle;
            test::xdotool(display, {"mousemove", std::to_string(x + wiggle), std::to_string(y + wiggle)});
            const auto now = test::window_geometry(display, window);
            return now && (now->x != start->x || now->y != start->y);
        },
        wait, 100ms);
    test::move_pointer(display, x + dx, y + dy);
    ASSERT_TRUE(test::xdotool(display, {"mouseup", "1"}).ok());
}

}  // namespace

// Drag regions under a real pointer: presses on marked elements move the window, presses on a
// button inside a region or under a "false" marker do not, and a double press maximizes.
TEST(BridgeDragRegions, ARealPointerMovesTheWindowFromMarkedElementsOnly) {
    DesktopSession session;
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + R"(
<style>
  body { margin: 0; font: 14px sans-serif; }
  div, span, button { box-sizing: border-box; }
  #bar { height: 60px; background: #88c; padding-left: 400px; }
  #deep { height: 80px; background: #8c8; }
  #child, #button, #off { display: inline-block; width: 180px; height: 50px; margin: 10px; }
  #child { background: #cc8; } #off { background: #c88; }
</style></head><body>
<div id="bar" data-vorda-drag-region><span id="plain-child">child of a shallow region</span></div>
<div id="deep" data-vorda-drag-region="deep">
  <span id="child">inside deep</span><button id="button">button</button>
  <div id="off" data-vorda-drag-region="false"><span id="off-child">no drag</span></div>
</div>
<script>
  const ids = ['bar', 'plain-child', 'child', 'button', 'off-child'];
  for (const id of ids)
    document.getElementById(id).addEventListener('mousedown', (e) => report({down: id, detail: e.detail}));
  const rects = {};
  for (const id of ids) rects[id] = rectOf(document.getElementById(id));
  // A point of the shallow region that is on the region itself, left of its child.
  rects.bar = {x: 10, y: 10, width: 100, height: 40};
  report({rects});
</script></body></html>)");

    auto app = session.start_app();
    const auto rects_report = session.wait_report("rects");
    ASSERT_TRUE(rects_report) << app->stderr_text();
    const json rects = (*rects_report)["rects"];
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    const std::string display = session.display();

    struct Row {
        std::string element;
        bool moves;
    };
    const std::vector<Row> rows = {
        {"bar", true},           // marker without a value, pressed on the element itself
        {"child", true},         // "deep": a press anywhere inside
        {"button", false},       // a clickable element inside a deep region ends the walk
        {"off-child", false},    // under a "false" marker
        {"plain-child", false},  // a child of a region without "deep"
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.element);
        const auto before = test::window_geometry(display, *window);
        ASSERT_TRUE(before);
        const size_t downs_before = reports_with(session, "down").size();
        press_and_move(session, *window, rects[row.element], 150, 100, row.moves ? 5s : 1s);
        const auto after_moving = [&] {
            const auto g = test::window_geometry(display, *window);
            return g && std::abs(g->x - (before->x + 150)) <= 2 && std::abs(g->y - (before->y + 100)) <= 2;
        };
        if (row.moves) {
            EXPECT_TRUE(test::wait_until(after_moving, 5s));
            // The press that started a drag is not seen by the page's own listeners.
            EXPECT_EQ(reports_with(session, "down").size(), downs_before);
        } else {
            // The page saw the press, so the drag code had its chance and let it pass.
            EXPECT_TRUE(session.site().wait_for_report(
                [&](const json& r) { return r.value("down", "") == row.element; }, 5s));
            const auto g = test::window_geometry(display, *window);
            ASSERT_TRUE(g);
            EXPECT_EQ(g->x, before->x);
            EXPECT_EQ(g->y, before->y);
        }
    }

    // A double press on a region maximizes the window.
    EXPECT_FALSE(maximized_state(test::net_wm_state(display, *window)));
    session.click_rect(*window, rects["child"]);
    test::xdotool(display, {"click", "1"});
    EXPECT_TRUE(test::wait_until([&] { return maximized_state(test::net_wm_state(display, *window)); }, 10s))
        << json(session.site().reports()).dump();

    // Closing ends the process only once the app has shut down in order: the core gone, and no
    // thread it started (workers that waited for the main thread here, the services' bus
    // threads, the sandbox probe) still running; otherwise the status is 70 and a line says why.
    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe() << app->stderr_text();
    EXPECT_EQ(app->stderr_text().find("outlived"), std::string::npos) << app->stderr_text();
}

