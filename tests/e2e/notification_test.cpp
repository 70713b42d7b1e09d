// Desktop notifications as a site and a user meet them: a page's Notification becomes a call to
// the desktop's notification server, and a click on it comes back as the click event of the very
// object the page made, once, without bringing the window forward.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "desktop_session.h"

using namespace vorda;
using namespace vorda::e2e;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// A page of the site with the click log helpers of /notification/track.js; `first` runs before
// anything else the page has.
std::string notes_page(const std::string& script, const std::string& first = "") {
    return "<!doctype html><html><head>" + first + kReportScript +
           "<script src=\"/notification/track.js\"></script><script>" + script +
           "</script></head><body><h1>notes</h1></body></html>";
}

// The n-th "vorda:note-click" the page received (counted from 1 per page load).
std::optional<Json> host_event(DesktopSession& session, int n, const Json& phase = nullptr,
                               std::chrono::milliseconds timeout = 30s) {
    auto report = session.site().wait_for_report(
        [&](const Json& r) {
            if (!r.is_object() || !r.contains("host") || r["host"].value("n", 0) != n) return false;
            return phase.is_null() || r["host"]["seen"].value("phase", Json()) == phase;
        },
        timeout);
    if (!report) return std::nullopt;
    return (*report)["host"];
}

// The check that the page got no host event beyond the `expected` ones so far: the sentinel is
// one more click on the notification `sentinel_id`, whose event carries `sentinel_detail`. The
// page numbers events as the host sends them, so the sentinel's event is number expected + 1
// unless another one came before it.
bool sentinel_is_the_next_host_event(DesktopSession& session, int expected, uint32_t sentinel_id,
                                     const Json& sentinel_detail) {
    session.desktop().invoke_action(sentinel_id, "default");
    const auto sentinel = session.site().wait_for_report(
        [&](const Json& r) {
            return r.is_object() && r.contains("host") && r["host"].value("n", 0) > expected &&
                   r["host"]["detail"] == sentinel_detail;
        },
        30s);
    return sentinel && (*sentinel)["host"]["n"] == expected + 1;
}

std::optional<test::NotifyCall> notify_call(DesktopSession& session, const std::string& summary) {
    return session.desktop().wait_for_notify(
        [&](const test::NotifyCall& c) { return c.summary == summary; }, 30s);
}

bool has_notify(DesktopSession& session, const std::string& summary) {
    const auto calls = session.desktop().notify_calls();
    return std::any_of(calls.begin(), calls.end(),
                       [&](const test::NotifyCall& c) { return c.summary == summary; });
}

std::vector<std::string> entries(const Json& host) {
    return host["log"].get<std::vector<std::string>>();
}

std::vector<std::string> clicked(const std::string& name) {
    return {name + ":onclick", name + ":l1", name + ":l2"};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The first report posted with member `key`, as the site logged the request (with its time).
std::optional<test::SiteRequest> report_request(DesktopSession& session, const std::string& key) {
    return session.site().wait_for_request(
        [&](const test::SiteRequest& r) {
            return r.path == "/__report" && r.report.is_object() && r.report.contains(key);
        },
        30s);
}

// dunst, a real notification server, on the session's display and bus; it is up once it answers
// there.
void start_dunst(DesktopSession& session, std::unique_ptr<test::Child>& dunst) {
    test::ChildOptions options;
    options.argv = {"dunst"};
    options.env = {{"DISPLAY", session.display()},
                   {"DBUS_SESSION_BUS_ADDRESS", session.bus().address()},
                   {"HOME", session.home().string()},
                   {"XDG_CONFIG_HOME", (session.home() / "config").string()},
                   {"WAYLAND_DISPLAY", std::nullopt}};
    dunst = std::make_unique<test::Child>(options);
    const auto server_info = [&] {
        return test::run({.argv = {"dunstctl", "is-paused"},
                          .env = {{"DBUS_SESSION_BUS_ADDRESS", session.bus().address()}}},
                         5s);
    };
    ASSERT_TRUE(test::wait_until([&] { return server_info().ok(); }, 20s))
        << dunst->stderr_text() << server_info().err;
}

}  // namespace

