#include <glib.h>
#include <gtest/gtest.h>

#include "vorda/app/focus_after_click.h"
#include "vorda/app/navigation_rules.h"
#include "vorda/app/settings.h"
#include "vorda/shell/access_table.h"

using namespace vorda;

namespace {
// Must equal the embedded page byte for byte. The escaped bytes are the UTF-8 form of one
// ellipsis, so it counts as three in the size checked below.
const std::string kPage =
    "<!doctype html>\n"
    "<html lang=\"en\"><head><meta charset=\"utf-8\"><title>VORDA</title></head>\n"
    "<body style=\"font:15px system-ui;display:grid;place-items:center;height:100vh;margin:0\">Loading "
    "VORDA\xe2\x80\xa6</body></html>\n";
}

TEST(Settings, IdentityAndPackage) {
    // The hung-page time a test build's case may set is not read by this build.
    g_setenv("VORDA_TEST_HUNG_AFTER_MS", "1000", TRUE);
    const auto settings = app::build_settings();
    g_unsetenv("VORDA_TEST_HUNG_AFTER_MS");
    EXPECT_EQ(settings.product_name, "VORDA");
    EXPECT_EQ(settings.version, VORDA_TEST_PROJECT_VERSION);
    EXPECT_EQ(settings.semantic_version.minor, 1u);
    EXPECT_EQ(settings.package.package_name, "vorda-desktop");
    EXPECT_EQ(settings.package.description, "VORDA desktop app: a native shell around https://site.example");
    EXPECT_EQ(settings.package.authors, "");
    EXPECT_EQ(settings.site_host, "site.example");
    EXPECT_EQ(settings.app_id, "org.example.UnitTest");
    EXPECT_EQ(settings.services.at("deep-link"), nlohmann::json::parse(R"({"desktop": {"schemes": ["vorda"]}})"));
    EXPECT_TRUE(settings.dev_trusted_cert.empty());
    EXPECT_FALSE(settings.mock_capture_devices);
    // A build that does not ask for test timings (the product's, the demo's, this one) keeps the
    // product's recovery timings, whatever the environment says.
    EXPECT_EQ(settings.recovery_timings, shell::RecoveryTimings{});
    EXPECT_EQ(settings.recovery_timings.first_retry, std::chrono::seconds(1));
    EXPECT_EQ(settings.recovery_timings.longest_retry, std::chrono::seconds(30));
    EXPECT_EQ(settings.recovery_timings.hung_after, std::chrono::seconds(10));
    EXPECT_EQ(settings.recovery_timings.ping_every, std::chrono::seconds(2));
    EXPECT_EQ(settings.recovery_timings.crash_reloads, 3u);
    EXPECT_EQ(settings.recovery_timings.crash_window, std::chrono::minutes(1));
}

TEST(Settings, EmbeddedPageForEveryPath) {
    const auto settings = app::build_settings();
    ASSERT_EQ(settings.assets.size(), 1u);
    EXPECT_EQ(settings.assets[0].first, "/index.html");
    // Stored compressed, served decompressed.
    EXPECT_LT(settings.assets[0].second.size(), kPage.size());
    // Checks the expected text itself, so that a slip in editing it shows up as a wrong length
    // before the comparisons.
    ASSERT_EQ(kPage.size(), 207u);
    // Only "/index.html" exists as an asset. The other paths, even ones that look like an icon or
    // a script, must fall back to the same page.
    for (const char* path : {"/index.html", "/", "/app", "/favicon.ico", "/index", "/deep/path/x.js"}) {
        const auto page = shell::lookup_asset(settings, path);
        ASSERT_TRUE(page) << path;
        EXPECT_EQ(*page, kPage) << path;
    }
}

TEST(Settings, WindowIconIsRawRgba) {
    const auto settings = app::build_settings();
    EXPECT_EQ(settings.window_icon.width, 32);
    EXPECT_EQ(settings.window_icon.height, 32);
    // 32 by 32 pixels at four bytes each make 4096.
    ASSERT_EQ(settings.window_icon.rgba.size(), 4096u);
    // Corners are transparent, the middle is opaque: rows run top to bottom in RGBA order.
    EXPECT_EQ(static_cast<unsigned char>(settings.window_icon.rgba[3]), 0);
    // Row 16, column 16 is pixel 528, whose alpha is byte 528 * 4 + 3 = 2115. The cast is needed
    // because char may be signed, and 255 would then read as -1.
    EXPECT_EQ(static_cast<unsigned char>(settings.window_icon.rgba[(16 * 32 + 16) * 4 + 3]), 255);
}

