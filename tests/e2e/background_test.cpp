// Running in the background: the panel icon and its menu on a panel's watcher, a close that
// hides the window while the page goes on, the start at login and the start that stays hidden.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop_session.h"
#include "vorda/test/fake_panel.h"
#include "vorda/test/panel_host.h"

using namespace vorda;
using namespace vorda::e2e;

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kMenuLabels = {"Keep running when the window is closed", "Start at login", "Quit"};

// The page: a counter that reports every half second with the id of this load (a reload would
// start a new id), a text field, the title from /title.json, a notification made while it is
// hidden, and the deep-link listener.
const std::string kPage = std::string("<!doctype html><html><head><title>Inbox</title>") + kReportScript +
                          R"(<script src="/deep_link/listener.js"></script>
<script>
  const load = Math.random().toString(36).slice(2);
  let tick = 0;
  setInterval(() => report({tick: ++tick, load, visibility: document.visibilityState,
                             draft: document.getElementById('draft').value}), 500);
  let title = '';
  setInterval(() => fetch('/title.json', {cache: 'no-store'}).then((r) => r.ok ? r.json() : null).then((d) => {
    if (!d || d.title === title) return;
    title = d.title;
    document.title = d.title;
    report({titled: d.title});
  }).catch(() => {}), 100);
  let changes = 0;
  document.addEventListener('visibilitychange', () => {
    report({visible: document.visibilityState, draft: document.getElementById('draft').value, load,
            change: ++changes});
    if (document.visibilityState !== 'hidden') return;
    const note = new Notification('While hidden ' + changes);
    note.onclick = () => report({clicked: note.title, visibility: document.visibilityState});
  });
</script></head><body><input id="draft" autofocus></body></html>)";

std::vector<std::string> labels(const std::vector<test::PanelHost::MenuEntry>& menu) {
    std::vector<std::string> out;
    for (const auto& entry : menu)
        if (entry.type != "separator") out.push_back(entry.label);
    return out;
}

std::optional<int32_t> check_state(test::PanelHost& host, const std::string& label) {
    const auto entry = host.entry(label);
    if (!entry) return std::nullopt;
    return entry->toggle_state;
}

// Whether the app shows a window on the display (mapped, of its process).
bool window_shown(DesktopSession& session, const test::Child& app) {
    return !test::search_windows(session.display(), {.pid = app.pid()}).empty();
}

// The largest tick of this load reported so far.
int last_tick(DesktopSession& session, const std::string& load) {
    int last = 0;
    for (const auto& r : session.site().reports())
        if (r.is_object() && r.value("load", "") == load && r.contains("tick")) last = std::max(last, r["tick"].get<int>());
    return last;
}

// The first report with member `key` equal to `value` from a load other than `earlier`.
std::optional<nlohmann::json> wait_report_of_new_load(DesktopSession& session, const std::string& earlier,
                                                      const std::string& key, const nlohmann::json& value) {
    return session.site().wait_for_report(
        [&](const nlohmann::json& r) {
            return r.is_object() && r.contains("load") && r["load"] != earlier && r.contains(key) && r[key] == value;
        },
        30s);
}