TEST(Notification,
     PageNotificationReachesTheServerAndEachClickComesBackOnceWithoutRaisingTheWindow) {
    DesktopSession session;
    session.page("/app", notes_page(R"(
      const a = new Notification('Hi', {body: 'b', tag: 't', icon: 'x', data: 1});
      report({created: {title: a.title, body: a.body, tag: a.tag, onclick: a.onclick, onclose: a.onclose,
                        eventTarget: a instanceof EventTarget, own: Object.keys(a).sort()}});
      track(a, 'A');
      let first = null;
      a.onclick = function (event) {
        noteLog.push('A:onclick');
        first = event;
        seen.onclick = {self: this === a, type: event.type, bubbles: event.bubbles, cancelable: event.cancelable};
      };
      a.addEventListener('click', (event) => { seen.listener = {same: event === first, target: event.target === a}; });
      for (const name of ['B', 'C', 'D']) track(new Notification(name), name);
    )"));

    auto app = session.start_app();
    const auto created = session.wait_report("created");
    ASSERT_TRUE(created) << app->stderr_text();
    EXPECT_EQ(
        (*created)["created"],
        Json::parse(R"({"title": "Hi", "body": "b", "tag": "t", "onclick": null, "onclose": null,
                              "eventTarget": true, "own": ["body", "close", "onclick", "onclose", "tag", "title"]})"));

    // Only the title and the body reach the desktop; the icon, tag and data stay in the page.
    const auto hi = notify_call(session, "Hi");
    ASSERT_TRUE(hi) << app->stderr_text();
    EXPECT_EQ(hi->app_name, "vorda-e2e");
    EXPECT_EQ(hi->replaces_id, 0u);
    EXPECT_EQ(hi->app_icon, "vorda-e2e");
    EXPECT_EQ(hi->body, "b");
    EXPECT_EQ(hi->actions, (std::vector<std::string>{"default", "Open"}));
    EXPECT_EQ(hi->hints, Json::object());
    EXPECT_EQ(hi->expire_timeout, -1);
    const auto b = notify_call(session, "B");
    const auto c = notify_call(session, "C");
    const auto d = notify_call(session, "D");
    ASSERT_TRUE(b && c && d);
    EXPECT_EQ(b->body, "");
    EXPECT_EQ(session.desktop().notify_calls().size(), 4u);

    // Minimised first: a click must leave it so.
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    ASSERT_TRUE(
        test::xdotool(session.display(), {"windowminimize", "--sync", test::window_id_hex(*window)})
            .ok());
    // The window manager marks the window hidden and then gives the focus away: both must be done
    // before the click.
    ASSERT_TRUE(test::wait_until(
        [&] {
            return test::net_wm_state(session.display(), *window).count("_NET_WM_STATE_HIDDEN") == 1 &&
                   test::active_window(session.display()) != window;
        },
        10s));

    session.desktop().invoke_action(hi->id, "default");
    const auto first = host_event(session, 1);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["type"], "number");
    EXPECT_TRUE((*first)["detail"].is_number_integer()) << first->dump();
    EXPECT_EQ(entries(*first), clicked("A"));
    EXPECT_EQ(
        (*first)["seen"]["onclick"],
        Json::parse(R"({"self": true, "type": "click", "bubbles": false, "cancelable": false})"));
    EXPECT_EQ((*first)["seen"]["listener"], Json::parse(R"({"same": true, "target": true})"));

    // The host raises the event again; the page has already let the object go.
    session.desktop().invoke_action(hi->id, "default");
    const auto second = host_event(session, 2);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["detail"], (*first)["detail"]);
    EXPECT_EQ(entries(*second), clicked("A"));

    // A key other than "default", a click signalled by another program and a click after the
    // server closed the notification give the page nothing; D's click afterwards is the sync
    // point.
    session.desktop().invoke_action(b->id, "reply");
    // Any other program on the bus can emit the signal too; only the server that showed the
    // notification is listened to.
    {
        const auto other = session.bus().connect();
        ASSERT_TRUE(g_dbus_connection_emit_signal(
            other.get(), nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
            "ActionInvoked", g_variant_new("(us)", b->id, "default"), nullptr));
        ASSERT_TRUE(g_dbus_connection_flush_sync(other.get(), nullptr, nullptr));
    }
    session.desktop().close_notification(c->id, 2);
    session.desktop().invoke_action(c->id, "default");
    session.desktop().invoke_action(d->id, "default");
    const auto third = host_event(session, 3);
    ASSERT_TRUE(third);
    EXPECT_NE((*third)["detail"], (*first)["detail"]);
    EXPECT_EQ(entries(*third), clicked("A") + clicked("D"));
    // Nothing came after D's event either: B's click below is the fourth event.

    // B is still live in the page: the key and the sender kept it from being clicked.
    session.desktop().invoke_action(b->id, "default");
    const auto fourth = host_event(session, 4);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(entries(*fourth), clicked("A") + clicked("D") + clicked("B"));
    // D again (the page has let it go, so its log stays as it is).
    EXPECT_TRUE(sentinel_is_the_next_host_event(session, 4, d->id, (*third)["detail"]));
    const auto sentinel = host_event(session, 5);
    ASSERT_TRUE(sentinel);
    EXPECT_EQ(entries(*sentinel), clicked("A") + clicked("D") + clicked("B"));

    EXPECT_EQ(test::net_wm_state(session.display(), *window).count("_NET_WM_STATE_HIDDEN"), 1u);
    EXPECT_NE(test::active_window(session.display()), window);
    EXPECT_EQ(session.desktop().notify_calls().size(), 4u);

    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe();
}