TEST(Settings, PageScriptPlaceholdersReplaced) {
    const auto settings = app::build_settings();
    const std::string script = app::page_script(settings);
    // No placeholder may survive, and the values must appear inside quotes, as the script uses
    // them as string literals.
    EXPECT_EQ(script.find("__PLATFORM__"), std::string::npos);
    EXPECT_EQ(script.find("__VERSION__"), std::string::npos);
    EXPECT_NE(script.find("'linux'"), std::string::npos);
    EXPECT_NE(script.find("'" VORDA_TEST_PROJECT_VERSION "'"), std::string::npos);
}

TEST(Settings, AccessTableFromTheCapability) {
    const auto settings = app::build_settings();
    const auto identifiers = settings.access_table.identifiers();
    EXPECT_EQ(identifiers.size(), 13u);
    for (const auto& command : identifiers) {
        // Every command carries the same two grants in this order, local pages first and the site
        // second, so the checks below can go by index.
        const auto& grants = settings.access_table.grants(command);
        ASSERT_EQ(grants.size(), 2u) << command;
        EXPECT_EQ(grants[0].context, shell::PageKind::Local);
        EXPECT_EQ(grants[1].context, shell::PageKind::Remote);
        EXPECT_EQ(grants[1].remote_pattern, "https://site.example/*");
        EXPECT_EQ(grants[1].window_patterns, std::vector<std::string>{"main"});
        EXPECT_TRUE(grants[1].webview_patterns.empty());
        // The compiled pattern is the one the check uses.
        EXPECT_TRUE(settings.access_table.allows(command, shell::PageKind::Remote, "https://site.example/app", "main", ""));
        // The pattern names no port and so stands for the default one of https; the same host on
        // 444 is another origin and gets nothing.
        EXPECT_FALSE(settings.access_table.allows(command, shell::PageKind::Remote, "https://site.example:444/app", "main", ""));
    }
    // The opener's scope block is passed through as the capability wrote it.
    const nlohmann::json* scope = settings.access_table.service_scope("opener");
    // The lookup returns a pointer that is null when the service has no scope, so this must stop
    // the test before the dereference.
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(*scope, nlohmann::json::parse(R"({"allow": [{"url": "mailto:*"}, {"url": "tel:*"}, {"url": "http://*"},
                                                        {"url": "https://*"}], "deny": []})"));
}