size_t app_page_loads(DesktopSession& session) {
    const auto requests = session.site().requests();
    return static_cast<size_t>(
        std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/app"; }));
}

// The first visibility change of `load` to `state` after change number `after`.
std::optional<nlohmann::json> wait_visibility(DesktopSession& session, const std::string& load,
                                              const std::string& state, int after) {
    return session.site().wait_for_report(
        [&](const nlohmann::json& r) {
            return r.is_object() && r.value("load", "") == load && r.value("visible", "") == state &&
                   r.value("change", 0) > after;
        },
        30s);
}

fs::path prefs_file(DesktopSession& session) {
    return session.home() / "config" / VORDA_E2E_APP_ID / "preferences.ini";
}

// A choice is written a moment after the change that the menu shows (a burst of changes is
// written once): whether `path` holds `text` within a few seconds.
bool file_comes_to_hold(const fs::path& path, const std::string& text) {
    return test::wait_until([&] { return fs::exists(path) && test::read_file(path).find(text) != std::string::npos; },
                            10s);
}

fs::path autostart_file(DesktopSession& session) {
    return session.home() / "config" / "autostart" / (std::string(VORDA_E2E_APP_ID) + ".desktop");
}

// The app started on a session with a panel, its window on screen and its item registered.
struct Started {
    std::unique_ptr<test::Child> app;
    test::WindowId window = 0;
    std::unique_ptr<test::PanelHost> host;
};

Started start_with_panel(DesktopSession& session, std::vector<std::string> args = {}) {
    Started started;
    started.app = session.start_app(std::move(args));
    started.host = session.panel_host();
    EXPECT_TRUE(started.host) << "no item registered; " << started.app->stderr_text();
    return started;
}

// Clicks a menu entry and waits until the menu shows `check` for it.
bool toggle(test::PanelHost& host, const std::string& label, int32_t check) {
    if (!host.click(label)) return false;
    return test::wait_until([&] { return check_state(host, label) == check; }, 10s);
}

}  // namespace

TEST(Background, TheIconOffersItsMenuAndShowsTheUnreadCount) {
    DesktopSession session({.panel = true});
    session.page("/app", kPage);
    auto started = start_with_panel(session);
    ASSERT_TRUE(started.host);
    auto& host = *started.host;
    ASSERT_TRUE(session.main_window(*started.app)) << started.app->stderr_text();

    EXPECT_EQ(host.string_property("Id"), VORDA_E2E_APP_ID);
    EXPECT_EQ(host.string_property("IconName"), VORDA_E2E_APP_ID);
    // No attention icon is named while nothing is unread (below: it is while something is).
    EXPECT_EQ(host.string_property("AttentionIconName"), "");
    EXPECT_EQ(host.string_property("Title"), "VORDA");
    EXPECT_TRUE(host.has_pixmap("IconPixmap"));
    EXPECT_EQ(host.string_property("Status"), "Active");

    // The window is shown: the first entry hides it; both settings are off.
    ASSERT_TRUE(test::wait_until([&] { return host.entry("Hide").has_value(); }, 10s)) << labels(host.menu()).size();
    std::vector<std::string> expected = {"Hide"};
    expected.insert(expected.end(), kMenuLabels.begin(), kMenuLabels.end());
    EXPECT_EQ(labels(host.menu()), expected);
    EXPECT_EQ(check_state(host, "Keep running when the window is closed"), 0);
    EXPECT_EQ(check_state(host, "Start at login"), 0);
    EXPECT_EQ(check_state(host, "Quit"), -1);

    // The count at the start of the title asks for attention and is in the tooltip; no count
    // and a zero count give it back.
    struct Step {
        const char* title;
        const char* status;
        const char* description;
    };
    for (const Step step : {Step{"(3) Inbox", "NeedsAttention", "3 unread"}, Step{"Inbox", "Active", ""},
                            Step{"(12) Inbox", "NeedsAttention", "12 unread"}, Step{"(0) Inbox", "Active", ""}}) {
        SCOPED_TRACE(step.title);
        session.file("title.json", nlohmann::json{{"title", step.title}}.dump());
        ASSERT_TRUE(session.wait_report("titled", step.title));
        EXPECT_TRUE(host.wait_for_status(step.status, 10s)) << host.string_property("Status").value_or("(none)");
        // The attention icon the package installs under a name of its own, for panels that draw
        // the attention state by name; the pixels stay for those that draw them.
        const bool attention = std::string(step.status) == "NeedsAttention";
        EXPECT_EQ(host.string_property("AttentionIconName"),
                  attention ? std::string(VORDA_E2E_APP_ID) + "-attention" : std::string());
        EXPECT_TRUE(host.has_pixmap("AttentionIconPixmap"));
        const auto tip = host.tool_tip();
        ASSERT_TRUE(tip);
        EXPECT_EQ(tip->title, "VORDA");
        EXPECT_EQ(tip->description, step.description);
    }

    // Quit from the menu ends the app as a close does.
    ASSERT_TRUE(host.click("Quit"));
    const auto status = started.app->wait_for_exit(30s);
    ASSERT_TRUE(status) << started.app->stderr_text();
    EXPECT_TRUE(status->exited_with(0)) << status->describe() << "\n" << started.app->stderr_text();
}