TEST(Notification, PageCommandIdsComeBackAsNumbersAndBadOptionsAreRefused) {
    DesktopSession session;
    session.page("/app", notes_page(R"(
      const calls = {
        neg: {id: -5, title: 'neg'},
        min: {id: -2147483648, title: 'min'},
        max: {id: 2147483647, title: 'max'},
        rand: {title: 'rand'},
        frac: {id: 1.5, title: 'frac'},
        big: {id: 2147483648, title: 'big'},
        numbody: {title: 'numbody', body: 7},
      };
      const results = {};
      Promise.all(Object.entries(calls).map(([key, options]) =>
        __VORDA_IPC__.invoke('plugin:notification|notify', {options})
          .then((value) => { results[key] = {ok: value}; }, (error) => { results[key] = {error: String(error)}; })))
        .then(() => report({results}))
        // The sentinel: shown after every call above was answered.
        .then(() => __VORDA_IPC__.invoke('plugin:notification|notify', {options: {title: 'sentinel'}}));
    )"));

    auto app = session.start_app();
    const auto results = session.wait_report("results");
    ASSERT_TRUE(results) << app->stderr_text();
    const Json& r = (*results)["results"];
    for (const char* key : {"neg", "min", "max", "rand"})
        EXPECT_EQ(r[key], Json::parse(R"({"ok": null})")) << key;
    for (const char* key : {"frac", "big", "numbody"}) {
        ASSERT_TRUE(r[key].contains("error")) << key << ": " << r[key].dump();
        EXPECT_NE(r[key]["error"].get<std::string>().find("options"), std::string::npos)
            << r[key].dump();
    }

    struct Case {
        const char* title;
        std::optional<int64_t> detail;  // nullopt: any 32-bit signed integer
    };
    const Case cases[] = {
        {"neg", -5}, {"min", -2147483648LL}, {"max", 2147483647}, {"rand", std::nullopt}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto call = notify_call(session, c.title);
        ASSERT_TRUE(call);
        session.desktop().invoke_action(call->id, "default");
        const auto event = host_event(session, ++n);
        ASSERT_TRUE(event);
        EXPECT_EQ((*event)["type"], "number");
        ASSERT_TRUE((*event)["detail"].is_number_integer()) << event->dump();
        const auto detail = (*event)["detail"].get<int64_t>();
        if (c.detail) {
            EXPECT_EQ(detail, *c.detail);
        } else {
            EXPECT_GE(detail, INT32_MIN);
            EXPECT_LE(detail, INT32_MAX);
        }
        // None of these is a page object: nothing is clicked.
        EXPECT_TRUE(entries(*event).empty()) << event->dump();
    }
    // The four accepted ones were all shown; the refused ones never reached the server, which
    // shows the sentinel after anything asked for before it.
    ASSERT_TRUE(notify_call(session, "sentinel"));
    EXPECT_EQ(session.desktop().notify_calls().size(), 5u);
    for (const char* title : {"frac", "big", "numbody"})
        EXPECT_FALSE(has_notify(session, title)) << title;
}

TEST(Notification, ShimReplacesTheWebApiAndKeepsItsRegistry) {
    DesktopSession session;
    // The first script of the page already sees the app's class with its permission.
    const std::string first =
        "<script>window.firstSeen = {permission: Notification.permission, name: "
        "Notification.name};</script>";
    session.page("/app", notes_page(R"(
      const shim = {first: firstSeen, threw: []};
      const attempt = (label, fn) => { try { fn(); } catch (e) { shim.threw.push(label + ': ' + e); } };
      attempt('permission', () => { Notification.permission = 'denied'; });
      attempt('window', () => { window.Notification = 1; });
      (function () {
        'use strict';
        attempt('strict permission', () => { Notification.permission = 'denied'; });
        attempt('strict window', () => { window.Notification = function () {}; });
        attempt('strict global', () => { Notification = 2; });
      })();
      const descriptor = Object.getOwnPropertyDescriptor(window, 'Notification');
      shim.after = {permission: Notification.permission, name: Notification.name,
                    classFrozen: Object.isFrozen(Notification), protoFrozen: Object.isFrozen(Notification.prototype),
                    configurable: descriptor.configurable, accessor: typeof descriptor.get + '/' + typeof descriptor.set};

      let answer = null;
      const promise = Notification.requestPermission((value) => { answer = value; });
      shim.callbackBeforeReturn = answer;
      shim.isPromise = promise instanceof Promise;

      // 201 notifications: the first is pushed out. Closing the newer ones leaves only e1.
      const many = [];
      for (let i = 0; i <= 200; i++) many.push(track(new Notification('e' + i), 'e' + i));
      for (let i = 2; i <= 200; i++) many[i].close();

      // Titles become text; only body and tag are kept, body unchanged.
      const n42 = track(new Notification(42), 'n42');
      const missing = new Notification();
      const empty = new Notification('empty', {body: null, tag: undefined});
      const numeric = new Notification('numbody', {body: 7, tag: 5});
      shim.fields = [[n42.title, typeof n42.title], missing.title, [empty.body, empty.tag], [numeric.body, numeric.tag]];

      track(new Notification('closed'), 'closed').close();
      const thrower = track(new Notification('thrower'), 'thrower');
      thrower.onclick = function () { noteLog.push('thrower:onclick'); throw new Error('boom'); };

      // The page-side API object goes through the class in place, so the icon is not sent.
      __VORDA__.notification.sendNotification({title: 'via-api', body: 'api', icon: 'zzz'});

      Promise.all([promise, Notification.requestPermission(), __VORDA__.notification.isPermissionGranted()])
        .then(([resolved, plain, granted]) => {
          shim.resolved = [resolved, plain, granted];
          // The notification service's own permission answer has come and gone by now.
          return __VORDA_IPC__.invoke('plugin:notification|is_permission_granted');
        })
        .then(() => {
          shim.late = {permission: Notification.permission, name: Notification.name};
          report({shim});
        });
    )",
                                    first));

    auto app = session.start_app();
    const auto report = session.wait_report("shim");
    ASSERT_TRUE(report) << app->stderr_text();
    const Json& shim = (*report)["shim"];
    EXPECT_EQ(shim["first"],
              Json::parse(R"({"permission": "granted", "name": "DesktopNotification"})"));
    EXPECT_EQ(shim["threw"], Json::array());
    EXPECT_EQ(shim["after"], Json::parse(R"({"permission": "granted", "name": "DesktopNotification",
                                             "classFrozen": true, "protoFrozen": false,
                                             "configurable": true, "accessor": "function/function"})"));
    EXPECT_EQ(shim["callbackBeforeReturn"], "granted");
    EXPECT_EQ(shim["isPromise"], true);
    EXPECT_EQ(shim["resolved"], Json::parse(R"(["granted", "granted", true])"));
    EXPECT_EQ(shim["fields"], Json::parse(R"([["42", "string"], "undefined", ["", ""], [7, 5]])"));
    EXPECT_EQ(shim["late"],
              Json::parse(R"({"permission": "granted", "name": "DesktopNotification"})"));

    // What the desktop received.
    ASSERT_TRUE(notify_call(session, "42"));
    const auto undefined_title = notify_call(session, "undefined");
    ASSERT_TRUE(undefined_title);
    EXPECT_EQ(undefined_title->body, "");
    const auto api = notify_call(session, "via-api");
    ASSERT_TRUE(api);
    EXPECT_EQ(api->app_icon, "vorda-e2e");
    EXPECT_EQ(api->body, "api");
    std::map<std::string, uint32_t> ids;
    for (const char* title : {"42", "e0", "e1", "e200", "closed", "thrower"}) {
        const auto call = notify_call(session, title);
        ASSERT_TRUE(call) << title;
        ids[title] = call->id;
    }
    // 201 e-notes, 42, undefined, empty, closed, thrower, via-api; not the one with a number body.
    EXPECT_TRUE(
        test::wait_until([&] { return session.desktop().notify_calls().size() == 207; }, 10s))
        << session.desktop().notify_calls().size();
    EXPECT_FALSE(has_notify(session, "numbody"));

    struct Click {
        const char* title;
        std::vector<std::string> log_after;
    };
    const std::vector<Click> clicks = {
        {"e0", {}},                 // pushed out by the 201st
        {"e1", clicked("e1")},      // still kept
        {"e200", clicked("e1")},    // closed by the page
        {"closed", clicked("e1")},  // closed by the page
        {"thrower", clicked("e1") + std::vector<std::string>{"thrower:onclick", "error:boom"}},
        {"thrower", clicked("e1") + std::vector<std::string>{"thrower:onclick", "error:boom"}},
        {"42", clicked("e1") + std::vector<std::string>{"thrower:onclick", "error:boom"} +
                   clicked("n42")},
    };
    int n = 0;
    Json first_detail;
    for (const auto& click : clicks) {
        SCOPED_TRACE(click.title);
        session.desktop().invoke_action(ids[click.title], "default");
        const auto event = host_event(session, ++n);
        ASSERT_TRUE(event);
        EXPECT_EQ(entries(*event), click.log_after);
        if (n == 1) first_detail = (*event)["detail"];
    }
    EXPECT_TRUE(sentinel_is_the_next_host_event(session, n, ids[clicks[0].title], first_detail));
}

