// The app's own words in the user's language: a German desktop gets the window's problem page,
// its find bar and the device question in German, with the German keys for the answers.
#include <regex>
#include <sstream>

#include "desktop_session.h"

using namespace vorda;
using namespace vorda::e2e;

namespace {

const std::map<std::string, std::optional<std::string>> kGerman = {{"LANG", "de_DE.UTF-8"},
                                                                   {"VORDA_DEBUG_FIND", "1"}};

// Whether a line of the app's standard error so far matches `pattern` as a whole.
bool said(const test::Child& app, const std::regex& pattern) {
    std::istringstream text(app.stderr_text());
    for (std::string line; std::getline(text, line);)
        if (std::regex_match(line, pattern)) return true;
    return false;
}

bool wait_said(const test::Child& app, const std::string& pattern) {
    const std::regex expression(pattern);
    return test::wait_until([&] { return said(app, expression); }, 15s);
}

}  // namespace

TEST(Language, AGermanDesktopGetsTheProblemPageAndTheFindBarInGerman) {
    DesktopSession session;
    session.page("/app", "<!doctype html><title>App</title><p>site</p>");
    session.stop_site();
    auto app = session.start_app({}, kGerman);
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window) << app->stderr_text();
    ASSERT_TRUE(wait_problem_page(session)) << app->stderr_text();

    // The page's words are German ("Die Seite ist nicht erreichbar", the heading, and the reason
    // of some faults), and the bar counts in German. (The English heading's absence is checked
    // where the page is made: the window tries the site again meanwhile, and a second search
    // would race with those loads.)
    test::xdotool(session.display(), {"windowactivate", "--sync", test::window_id_hex(*window),
                                      "key", "--clearmodifiers", "ctrl+f"});
    // The bar opens once the page has let Ctrl+F go; letters typed before would be the page's.
    ASSERT_TRUE(wait_said(*app, "vorda: find: open")) << app->stderr_text();
    test::xdotool(session.display(), {"type", "--delay", "40", "nicht erreichbar"});
    EXPECT_TRUE(wait_said(*app, "vorda: find: 1 von [12]")) << app->stderr_text();

    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe();
}

TEST(Language, TheDeviceQuestionAsksInGermanAndTakesItsGermanKeys) {
    DesktopSession session;
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + R"(
<script>
  navigator.mediaDevices.getUserMedia({audio: true})
    .then((stream) => { stream.getTracks().forEach((t) => t.stop()); report({microphone: 'granted'}); })
    .catch((e) => report({microphone: e.name}));
</script></head><body><h1>Anruf</h1></body></html>)");
    auto app = session.start_app({}, kGerman);
    const auto dialog = test::find_window(
        session.display(), {.name = "^localhost möchte Ihr Mikrofon verwenden$", .pid = app->pid()},
        30s);
    ASSERT_TRUE(dialog) << app->stderr_text();
    // "_Ablehnen": Alt+A denies. The buttons take no input for a moment after the question
    // appears, so the keys are pressed again until the dialog has gone.
    ASSERT_TRUE(test::wait_until(
        [&] {
            test::xdotool(session.display(),
                          {"windowactivate", "--sync", test::window_id_hex(*dialog)});
            test::xdotool(session.display(), {"key", "--clearmodifiers", "alt+a"});
            return test::wait_until(
                [&] { return !test::window_geometry(session.display(), *dialog); }, 250ms);
        },
        15s));
    const auto answer = session.wait_report("microphone");
    ASSERT_TRUE(answer) << app->stderr_text();
    EXPECT_EQ((*answer)["microphone"], "NotAllowedError");

    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe();
}

// A notification's button, on servers that show the default action as one, says "Öffnen".
TEST(Language, ANotificationsButtonIsLabelledInGerman) {
    DesktopSession session;
    session.page("/app", "<!doctype html><title>App</title><script>"
                         "Notification.requestPermission().then(() => new Notification('Hallo'));"
                         "</script><p>site</p>");
    auto app = session.start_app({}, kGerman);
    const auto note = session.desktop().wait_for_notify(
        [](const test::NotifyCall& c) { return c.summary == "Hallo"; }, 30s);
    ASSERT_TRUE(note) << app->stderr_text();
    EXPECT_EQ(note->actions, (std::vector<std::string>{"default", "\xc3\x96" "ffnen"}));
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window) << app->stderr_text();
    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe();
}