TEST(Background, WithKeepRunningACloseHidesTheWindowAndThePageGoesOn) {
    DesktopSession session({.panel = true});
    session.page("/app", kPage);
    auto started = start_with_panel(session);
    ASSERT_TRUE(started.host);
    auto& host = *started.host;
    const auto window = session.main_window(*started.app);
    ASSERT_TRUE(window) << started.app->stderr_text();
    const auto first_tick = session.wait_report("tick", 1);
    ASSERT_TRUE(first_tick);
    const std::string load = (*first_tick)["load"];

    ASSERT_TRUE(toggle(host, "Keep running when the window is closed", 1));
    EXPECT_TRUE(file_comes_to_hold(prefs_file(session), "KeepRunningWhenClosed=true"));

    // Something typed into the page, to find it again.
    ASSERT_TRUE(test::wait_until([&] { return test::active_window(session.display()) == *window; }, 10s));
    ASSERT_TRUE(test::xdotool(session.display(), {"type", "--delay", "30", "draft kept"}).ok());
    // The keys are sent when xdotool ends, not yet typed into the page: on a loaded machine a
    // close right away hid the window with "draft k" in the field. The page's tick shows the
    // whole text first.
    ASSERT_TRUE(session.site().wait_for_report(
        [](const nlohmann::json& r) {
            return r.is_object() && r.contains("tick") && r.value("draft", "") == "draft kept";
        },
        10s));

    // The close hides the window; the process stays, and so does the page: its timer goes on
    // (the same load), and its notification reaches the desktop and its click the page.
    ASSERT_TRUE(session.close_until_hidden(*started.app, *window)) << "the window is still shown";
    const auto hidden = wait_visibility(session, load, "hidden", 0);
    ASSERT_TRUE(hidden);
    EXPECT_EQ((*hidden)["draft"], "draft kept");
    EXPECT_TRUE(started.app->running());
    EXPECT_TRUE(test::wait_until([&] { return host.entry("Show").has_value(); }, 10s));
    const int at_hide = last_tick(session, load);
    EXPECT_TRUE(test::wait_until([&] { return last_tick(session, load) >= at_hide + 3; }, 30s))
        << "the page's timer stopped while hidden at " << last_tick(session, load);

    const std::string note_title = "While hidden " + std::to_string((*hidden)["change"].get<int>());
    const auto note = session.desktop().wait_for_notify(
        [&](const test::NotifyCall& call) { return call.summary == note_title; }, 30s);
    ASSERT_TRUE(note) << started.app->stderr_text();
    session.desktop().invoke_action(note->id, "default");
    const auto clicked = session.wait_report("clicked", note_title);
    ASSERT_TRUE(clicked);
    EXPECT_EQ((*clicked)["visibility"], "hidden") << "the click showed the window";

    // Show brings back the same page with what was typed.
    ASSERT_TRUE(host.click("Show"));
    ASSERT_TRUE(test::wait_until([&] { return window_shown(session, *started.app); }, 10s));
    const auto visible = wait_visibility(session, load, "visible", (*hidden)["change"].get<int>());
    ASSERT_TRUE(visible);
    EXPECT_EQ((*visible)["draft"], "draft kept");
    EXPECT_EQ((*visible)["load"], load) << "the page was loaded again";
    EXPECT_TRUE(test::wait_until([&] { return host.entry("Hide").has_value(); }, 10s));

    // Activating the icon while the window is in front hides it, and again shows it.
    ASSERT_TRUE(test::wait_until([&] { return test::active_window(session.display()) == *window; }, 10s));
    host.activate();
    EXPECT_TRUE(test::wait_until([&] { return !window_shown(session, *started.app); }, 10s));
    host.activate();
    EXPECT_TRUE(test::wait_until([&] { return window_shown(session, *started.app); }, 10s));

    ASSERT_TRUE(host.click("Quit"));
    const auto status = started.app->wait_for_exit(30s);
    ASSERT_TRUE(status) << started.app->stderr_text();
    EXPECT_TRUE(status->exited_with(0)) << status->describe();
}