TEST(Notification, ReloadStartsAnEmptyRegistry) {
    DesktopSession session;
    session.page("/app", notes_page(R"(
      if (sessionStorage.getItem('phase') !== 'after') {
        seen.phase = 'before';
        track(new Notification('before'), 'before');
        new Notification('reloader').onclick = () => { sessionStorage.setItem('phase', 'after'); location.reload(); };
      } else {
        seen.phase = 'after';
        track(new Notification('after'), 'after');
      }
      report({phase: seen.phase});
    )"));

    auto app = session.start_app();
    const auto before = notify_call(session, "before");
    const auto reloader = notify_call(session, "reloader");
    ASSERT_TRUE(before && reloader) << app->stderr_text();
    session.desktop().invoke_action(reloader->id, "default");
    ASSERT_TRUE(session.wait_report("phase", "after"));
    const auto after = notify_call(session, "after");
    ASSERT_TRUE(after);

    // The host still delivers the event; the new page has no object for it.
    session.desktop().invoke_action(before->id, "default");
    const auto stale = host_event(session, 1, "after");
    ASSERT_TRUE(stale);
    EXPECT_EQ((*stale)["type"], "number");
    EXPECT_TRUE(entries(*stale).empty()) << stale->dump();

    session.desktop().invoke_action(after->id, "default");
    const auto fresh = host_event(session, 2, "after");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(entries(*fresh), clicked("after"));
}

TEST(Notification, NotifyAnswersAtOnceWithoutAServerOrWithASlowOne) {
    struct Case {
        const char* name;
        bool server;
        std::chrono::milliseconds delay;
    };
    for (const Case c :
         {Case{"no server", false, 0ms}, Case{"server answering after 2 s", true, 2000ms}}) {
        SCOPED_TRACE(c.name);
        SessionOptions options;
        options.notifications = c.server;
        options.notify_delay = c.delay;
        DesktopSession session(options);
        session.page("/app", notes_page(R"(
          (async () => {
            const t0 = performance.now();
            const first = await __VORDA_IPC__.invoke('plugin:notification|notify', {options: {title: 'slow-1'}});
            const t1 = performance.now();
            new Notification('slow-2');
            const second = await __VORDA_IPC__.invoke('plugin:notification|notify', {options: {title: 'slow-3'}});
            const t2 = performance.now();
            const maximized = await __VORDA_IPC__.invoke('plugin:window|is_maximized');
            const t3 = performance.now();
            report({answers: {first, second, maximized}, ms: {first: t1 - t0, second: t2 - t1, maximized: t3 - t2}});
          })().catch((error) => report({answers: {error: String(error)}}));
        )"));

        auto app = session.start_app();
        const auto answered = report_request(session, "answers");
        ASSERT_TRUE(answered) << app->stderr_text();
        EXPECT_EQ(answered->report["answers"],
                  Json::parse(R"({"first": null, "second": null, "maximized": false})"));
        std::cout << "[ " << c.name << " ] page-measured ms: " << answered->report["ms"].dump()
                  << "\n";

        if (!c.server) {
            // The app lives on and keeps answering.
            const auto window = session.main_window(*app);
            ASSERT_TRUE(window);
            EXPECT_TRUE(app->running());
            EXPECT_TRUE(session.desktop().notify_calls().empty());
            const auto status = session.close_app(*app, *window);
            ASSERT_TRUE(status && status->exited_with(0))
                << (status ? status->describe() : "still running");
            continue;
        }
        // The server logs a call when it arrives and answers `delay` later; the page had all
        // its answers before that. The call travels on its own worker, so the page's report can
        // reach the site before the call reaches the server: wait for it to be logged.
        ASSERT_TRUE(session.desktop().wait_for_notify(
            [](const auto& n) { return n.summary == "slow-1"; }, 30s));
        const auto calls = session.desktop().calls();
        const auto slow = std::find_if(calls.begin(), calls.end(), [](const Json& l) {
            return l.value("summary", "") == "slow-1";
        });
        ASSERT_NE(slow, calls.end());
        const double replied_ms =
            (*slow)["time_ms"].get<double>() + static_cast<double>(c.delay.count());
        EXPECT_LT(static_cast<double>(answered->time_ms), replied_ms)
            << "report at " << answered->time_ms << ", Notify at " << (*slow)["time_ms"];
        // The other two still arrive, one after another once the first is answered.
        ASSERT_TRUE(session.desktop().wait_for_notify(
            [](const auto& n) { return n.summary == "slow-2"; }, 30s));
        ASSERT_TRUE(session.desktop().wait_for_notify(
            [](const auto& n) { return n.summary == "slow-3"; }, 30s));
        for (const auto& line : session.desktop().calls()) {
            if (line.value("call", "") == "Notify" && line.value("summary", "") != "slow-1") {
                EXPECT_GE(line["time_ms"].get<double>(), replied_ms) << line.dump();
            }
        }
    }
}

TEST(Notification, RealNotificationServerShowsItAndReportsTheClick) {
    SessionOptions options;
    options.notifications = false;
    DesktopSession session(options);
    std::unique_ptr<test::Child> dunst;
    ASSERT_NO_FATAL_FAILURE(start_dunst(session, dunst));

    session.page("/app", notes_page(R"(
      track(new Notification('Hello from VORDA', {body: 'A <b>bold</b> body'}), 'real');
      report({sent: true});
    )"));
    auto app = session.start_app();
    ASSERT_TRUE(session.wait_report("sent")) << app->stderr_text();

    test::WindowQuery query;
    query.window_class = "^Dunst$";
    const auto popup = test::find_window(session.display(), query, 20s);
    ASSERT_TRUE(popup) << dunst->stderr_text();
    const auto displayed = [&] {
        auto r = test::run({.argv = {"dunstctl", "count", "displayed"},
                            .env = {{"DBUS_SESSION_BUS_ADDRESS", session.bus().address()}}},
                           5s);
        return r.ok() ? r.out : "";
    };
    EXPECT_TRUE(test::wait_until([&] { return displayed().starts_with("1"); }, 10s)) << displayed();
    const fs::path shot = fs::path(::testing::TempDir()) / "vorda-e2e-dunst-notification.png";
    ASSERT_TRUE(test::screenshot(session.display(), shot));
    std::cout << "screenshot of the notification: " << shot << "\n";
    ASSERT_TRUE(fs::exists(shot));

    // A middle click runs the notification's default action: the page hears it.
    const auto geometry = test::window_geometry(session.display(), *popup);
    ASSERT_TRUE(geometry);
    ASSERT_TRUE(test::move_pointer(session.display(), geometry->x + geometry->width / 2,
                                   geometry->y + geometry->height / 2));
    ASSERT_TRUE(test::xdotool(session.display(), {"click", "2"}).ok());
    const auto event = host_event(session, 1);
    ASSERT_TRUE(event) << dunst->stderr_text();
    EXPECT_EQ(entries(*event), clicked("real"));
}

namespace {

const std::string kSite = "https://localhost:" + std::to_string(VORDA_E2E_SITE_PORT);

// The site's service worker: it tells the site of each click on its notifications and of each
// closing, as a chat site's worker opens the conversation.
constexpr const char* kWorker = R"(
self.addEventListener('install', (event) => event.waitUntil(self.skipWaiting()));
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));
const report = (data) => fetch('/__report', {method: 'POST', body: JSON.stringify(data)});
self.addEventListener('notificationclick', (event) => {
  const n = event.notification;
  event.waitUntil(report({workerClick: {title: n.title, body: n.body, tag: n.tag}}));
});
)";

// A page of the site that shows notifications through its worker, once the page's own class has
// answered the permission question, and one page notification to compare with.
constexpr const char* kWorkerPage = R"(
(async () => {
  const permission = await Notification.requestPermission();
  const query = (await navigator.permissions.query({name: 'notifications'})).state;
  const registration = await navigator.serviceWorker.register('/sw.js');
  await navigator.serviceWorker.ready;
  report({permission, query, engine: registration.active ? 'active' : 'none'});
  try {
    await registration.showNotification('Ana', {body: 'are you there?', tag: 'chat-1'});
    await registration.showNotification('Bo', {body: 'bye', tag: 'chat-2'});
    new Notification('From the page', {body: 'compare'});
    report({shown: true});
  } catch (e) {
    report({shown: String(e)});
  }
})();
)";