TEST(NavigationRules, Table) {
    using V = app::NavigationVerdict;
    // Where the navigation comes from: the top document by itself, the user (in any frame), a
    // frame by itself.
    struct Verdicts {
        V main;
        V gesture;
        V frame;
    };
    struct Case {
        const char* url;
        Verdicts verdicts;
    };
    const Verdicts allow{V::Allow, V::Allow, V::Allow};
    // The same address gets three answers: a page moving there by itself is marked as unasked, a
    // user's click opens it outside, and a frame acting alone is stopped.
    const Verdicts outside{V::OutsideUnasked, V::Outside, V::Block};
    const Verdicts block{V::Block, V::Block, V::Block};
    // The port does not matter for the site's own host, but the scheme does: https on 8443 stays
    // in the app while plain http goes outside. Sign-in start is stricter and needs the exact path
    // and origin, where ":443" equals no port, a trailing slash does not match and a query is
    // ignored.
    const Case cases[] = {
        {"https://site.example/app", allow},
        {"https://site.example:8443/other", allow},
        {"https://SITE.example/x", allow},
        {"http://site.example/app", outside},
        {"https://other.example/", outside},
        {"https://sub.site.example/", outside},
        {"mailto:a@b.example", outside},
        {"tel:+123", block},
        {"javascript:alert(1)", block},
        {"file:///etc/passwd", block},
        {"vorda://auth?code=x", block},
        {"data:text/html,hi", allow},
        {"blob:https://site.example/1234", allow},
        {"about:blank", allow},
        {"about:srcdoc", allow},
        {"vorda-shell://localhost/", allow},
        // The sign-in start: only the top document, only exactly the site's origin. From a frame,
        // or on another port, it is an ordinary address of the site host.
        {"https://site.example/auth/google/start", {V::SignInStart, V::SignInStart, V::Allow}},
        {"https://site.example:443/auth/google/start?next=/x", {V::SignInStart, V::SignInStart, V::Allow}},
        {"https://site.example:9999/auth/google/start?next=/x", allow},
        {"https://site.example/auth/google/start/", allow},
        {"https://site.example/auth/google", allow},
        {"https://other.example/auth/google/start", outside},
        {"http://site.example/auth/google/start", outside},
    };
    const auto site = url::parse("https://site.example");
    ASSERT_TRUE(site);
    for (const auto& c : cases) {
        const auto url = url::parse(c.url);
        ASSERT_TRUE(url) << c.url;
        // Each address is tried from six origins: the site's top document, another top document
        // and a frame, each with and without a user gesture.
        EXPECT_EQ(app::decide_navigation(*url, *site, {.main_frame = true, .user_gesture = false, .site_document = true}),
                  c.verdicts.main)
            << c.url;
        EXPECT_EQ(app::decide_navigation(*url, *site, {.main_frame = true, .user_gesture = true, .site_document = true}),
                  c.verdicts.gesture)
            << c.url;
        // The top document of another origin (another port of the site host, our own pages) gets
        // the same answers, except that it cannot start a sign-in: that is blocked outright.
        for (const bool gesture : {false, true}) {
            const V site_verdict = gesture ? c.verdicts.gesture : c.verdicts.main;
            EXPECT_EQ(app::decide_navigation(*url, *site, {.main_frame = true, .user_gesture = gesture}),
                      site_verdict == V::SignInStart ? V::Block : site_verdict)
                << c.url;
        }
        // A click in a frame counts like one in the top document, except that a frame cannot start
        // a sign-in; there the address is loaded as an ordinary page of the site.
        EXPECT_EQ(app::decide_navigation(*url, *site, {.main_frame = false, .user_gesture = true}),
                  c.verdicts.gesture == V::SignInStart ? V::Allow : c.verdicts.gesture)
            << c.url;
        EXPECT_EQ(app::decide_navigation(*url, *site, {.main_frame = false, .user_gesture = false}), c.verdicts.frame) << c.url;
    }
    // The scheme alone decides: http, https and mailto may be handed to another program, the rest
    // may not.
    for (const char* outside : {"http://a.example/", "https://a.example/", "mailto:x@y.example"})
        EXPECT_TRUE(app::opens_outside(*url::parse(outside))) << outside;
    for (const char* stays : {"tel:1", "ftp://a.example/", "javascript:0", "data:,x", "vorda://auth"})
        EXPECT_FALSE(app::opens_outside(*url::parse(stays))) << stays;
}

TEST(NavigationRules, TheLinkMenuOffersWhatTheOpenerOpens) {
    for (const char* offered : {"http://a.example/", "https://a.example/x?y", "mailto:x@y.example", "tel:+4930123"})
        EXPECT_TRUE(app::opens_from_link_menu(*url::parse(offered))) << offered;
    for (const char* refused : {"javascript:alert(1)", "data:text/html,x", "file:///etc/passwd",
                                "blob:https://site.example/0b1d", "about:blank", "vorda://auth?code=x",
                                "ftp://a.example/"})
        EXPECT_FALSE(app::opens_from_link_menu(*url::parse(refused))) << refused;
}

TEST(NavigationRules, NewWindowsGoOutsideOnlyWhenTheUserAsked) {
    using V = app::NavigationVerdict;
    // The site's own address is in the list on purpose: a new window goes outside even for it,
    // since the app opens no second window of its own.
    for (const char* url : {"https://site.example/x", "https://other.example/", "mailto:a@b.example"}) {
        EXPECT_EQ(app::decide_new_window(*url::parse(url), true), V::Outside) << url;
        EXPECT_EQ(app::decide_new_window(*url::parse(url), false), V::Block) << url;
    }
    // A user's gesture does not help a scheme that may not be opened outside.
    for (const char* url : {"tel:1", "about:blank", "data:,x"}) EXPECT_EQ(app::decide_new_window(*url::parse(url), true), V::Block) << url;
}