// A close ends the app whenever nothing could bring a hidden window back, or the user did not
// ask to keep it running.
TEST(Background, ACloseEndsTheAppWithoutKeepRunningOrWithoutAPanel) {
    struct Case {
        const char* name;
        bool panel;
        bool keep_running_saved;
    };
    for (const Case c : {Case{"a panel, keep running off", true, false}, Case{"keep running on, no panel", false, true}}) {
        SCOPED_TRACE(c.name);
        DesktopSession session({.panel = c.panel});
        session.page("/app", kPage);
        if (c.keep_running_saved) {
            test::write_file(prefs_file(session), "[Background]\nKeepRunningWhenClosed=true\n");
        }
        auto app = session.start_app();
        const auto window = session.main_window(*app);
        ASSERT_TRUE(window) << app->stderr_text();
        // The sentinel: the item is registered (with a panel), or the page is loaded and running.
        if (c.panel) {
            ASSERT_TRUE(session.panel_host());
        }
        ASSERT_TRUE(session.wait_report("tick", 2));
        const auto status = session.close_app(*app, *window);
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->exited_with(0)) << status->describe();
    }
}

TEST(Background, StartAtLoginWritesTheEntryAndAHiddenStartWaitsForShow) {
    DesktopSession session({.panel = true});
    session.page("/app", kPage);
    std::string first_load;
    {
        auto started = start_with_panel(session);
        ASSERT_TRUE(started.host);
        ASSERT_TRUE(session.main_window(*started.app)) << started.app->stderr_text();
        const auto tick = session.wait_report("tick", 1);
        ASSERT_TRUE(tick);
        first_load = (*tick)["load"];

        ASSERT_TRUE(toggle(*started.host, "Start at login", 1));
        const fs::path entry = autostart_file(session);
        ASSERT_TRUE(test::wait_until([&] { return fs::exists(entry); }, 10s));
        const auto validated = test::run({.argv = {"desktop-file-validate", entry.string()}});
        EXPECT_TRUE(validated.ok() && validated.out.empty()) << validated.out << validated.err;
        const std::string text = test::read_file(entry);
        EXPECT_NE(text.find("Exec=" + fs::canonical(VORDA_E2E_APP).string() + " --hidden\n"), std::string::npos)
            << text;
        EXPECT_TRUE(file_comes_to_hold(prefs_file(session), "StartAtLogin=true"));

        ASSERT_TRUE(toggle(*started.host, "Start at login", 0));
        EXPECT_TRUE(file_comes_to_hold(prefs_file(session), "StartAtLogin=false"));
        EXPECT_TRUE(test::wait_until([&] { return !fs::exists(entry); }, 10s));

        ASSERT_TRUE(started.host->click("Quit"));
        const auto status = started.app->wait_for_exit(30s);
        ASSERT_TRUE(status && status->exited_with(0)) << started.app->stderr_text();
    }

    // Started hidden with a panel: the page loads and runs, the item is there, and no window is
    // shown until Show.
    {
        auto started = start_with_panel(session, {"--hidden"});
        ASSERT_TRUE(started.host);
        const auto tick = wait_report_of_new_load(session, first_load, "tick", 2);
        ASSERT_TRUE(tick) << started.app->stderr_text();
        EXPECT_EQ((*tick)["visibility"], "hidden");
        EXPECT_TRUE(test::wait_until([&] { return started.host->entry("Show").has_value(); }, 10s));
        EXPECT_FALSE(window_shown(session, *started.app));

        ASSERT_TRUE(started.host->click("Show"));
        EXPECT_TRUE(session.main_window(*started.app, 10s)) << started.app->stderr_text();
        EXPECT_TRUE(wait_report_of_new_load(session, first_load, "visible", "visible"));

        ASSERT_TRUE(started.host->click("Quit"));
        const auto status = started.app->wait_for_exit(30s);
        ASSERT_TRUE(status && status->exited_with(0)) << started.app->stderr_text();
    }
}