// A later message of the same conversation.
constexpr const char* kAgainPage = R"(
navigator.serviceWorker.ready
  .then(async (r) => {
    for (const n of await r.getNotifications({tag: 'chat-2'})) n.close();
    await r.showNotification('Ana', {body: 'still there?', tag: 'chat-1'});
  })
  .then(() => report({again: true}), (e) => report({again: String(e)}));
)";

// Whether the engine the apps are built on is older than major.minor.
bool webkit_version_below(int major, int minor) {
    int built_major = 0, built_minor = 0;
    if (std::sscanf(VORDA_E2E_WEBKIT_VERSION, "%d.%d", &built_major, &built_minor) != 2) return false;
    return built_major < major || (built_major == major && built_minor < minor);
}

// The worker's notifications still open, by body.
constexpr const char* kLeftPage = R"(
navigator.serviceWorker.ready.then((r) => r.getNotifications())
  .then((list) => report({left: list.map((n) => n.body)}));
)";

// A frame of another port of the site's host, with a worker of its own, tries the same.
constexpr const char* kOtherFramePage = R"(
(async () => {
  let outcome = 'shown';
  try {
    const registration = await navigator.serviceWorker.register('/sw.js');
    await navigator.serviceWorker.ready;
    await registration.showNotification('From the frame', {body: 'x'});
  } catch (e) {
    outcome = 'refused';
  }
  const query = (await navigator.permissions.query({name: 'notifications'})).state;
  report({frame: outcome, frameQuery: query, framePermission: Notification.permission});
})();
)";

}  // namespace