TEST(FocusAfterClick, AClickAllowsOneFocusForFiveSeconds) {
    using namespace std::chrono_literals;
    const auto t0 = app::FocusAfterClick::Clock::time_point{} + 1h;
    app::FocusAfterClick focus;
    EXPECT_FALSE(focus.take(t0));
    focus.clicked("token-1", t0);
    EXPECT_FALSE(focus.take(t0 - 1s));
    EXPECT_EQ(focus.take(t0 + 4999ms), "token-1");
    // Used up.
    EXPECT_FALSE(focus.take(t0 + 5ms));
    focus.clicked("", t0 + 10s);
    EXPECT_FALSE(focus.take(t0 + 15s));
    focus.clicked("", t0 + 20s);
    EXPECT_EQ(focus.take(t0 + 20s), "");
    // A later click replaces the earlier one's token.
    focus.clicked("a", t0 + 30s);
    focus.clicked("b", t0 + 31s);
    EXPECT_EQ(focus.take(t0 + 35500ms), "b");
}

TEST(NavigationRules, UnaskedLaunchBudget) {
    using namespace std::chrono_literals;
    auto budget = app::unasked_launch_budget();
    // Times are passed in rather than read from the clock, so the test can step to the edges of
    // the window without sleeping.
    const auto t0 = base::RateLimit::Clock::time_point{} + 1h;
    EXPECT_TRUE(budget.take(t0));
    EXPECT_TRUE(budget.take(t0 + 1s));
    EXPECT_TRUE(budget.take(t0 + 2s));
    // The fourth within ten seconds of the first is dropped, and a dropped one costs nothing.
    EXPECT_FALSE(budget.take(t0 + 3s));
    EXPECT_FALSE(budget.take(t0 + 9999ms));
    // Ten seconds after the first, one launch is free again; then the window slides on.
    EXPECT_TRUE(budget.take(t0 + 10s));
    // The launches at 1, 2 and 10 seconds still fill the budget here. At 11 seconds the first of
    // them is exactly ten seconds old and frees a place.
    EXPECT_FALSE(budget.take(t0 + 10500ms));
    EXPECT_TRUE(budget.take(t0 + 11s));
    // By now all earlier launches have left the window.
    EXPECT_TRUE(budget.take(t0 + 30s));
}

#include "js_sandbox.h"
#include "vorda/app/note_clicked.h"

// The click script dispatches one "vorda:note-click" event on the window, its detail the number.
TEST(NoteClicked, ScriptDispatchesOneClickEvent) {
    for (const int32_t id : {42, -7, 0, INT32_MIN, INT32_MAX}) {
        // A fresh sandbox for each id, so events of an earlier round cannot be counted. It is
        // given just enough of a browser for the script: an event class that keeps its type and
        // detail, and a window that records what it is sent.
        test::JsSandbox js;
        ASSERT_EQ(js.run("var dispatched = [];"
                         "function CustomEvent(type, init) { this.type = type; this.detail = init.detail; }"
                         "var window = { dispatchEvent(event) {"
                         "  dispatched.push([event instanceof CustomEvent, event.type, event.detail]); return true; } };"),
                  "");
        ASSERT_EQ(js.run(app::note_click_script(id)), "") << id;
        // Comparing the whole array shows that there was exactly one event and that its detail is
        // a number, not text, even at both ends of the 32-bit range.
        EXPECT_EQ(js.json("dispatched"), shell::Json::array({{true, "vorda:note-click", id}})) << id;
    }
}

TEST(NoteClicked, EventFilter) {

    // The one shape that counts as a click: the action "tap" with a numeric id under
    // "notification". The cases below each change one part of it.
    const nlohmann::json tap = {{"actionId", "tap"}, {"inputValue", nullptr}, {"notification", {{"id", 42}}}};
    EXPECT_EQ(app::clicked_note_id(tap), 42);
    nlohmann::json negative = tap;
    negative["notification"]["id"] = -2147483648LL;
    EXPECT_EQ(app::clicked_note_id(negative), INT32_MIN);
    // The action must match exactly, including its case, so "Tap" is not a click.
    for (const char* other : {"default", "reply", "Tap", ""}) {
        nlohmann::json event = tap;
        event["actionId"] = other;
        EXPECT_FALSE(app::clicked_note_id(event)) << other;
    }
    // A null or missing notification, or an id given as text, must yield no id rather than throw,
    // even though the action is right.
    EXPECT_FALSE(app::clicked_note_id({{"actionId", "tap"}, {"notification", nullptr}}));
    EXPECT_FALSE(app::clicked_note_id({{"actionId", "tap"}}));
    EXPECT_FALSE(app::clicked_note_id({{"actionId", "tap"}, {"notification", {{"id", "42"}}}}));
}