TEST(Background, AHiddenStartWithoutAPanelShowsTheWindowAtOnce) {
    DesktopSession session;
    session.page("/app", kPage);
    auto app = session.start_app({"--hidden"});
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window) << app->stderr_text();
    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe();
}

TEST(Background, ASecondStartShowsTheHiddenWindowAndHandsOverItsLink) {
    DesktopSession session({.panel = true});
    session.page("/app", kPage);
    test::write_file(prefs_file(session), "[Background]\nKeepRunningWhenClosed=true\n");
    auto started = start_with_panel(session);
    ASSERT_TRUE(started.host);
    const auto window = session.main_window(*started.app);
    ASSERT_TRUE(window) << started.app->stderr_text();
    ASSERT_TRUE(session.wait_report("listening", true));
    ASSERT_TRUE(test::wait_until([&] { return started.host->entry("Hide").has_value(); }, 10s));
    EXPECT_EQ(check_state(*started.host, "Keep running when the window is closed"), 1);

    ASSERT_TRUE(session.close_until_hidden(*started.app, *window));

    // A start at login while the app runs leaves the window hidden; a start with a link shows it.
    auto at_login = session.start_app({"--hidden"});
    auto status = at_login->wait_for_exit(40s);
    ASSERT_TRUE(status && status->exited_with(0)) << at_login->stderr_text();
    auto with_link = session.start_app({"vorda://auth?code=handed-over"});
    status = with_link->wait_for_exit(40s);
    ASSERT_TRUE(status && status->exited_with(0)) << with_link->stderr_text();
    const auto link = session.wait_report("link", nlohmann::json::array({"vorda://auth?code=handed-over"}));
    ASSERT_TRUE(link);
    // The link came after the start at login: had that start shown the window, it would be shown
    // by now as well; it is the link's start that shows it.
    EXPECT_EQ((*link)["n"], 1);
    EXPECT_TRUE(test::wait_until([&] { return window_shown(session, *started.app); }, 10s));

    // The launcher entry's Quit action, a start with --quit, ends the running app.
    auto quit = session.start_app({"--quit"});
    status = quit->wait_for_exit(40s);
    ASSERT_TRUE(status && status->exited_with(0)) << quit->stderr_text();
    status = started.app->wait_for_exit(30s);
    ASSERT_TRUE(status) << started.app->stderr_text();
    EXPECT_TRUE(status->exited_with(0)) << status->describe();
}

// The session ending ends a hidden app with status 0, as a close does; and a --quit start with no
// app running starts nothing.
TEST(Background, TheSessionEndingEndsAHiddenAppCleanly) {
    DesktopSession session({.panel = true});
    session.page("/app", kPage);
    test::write_file(prefs_file(session), "[Background]\nKeepRunningWhenClosed=true\n");
    auto started = start_with_panel(session, {"--hidden"});
    ASSERT_TRUE(started.host);
    ASSERT_TRUE(session.wait_report("tick", 2)) << started.app->stderr_text();
    ::kill(started.app->pid(), SIGTERM);
    const auto status = started.app->wait_for_exit(30s);
    ASSERT_TRUE(status) << started.app->stderr_text();
    EXPECT_TRUE(status->exited_with(0)) << status->describe() << "\n" << started.app->stderr_text();

    const size_t loads = app_page_loads(session);
    auto quit = session.start_app({"--quit"});
    const auto quit_status = quit->wait_for_exit(40s);
    ASSERT_TRUE(quit_status && quit_status->exited_with(0)) << quit->stderr_text();
    // The quitting start made no app of its own: it ended by itself, and nothing loaded the page.
    EXPECT_EQ(app_page_loads(session), loads);
}