// A site's service worker shows its notifications on the desktop as the app's, a later one with
// the same tag replaces the earlier, the worker's close() closes one (where the engine sends the
// close), a click reaches the worker with that notification, and one the server closes is gone
// for the worker. A frame of another origin gets no permission and shows nothing.
TEST(Notification, TheSiteServiceWorkerShowsNotificationsAndHearsTheirClicks) {
    OtherPortSite other;
    other.file("sw.js", kWorker);
    other.page("/frame", std::string("<!doctype html><html><head>") + kReportScript + "<script>" + kOtherFramePage +
                             "</script></head><body></body></html>");
    DesktopSession session;
    session.file("sw.js", kWorker);
    session.page("/app", notes_page(kWorkerPage, kDriveScript));
    session.page("/left", notes_page(kLeftPage, kDriveScript));
    session.page("/again", notes_page(kAgainPage, kDriveScript));
    session.page("/framed", notes_page("", "") + "<iframe src=\"https://localhost:" +
                                std::to_string(OtherPortSite::kPort) + "/frame\"></iframe>");
    auto app = session.start_app();

    const auto asked = session.wait_report("permission");
    ASSERT_TRUE(asked) << app->stderr_text();
    EXPECT_EQ((*asked)["permission"], "granted");
    EXPECT_EQ((*asked)["query"], "granted");
    const auto shown = session.wait_report("shown");
    ASSERT_TRUE(shown) << app->stderr_text();
    ASSERT_EQ((*shown)["shown"], true);

    const auto first = session.desktop().wait_for_notify([](const auto& c) { return c.body == "are you there?"; }, 30s);
    ASSERT_TRUE(first) << app->stderr_text();
    ASSERT_TRUE(session.desktop().wait_for_notify([](const auto& c) { return c.body == "bye"; }, 30s));
    session.drive_to(kSite + "/again");
    ASSERT_TRUE(session.wait_report("again", true));
    const auto second = session.desktop().wait_for_notify([](const auto& c) { return c.body == "still there?"; }, 30s);
    const auto closed = session.desktop().wait_for_notify([](const auto& c) { return c.body == "bye"; }, 30s);
    const auto page = notify_call(session, "From the page");
    ASSERT_TRUE(first && second && closed && page) << app->stderr_text();
    EXPECT_EQ(first->summary, "Ana");
    EXPECT_EQ(first->replaces_id, 0u);
    EXPECT_EQ(second->replaces_id, first->id);
    // As the app's, exactly as the page's own notification goes.
    for (const auto& call : {*first, *second, *closed}) {
        EXPECT_EQ(call.app_name, page->app_name);
        EXPECT_EQ(call.app_icon, page->app_icon);
        EXPECT_EQ(call.actions, page->actions);
        EXPECT_EQ(call.hints, page->hints);
    }
    // WebKitGTK 2.54 drops a close() of a service worker's notification: nothing goes on the bus,
    // and the engine keeps the notification among the worker's own. Where the engine does that,
    // the app is never told of the close, so the close is checked only where the engine sends it.
    const bool engine_sends_worker_close = webkit_version_below(2, 54);
    if (!engine_sends_worker_close)
        std::fprintf(stderr, "note: WebKitGTK %s drops a worker notification's close(); not checked\n",
                     VORDA_E2E_WEBKIT_VERSION);
    if (engine_sends_worker_close) {
        EXPECT_TRUE(test::wait_until(
            [&] {
                for (const auto& call : session.desktop().calls())
                    if (call.value("call", "") == "CloseNotification" && call.value("id", 0u) == closed->id)
                        return true;
                return false;
            },
            30s))
            << "the worker's close() did not close notification " << closed->id;
    }

    session.desktop().invoke_action(second->id, "default");
    const auto click = session.wait_report("workerClick");
    ASSERT_TRUE(click) << app->stderr_text();
    EXPECT_EQ((*click)["workerClick"], (Json{{"title", "Ana"}, {"body", "still there?"}, {"tag", "chat-1"}}));

    // Closed by the server: gone for the worker too. (The engine keeps the notification that
    // the later one replaced among the worker's own until it is closed itself.)
    const auto lefts = [&] {
        std::vector<Json> found;
        for (const auto& r : session.site().reports())
            if (r.is_object() && r.contains("left")) found.push_back(r["left"]);
        return found;
    };
    const auto left_now = [&]() -> std::optional<Json> {
        const size_t before = lefts().size();
        session.drive_to(kSite + "/left");
        if (!test::wait_until([&] { return lefts().size() > before; }, 10s)) return std::nullopt;
        return lefts().back();
    };
    const auto holds = [](const Json& list, const std::string& body) {
        return std::find(list.begin(), list.end(), Json(body)) != list.end();
    };
    const auto open_before = left_now();
    ASSERT_TRUE(open_before);
    EXPECT_TRUE(holds(*open_before, "still there?")) << open_before->dump();
    if (engine_sends_worker_close) {
        EXPECT_FALSE(holds(*open_before, "bye")) << open_before->dump();
    }
    session.desktop().close_notification(second->id, 2);
    Json left;
    ASSERT_TRUE(test::wait_until(
        [&] {
            const auto now = left_now();
            if (now) left = *now;
            return now && !holds(*now, "still there?");
        },
        30s))
        << left.dump();

    // Another origin in a frame: refused, and nothing reaches the desktop. The sentinel: the
    // frame reports after its attempt has settled.
    session.drive_to(kSite + "/framed");
    const auto frame = other.site().wait_for_report([](const Json& r) { return r.contains("frame"); }, 30s);
    ASSERT_TRUE(frame) << app->stderr_text();
    EXPECT_EQ((*frame)["frame"], "refused");
    EXPECT_NE((*frame)["framePermission"], "granted");
    EXPECT_EQ((*frame)["frameQuery"], (*frame)["framePermission"] == "denied" ? "denied" : "prompt");
    EXPECT_FALSE(has_notify(session, "From the frame"));
}