// A panel that goes away (it crashed, or the user removed it) would leave a hidden window out of
// reach: the window comes back, and a close ends the app again.
TEST(Background, APanelThatGoesAwayGivesTheHiddenWindowBack) {
    DesktopSession session({.panel = true});
    session.page("/app", kPage);
    test::write_file(prefs_file(session), "[Background]\nKeepRunningWhenClosed=true\n");
    auto started = start_with_panel(session);
    ASSERT_TRUE(started.host);
    const auto window = session.main_window(*started.app);
    ASSERT_TRUE(window) << started.app->stderr_text();
    ASSERT_TRUE(test::wait_until([&] { return started.host->entry("Hide").has_value(); }, 10s));
    ASSERT_TRUE(session.close_until_hidden(*started.app, *window));

    session.panel()->stop();
    EXPECT_TRUE(test::wait_until([&] { return window_shown(session, *started.app); }, 10s))
        << started.app->stderr_text();
    const auto shown = session.main_window(*started.app, 10s);
    ASSERT_TRUE(shown);
    const auto status = session.close_app(*started.app, *shown);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe();
}

// --help is answered by the program itself, before any hand-over: it starts nothing and hands
// nothing to a running app.
TEST(Background, HelpListsTheOptionsAndHandsNothingOver) {
    DesktopSession session;
    session.page("/app", kPage);
    auto running = session.start_app();
    const auto window = session.main_window(*running);
    ASSERT_TRUE(window) << running->stderr_text();
    ASSERT_TRUE(session.wait_report("listening", true));

    auto help = session.start_app({"--help", "vorda://auth?code=not-handed-over"});
    const auto status = help->wait_for_exit(30s);
    ASSERT_TRUE(status) << help->stderr_text();
    EXPECT_TRUE(status->exited_with(0)) << status->describe();
    const std::string text = help->stdout_text();
    for (const char* option : {"--hidden", "--quit", "--help", "LINK"})
        EXPECT_NE(text.find(option), std::string::npos) << option << " is not in:\n" << text;

    // The sentinel: a link handed over after it arrives as the page's first.
    auto with_link = session.start_app({"vorda://auth?code=after-help"});
    const auto handed = with_link->wait_for_exit(40s);
    ASSERT_TRUE(handed && handed->exited_with(0)) << with_link->stderr_text();
    const auto link = session.wait_report("link", nlohmann::json::array({"vorda://auth?code=after-help"}));
    ASSERT_TRUE(link);
    EXPECT_EQ((*link)["n"], 1) << "the help start handed its link over";
    const auto closed = session.close_app(*running, *window);
    ASSERT_TRUE(closed && closed->exited_with(0));
}