namespace {

// A page that answers a click on its notification by asking for the window's focus, as a chat
// site opens the conversation; on the drive to ?unasked it asks for focus by itself first, and then
// shows a notification (the sentinel) whose Notify comes after that request reached the app.
constexpr const char* kFocusPage = R"(
if (location.search === '?unasked') {
  window.focus();
  new Notification('After the unasked focus');
} else {
  const note = new Notification('Ana', {body: 'are you there?'});
  note.onclick = () => { window.focus(); report({focusClick: true}); };
}
)";

bool minimized(DesktopSession& session, test::WindowId window) {
    return test::net_wm_state(session.display(), window).count("_NET_WM_STATE_HIDDEN") > 0;
}

bool in_front(DesktopSession& session, test::WindowId window) {
    return !minimized(session, window) && test::active_window(session.display()) == window;
}

}  // namespace

// A click on a notification whose page answers with window.focus() brings the minimized window
// forward; a window.focus() that no click asked for leaves it where it is.
TEST(Notification, TheWindowComesForwardWhenThePageAsksAfterAClick) {
    DesktopSession session;
    session.page("/app", notes_page(kFocusPage, kDriveScript));
    auto app = session.start_app();
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window) << app->stderr_text();
    const auto note = notify_call(session, "Ana");
    ASSERT_TRUE(note) << app->stderr_text();

    // Unasked: the window stays minimized.
    test::xdotool(session.display(), {"windowminimize", "--sync", test::window_id_hex(*window)});
    ASSERT_TRUE(test::wait_until([&] { return minimized(session, *window); }, 10s));
    session.drive_to(kSite + "/app?unasked");
    ASSERT_TRUE(notify_call(session, "After the unasked focus")) << app->stderr_text();
    EXPECT_TRUE(minimized(session, *window));

    // Asked after a click: shown and active.
    session.drive_to(kSite + "/app");
    const auto fresh = session.desktop().wait_for_notify(
        [&](const test::NotifyCall& c) { return c.summary == "Ana" && c.id != note->id; }, 30s);
    ASSERT_TRUE(fresh);
    session.desktop().invoke_action(fresh->id, "default");
    ASSERT_TRUE(session.wait_report("focusClick")) << app->stderr_text();
    EXPECT_TRUE(test::wait_until([&] { return in_front(session, *window); }, 10s))
        << "minimized: " << minimized(session, *window) << app->stderr_text();

    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status && status->exited_with(0));
}

namespace {

// The worker of a chat site: a click opens the conversation in the page, which then asks for the
// window (the worker's own client.focus() is asked too, as sites do).
constexpr const char* kChatWorker = R"(
self.addEventListener('install', (event) => event.waitUntil(self.skipWaiting()));
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));
self.addEventListener('notificationclick', (event) => {
  event.notification.close();
  event.waitUntil(self.clients.matchAll({type: 'window', includeUncontrolled: true}).then((all) => {
    all.forEach((client) => client.postMessage({open: event.notification.body}));
    return all[0] && all[0].focus().catch(() => {});
  }));
});
)";

// ?n=N shows worker notification N, or with &page=1 a page notification; each click's answer
// is a window.focus().
constexpr const char* kChatPage = R"(
navigator.serviceWorker.addEventListener('message', (event) => {
  window.focus();
  report({opened: event.data.open});
});
(async () => {
  const q = new URLSearchParams(location.search);
  const registration = await navigator.serviceWorker.register('/sw.js');
  await navigator.serviceWorker.ready;
  if (!q.has('n')) return report({ready: true});
  if (q.has('page')) {
    const note = new Notification('Chat', {body: 'page ' + q.get('n')});
    note.onclick = () => { window.focus(); report({opened: 'page ' + q.get('n')}); };
  } else {
    await registration.showNotification('Chat', {body: 'worker ' + q.get('n'), tag: 'chat'});
  }
})();
)";

}  // namespace

// Minimized, and hidden behind the panel icon with "keep running" on: a click on the site
// worker's notification, whose page answers with window.focus(), and a click on a page
// notification that does the same, each bring the window back, shown and active.
TEST(Notification, AClickOnAWorkerOrPageNotificationBringsTheWindowBackFromThePanel) {
    DesktopSession session({.panel = true});
    session.file("sw.js", kChatWorker);
    session.page("/app", notes_page(kChatPage, kDriveScript));
    test::write_file(session.home() / "config" / VORDA_E2E_APP_ID / "preferences.ini",
                     "[Background]\nKeepRunningWhenClosed=true\n");
    auto app = session.start_app();
    ASSERT_TRUE(session.panel_host()) << app->stderr_text();
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window) << app->stderr_text();
    ASSERT_TRUE(session.wait_report("ready", true));

    const auto click_and_wait = [&](const std::string& query, const std::string& body, bool with_token) {
        session.drive_to(kSite + "/app?" + query);
        const auto note = session.desktop().wait_for_notify([&](const auto& c) { return c.body == body; }, 30s);
        if (!note) return testing::AssertionFailure() << "no notification " << body;
        if (with_token)
            session.desktop().invoke_action_with_token(note->id, "default", "vorda-test-token");
        else
            session.desktop().invoke_action(note->id, "default");
        if (!session.wait_report("opened", body)) return testing::AssertionFailure() << "not opened: " << body;
        const auto shown = session.main_window(*app, 10s);
        if (!shown) return testing::AssertionFailure() << "not shown: " << body;
        if (!test::wait_until([&] { return in_front(session, *shown); }, 10s))
            return testing::AssertionFailure() << "not in front: " << body;
        return testing::AssertionSuccess();
    };

    test::xdotool(session.display(), {"windowminimize", "--sync", test::window_id_hex(*window)});
    ASSERT_TRUE(test::wait_until([&] { return minimized(session, *window); }, 10s));
    EXPECT_TRUE(click_and_wait("n=1", "worker 1", true)) << app->stderr_text();

    ASSERT_TRUE(session.close_until_hidden(*app, *window));
    EXPECT_TRUE(click_and_wait("n=2", "worker 2", false)) << app->stderr_text();

    ASSERT_TRUE(session.close_until_hidden(*app, *window));
    EXPECT_TRUE(click_and_wait("n=3&page=1", "page 3", true)) << app->stderr_text();
}

// The site worker's notification on a real notification server: shown as a popup, and a click
// on it reaches the worker, whose page then brings the minimized window back.
TEST(Notification, RealNotificationServerShowsTheWorkersNotificationAndItsClickBringsTheWindow) {
    SessionOptions options;
    options.notifications = false;
    DesktopSession session(options);
    std::unique_ptr<test::Child> dunst;
    ASSERT_NO_FATAL_FAILURE(start_dunst(session, dunst));

    session.file("sw.js", kChatWorker);
    session.page("/app", notes_page(kChatPage, kDriveScript));
    auto app = session.start_app();
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window) << app->stderr_text();
    ASSERT_TRUE(session.wait_report("ready", true));
    test::xdotool(session.display(), {"windowminimize", "--sync", test::window_id_hex(*window)});
    ASSERT_TRUE(test::wait_until([&] { return minimized(session, *window); }, 10s));
    session.drive_to(kSite + "/app?n=1");

    test::WindowQuery query;
    query.window_class = "^Dunst$";
    const auto popup = test::find_window(session.display(), query, 20s);
    ASSERT_TRUE(popup) << dunst->stderr_text() << app->stderr_text();
    // A middle click runs the notification's default action.
    const auto geometry = test::window_geometry(session.display(), *popup);
    ASSERT_TRUE(geometry);
    ASSERT_TRUE(test::move_pointer(session.display(), geometry->x + geometry->width / 2,
                                   geometry->y + geometry->height / 2));
    ASSERT_TRUE(test::xdotool(session.display(), {"click", "2"}).ok());
    ASSERT_TRUE(session.wait_report("opened", "worker 1")) << dunst->stderr_text() << app->stderr_text();
    EXPECT_TRUE(test::wait_until([&] { return in_front(session, *window); }, 10s))
        << "minimized: " << minimized(session, *window);
}