// A peer on the session bus sends the menu a group of 20,000 clicks and asks for the properties of
// 1,000,000 ids: the window's page keeps its frames coming (the longest gap between animation
// frames stays under 100 ms), the app keeps running, and the clicks count once each.
TEST(Background, AFloodOfMenuEventsAndIdsStallsNeitherTheWindowNorEndsTheApp) {
    DesktopSession session({.panel = true});
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + R"(
<script>
  let last = 0, worst = 0, frames = 0;
  const frame = (now) => { if (last) worst = Math.max(worst, now - last); last = now; ++frames; requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
  setInterval(() => fetch('/measure.json').then((r) => r.ok ? r.json() : null).then((m) => {
    if (m && m.reset) { worst = 0; last = 0; frames = 0; report({reset: m.seq}); }
    if (m && m.read) report({worst, frames, seq: m.seq});
  }).catch(() => {}), 200);
</script></head><body>frames</body></html>)");
    auto started = start_with_panel(session);
    ASSERT_TRUE(started.host);
    const auto window = session.main_window(*started.app);
    ASSERT_TRUE(window) << started.app->stderr_text();
    const auto path = started.host->menu_path();
    ASSERT_TRUE(path);
    const auto keep_running = started.host->entry("Keep running when the window is closed");
    ASSERT_TRUE(keep_running);

    session.file("measure.json", R"({"reset": true, "seq": 1})");
    ASSERT_TRUE(session.wait_report("reset", 1));

    GError* error = nullptr;
    GDBusConnection* peer = g_dbus_connection_new_for_address_sync(
        session.bus().address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_TRUE(peer) << (error ? error->message : "");
    const auto call = [&](const char* method, GVariant* parameters) {
        GError* failed = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(peer, started.host->item().bus_name.c_str(), path->c_str(),
                                                      "com.canonical.dbusmenu", method, parameters, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, &failed);
        std::string outcome = reply ? std::string(g_variant_get_type_string(reply)) : std::string(failed->message);
        if (reply) {
            if (std::string(method) == "GetGroupProperties") {
                GVariant* items = g_variant_get_child_value(reply, 0);
                outcome = std::to_string(g_variant_n_children(items)) + " items";
                g_variant_unref(items);
            }
            g_variant_unref(reply);
        }
        if (failed) g_error_free(failed);
        return outcome;
    };
    GVariantBuilder events;
    g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
    for (int i = 0; i < 20000; ++i)
        g_variant_builder_add(&events, "(isvu)", keep_running->id, "clicked", g_variant_new_int32(0), 0u);
    EXPECT_EQ(call("EventGroup", g_variant_new("(a(isvu))", &events)), "(ai)");
    std::vector<int32_t> ids(1000000);
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int32_t>(i % 7);
    GVariant* id_array = g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids.data(), ids.size(), sizeof(int32_t));
    EXPECT_EQ(call("GetGroupProperties", g_variant_new("(@aias)", id_array, nullptr)), "7 items");
    g_object_unref(peer);

    // The clicks count once: "Keep running" is on, and so it is written.
    EXPECT_TRUE(test::wait_until([&] { return check_state(*started.host, "Keep running when the window is closed") == 1; },
                                 10s));
    EXPECT_TRUE(file_comes_to_hold(prefs_file(session), "KeepRunningWhenClosed=true"));
    // The page reports at every poll while asked to read: the first report with enough frames
    // counted is taken, so that a flood the app got through quickly still spans a measure.
    session.file("measure.json", R"({"read": true, "seq": 2})");
    const auto measured = session.site().wait_for_report(
        [](const nlohmann::json& r) {
            return r.is_object() && r.value("seq", 0) == 2 && r.contains("worst") && r.value("frames", 0) > 10;
        },
        30s);
    ASSERT_TRUE(measured);
    EXPECT_GT((*measured)["frames"].get<int>(), 10) << measured->dump();
    EXPECT_LT((*measured)["worst"].get<double>(), 100.0) << measured->dump();
    EXPECT_TRUE(started.app->running());
    ASSERT_TRUE(started.host->click("Quit"));
    const auto status = started.app->wait_for_exit(30s);
    ASSERT_TRUE(status && status->exited_with(0));
}

// A watcher with no host takes the item but nothing shows it: a hidden start shows the window
// then, and a host that registers later makes the item count (a close hides the window again).
TEST(Background, AWatcherWithoutAHostIsNoPanelUntilAHostComes) {
    DesktopSession session;
    test::FakePanel panel(session.bus(), false);
    session.page("/app", kPage);
    test::write_file(prefs_file(session), "[Background]\nKeepRunningWhenClosed=true\n");
    auto app = session.start_app({"--hidden"});
    ASSERT_TRUE(panel.wait_for_item(30s)) << app->stderr_text();
    const auto window = session.main_window(*app, 20s);
    ASSERT_TRUE(window) << "a hidden start with no host to show its icon showed nothing";

    // A host comes: the item counts, and a close hides the window.
    const auto host = session.bus().connect();
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(host.get(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                                  "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierHost",
                                                  g_variant_new("(s)", "org.kde.StatusNotifierHost-test"), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_TRUE(reply) << error->message;
    g_variant_unref(reply);
    ASSERT_TRUE(session.close_until_hidden(*app, *window)) << "the window did not hide behind the item";
    EXPECT_TRUE(app->running());
    auto quit = session.start_app({"--quit"});
    ASSERT_TRUE(quit->wait_for_exit(20s));
    const auto status = app->wait_for_exit(20s);
    ASSERT_TRUE(status && status->exited_with(0));
}

namespace {

// The app and its module copied into `folder`, as an install there would have them.
fs::path install_copy(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path program = folder / "vorda-e2e";
    fs::copy_file(VORDA_E2E_APP, program);
    for (const auto& entry : fs::directory_iterator(fs::path(VORDA_E2E_APP).parent_path()))
        if (entry.path().filename().string().starts_with("libvorda-e2e-app"))
            fs::copy_file(entry.path(), folder / entry.path().filename());
    return program;
}

// The app's windows titled as its main window, the message it shows among them.
size_t windows_titled_vorda(DesktopSession& session, const test::Child& app) {
    return test::search_windows(session.display(), {.name = "^VORDA$", .pid = app.pid(), .only_visible = true}).size();
}

}  // namespace

// A choice that cannot be kept goes back to what is kept, and the app says why: Start at login
// from a path no entry can name (a "%" in it), Keep running where the choices file cannot be
// written (a folder in its place).
TEST(Background, AChoiceThatCannotBeKeptGoesBackAndTheUserIsTold) {
    DesktopSession session({.panel = true});
    session.page("/app", kPage);
    test::TempDir installs("vorda-e2e-install");
    const fs::path program = install_copy(installs / "100%");
    {
        auto app = session.start_app({}, {}, program.string());
        auto host = session.panel_host();
        ASSERT_TRUE(host) << app->stderr_text();
        ASSERT_TRUE(session.main_window(*app)) << app->stderr_text();
        ASSERT_TRUE(host->click("Start at login"));
        ASSERT_TRUE(test::wait_until([&] { return windows_titled_vorda(session, *app) == 2; }, 10s))
            << "no message; " << app->stderr_text();
        EXPECT_EQ(check_state(*host, "Start at login"), 0);
        EXPECT_FALSE(fs::exists(autostart_file(session)));
        EXPECT_NE(app->stderr_text().find("Start at login stays off: the program's path holds a \"%\""), std::string::npos)
            << app->stderr_text();
        ASSERT_TRUE(host->click("Quit"));
        const auto status = app->wait_for_exit(30s);
        ASSERT_TRUE(status && status->exited_with(0));
    }
    fs::create_directories(prefs_file(session));
    {
        auto app = session.start_app();
        auto host = session.panel_host();
        ASSERT_TRUE(host) << app->stderr_text();
        ASSERT_TRUE(session.main_window(*app)) << app->stderr_text();
        ASSERT_TRUE(host->click("Keep running when the window is closed"));
        ASSERT_TRUE(test::wait_until([&] { return windows_titled_vorda(session, *app) == 2; }, 10s))
            << "no message; " << app->stderr_text();
        EXPECT_EQ(check_state(*host, "Keep running when the window is closed"), 0);
        EXPECT_NE(app->stderr_text().find("The setting cannot be saved and is back as it was"), std::string::npos)
            << app->stderr_text();
        ASSERT_TRUE(host->click("Quit"));
        const auto status = app->wait_for_exit(30s);
        ASSERT_TRUE(status && status->exited_with(0));
    }
}
