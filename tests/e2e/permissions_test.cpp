// Camera, microphone and location as a user meets them: the site's top document asks once in a
// dialog naming the site, the answer is kept in the web data folder, and frames of other origins
// and other origins are refused without a question.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "desktop_session.h"

using namespace vorda;
using namespace vorda::e2e;
using json = nlohmann::json;

namespace {

const std::string kOtherSite = "https://localhost:" + std::to_string(OtherPortSite::kPort);

// Asks for the microphone (reported under `tag` as "granted" with the track count, or the
// error's name), then runs `then`.
std::string microphone_page(const std::string& tag, const std::string& then = "") {
    return std::string("<!doctype html><html><head>") + kReportScript + kDriveScript + R"(
<script>
  async function microphone(tag) {
    try {
      const stream = await navigator.mediaDevices.getUserMedia({audio: true});
      const tracks = stream.getAudioTracks().length;
      stream.getTracks().forEach((t) => t.stop());
      await report({[tag]: 'granted', tracks});
    } catch (e) {
      await report({[tag]: e.name});
    }
  }
  (async () => { await microphone(')" + tag + "'); " + then + R"( })();
</script></head><body><h1>Call</h1></body></html>)";
}

std::optional<test::WindowId> question_dialog(DesktopSession& session, const test::Child& app, const std::string& what,
                                              std::chrono::milliseconds timeout = 30s) {
    return test::find_window(session.display(), {.name = "^localhost wants to use your " + what + "$", .pid = app.pid()},
                             timeout);
}

// Every question dialog of the app on screen now.
std::vector<test::WindowId> open_questions(DesktopSession& session, const test::Child& app) {
    return test::search_windows(session.display(), {.name = "wants to use your", .pid = app.pid()});
}

// Answers a dialog with the keyboard, as a user does: its mnemonic (alt+a Allow, alt+d Deny).
// The buttons take no input for a moment after the question appears: the keys are pressed again
// until the dialog has gone.
void press(DesktopSession& session, test::WindowId dialog, const std::string& keys) {
    test::wait_until(
        [&] {
            test::xdotool(session.display(), {"windowactivate", "--sync", test::window_id_hex(dialog)});
            test::xdotool(session.display(), {"key", "--clearmodifiers", keys});
            return test::wait_until([&] { return !test::window_geometry(session.display(), dialog); }, 250ms);
        },
        15s);
}

std::filesystem::path answers_file(DesktopSession& session) {
    return session.data_home() / VORDA_E2E_APP_ID / "permissions.json";
}

json read_json(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str(), nullptr, false);
}

void expect_clean_close(DesktopSession& session, test::Child& app, test::WindowId window) {
    const auto status = session.close_app(app, window);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe();
}

}  // namespace

TEST(Permissions, MicrophoneDeniedInTheDialogIsRefusedAndNotAskedAgain) {
    DesktopSession session;
    session.page("/app", microphone_page("first", "await microphone('second');"));
    auto app = session.start_app();

    const auto dialog = question_dialog(session, *app, "microphone");
    ASSERT_TRUE(dialog) << app->stderr_text();
    // The page waits on the question.
    EXPECT_FALSE(session.wait_report("first", 0ms));
    press(session, *dialog, "alt+d");

    const auto first = session.wait_report("first");
    ASSERT_TRUE(first) << app->stderr_text();
    EXPECT_EQ((*first)["first"], "NotAllowedError");
    // The second request was made after the first was refused: had it been asked, it would
    // still be waiting on a dialog instead of reporting.
    const auto second = session.wait_report("second");
    ASSERT_TRUE(second) << app->stderr_text();
    EXPECT_EQ((*second)["second"], "NotAllowedError");
    EXPECT_TRUE(open_questions(session, *app).empty());

    const auto file = answers_file(session);
    EXPECT_EQ(read_json(file), json({{"https://localhost:" + std::to_string(VORDA_E2E_SITE_PORT), {{"microphone", "deny"}}}}));
    struct stat facts {};
    ASSERT_EQ(stat(file.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0600u);

    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    expect_clean_close(session, *app, *window);
}

TEST(Permissions, MicrophoneAllowedIsRememberedAcrossARestart) {
    DesktopSession session;
    session.page("/app", microphone_page("first"));
    auto app = session.start_app();

    const auto dialog = question_dialog(session, *app, "microphone");
    ASSERT_TRUE(dialog) << app->stderr_text();
    press(session, *dialog, "alt+a");
    const auto first = session.wait_report("first");
    ASSERT_TRUE(first) << app->stderr_text();
    // The engine's stand-in microphone of the test build gives the page a live track.
    EXPECT_EQ((*first)["first"], "granted");
    EXPECT_EQ((*first)["tracks"], 1);
    auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    expect_clean_close(session, *app, *window);
    EXPECT_EQ(read_json(answers_file(session)),
              json({{"https://localhost:" + std::to_string(VORDA_E2E_SITE_PORT), {{"microphone", "allow"}}}}));

    // The next start asks nothing: the page's promise resolves without a dialog in between.
    session.page("/app", microphone_page("after-restart"));
    app = session.start_app();
    const auto again = session.wait_report("after-restart");
    ASSERT_TRUE(again) << app->stderr_text();
    EXPECT_EQ((*again)["after-restart"], "granted");
    EXPECT_TRUE(open_questions(session, *app).empty());

    // A damaged file is no answer at all: the question comes back, and nothing breaks.
    window = session.main_window(*app);
    ASSERT_TRUE(window);
    expect_clean_close(session, *app, *window);
    {
        std::ofstream(answers_file(session)) << "{\"https://localhost:" << VORDA_E2E_SITE_PORT << "\": {\"microph";
    }
    session.page("/app", microphone_page("damaged"));
    app = session.start_app();
    const auto asked = question_dialog(session, *app, "microphone");
    ASSERT_TRUE(asked) << app->stderr_text();
    ASSERT_TRUE(test::close_until_gone(session.display(), *asked));
    const auto damaged = session.wait_report("damaged");
    ASSERT_TRUE(damaged) << app->stderr_text();
    EXPECT_EQ((*damaged)["damaged"], "NotAllowedError");
}

// A frame of another origin (even one the site delegates to with allow=) and a top document of
// another origin are refused without a question; a location request of the site gets one, and
// closing it is a refusal.
TEST(Permissions, OtherOriginsAreRefusedSilentlyAndAClosedLocationQuestionDenies) {
    DesktopSession session;
    OtherPortSite other;
    other.page("/frame", std::string("<!doctype html><html><head>") + kReportScript + R"(
<script>
  navigator.mediaDevices.getUserMedia({audio: true})
    .then(() => 'granted', (e) => e.name)
    .then((result) => parent.postMessage({frame: result}, '*'));
</script></head><body>frame</body></html>)");
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + kDriveScript + R"(
<script>
  window.addEventListener('message', async (event) => {
    if (!event.data || !event.data.frame) return;
    await report({frame: event.data.frame});
    navigator.geolocation.getCurrentPosition(
      () => report({location: 'granted'}),
      (error) => report({location: error.code, denied: error.code === error.PERMISSION_DENIED}));
  });
</script></head><body>
<iframe src=")" + kOtherSite + R"(/frame" allow="microphone; camera; geolocation"></iframe>
</body></html>)");
    other.page("/elsewhere", microphone_page("elsewhere"));

    auto app = session.start_app();
    const auto frame = session.wait_report("frame");
    ASSERT_TRUE(frame) << app->stderr_text();
    EXPECT_EQ((*frame)["frame"], "NotAllowedError");

    // The location question comes after the frame's refusal; it is the only one asked.
    const auto dialog = question_dialog(session, *app, "location");
    ASSERT_TRUE(dialog) << app->stderr_text();
    EXPECT_EQ(open_questions(session, *app), std::vector<test::WindowId>{*dialog});
    ASSERT_TRUE(test::close_until_gone(session.display(), *dialog));
    const auto location = session.wait_report("location");
    ASSERT_TRUE(location) << app->stderr_text();
    EXPECT_EQ((*location)["location"], 1);
    EXPECT_EQ((*location)["denied"], true);
    EXPECT_EQ(read_json(answers_file(session)),
              json({{"https://localhost:" + std::to_string(VORDA_E2E_SITE_PORT), {{"location", "deny"}}}}));

    // The window may go to another origin; what it asks for there is refused without a question.
    session.drive_to(kOtherSite + "/elsewhere");
    const auto elsewhere = other.site().wait_for_report(
        [](const json& r) { return r.is_object() && r.contains("elsewhere"); }, 30s);
    ASSERT_TRUE(elsewhere) << app->stderr_text();
    EXPECT_EQ((*elsewhere)["elsewhere"], "NotAllowedError");
    EXPECT_TRUE(open_questions(session, *app).empty());
}

// A document of another port that moves the window to a site page that redirects to a slow one
// keeps running until the new page commits, while the view already shows the site's address.
// What it asks for then is its own request: refused without a question, whatever the site was
// granted, before and after it stops the pending load. Nothing is stored for the site.
TEST(Permissions, ADocumentLeavingForTheSiteAsksAsItself) {
    const std::string site_key = "https://localhost:" + std::to_string(VORDA_E2E_SITE_PORT);
    for (const bool stored_allow : {true, false}) {
        SCOPED_TRACE(stored_allow ? "allow stored for the site" : "nothing stored");
        DesktopSession session;
        OtherPortSite other;
        if (stored_allow) {
            std::filesystem::create_directories(answers_file(session).parent_path());
            std::ofstream(answers_file(session)) << json({{site_key, {{"location", "allow"}}}}).dump();
        }
        session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + kDriveScript +
                                 "<script>report({home: true});</script></head><body>home</body></html>");
        // Asks once while the move is pending, stops it, asks three times more; each answer is
        // reported to its own site.
        other.page("/race", std::string("<!doctype html><html><head>") + kReportScript + R"(
<script>
  const ask = (n) => new Promise((done) => navigator.geolocation.getCurrentPosition(
      () => done({n, got: 'granted'}),
      (e) => done({n, got: e.code === e.PERMISSION_DENIED ? 'denied' : 'error ' + e.code})));
  window.addEventListener('load', () => {
    location.href = ')" + site_key + R"(/__redirect?to=%2F__slow%3Fms%3D20000';
    setTimeout(async () => {
      const answers = [await ask(1)];
      window.stop();
      for (const n of [2, 3, 4]) answers.push(await ask(n));
      report({race: answers});
    }, 700);
  });
</script></head><body>race</body></html>)");

        auto app = session.start_app();
        ASSERT_TRUE(session.wait_report("home")) << app->stderr_text();
        session.drive_to("https://localhost:" + std::to_string(OtherPortSite::kPort) + "/race");
        const auto race = other.site().wait_for_report(
            [](const json& r) { return r.is_object() && r.contains("race"); }, 40s);
        ASSERT_TRUE(race) << app->stderr_text();
        // The move was on its way (the site had answered the redirect) while the page asked.
        EXPECT_TRUE(session.site().wait_for_path("/__slow", 5s));
        ASSERT_EQ((*race)["race"].size(), 4u) << race->dump();
        for (const auto& answer : (*race)["race"]) EXPECT_EQ(answer["got"], "denied") << answer.dump();
        EXPECT_TRUE(open_questions(session, *app).empty());
        if (stored_allow) {
            EXPECT_EQ(read_json(answers_file(session)), json({{site_key, {{"location", "allow"}}}}));
        } else {
            EXPECT_FALSE(std::filesystem::exists(answers_file(session)));
        }
    }
}

// A page that asks on the first press of a double click, under the pointer where the question's
// Allow button appears: the second press does not answer it; a deliberate click once the question
// has been there a moment does.
TEST(Permissions, TheSecondPressOfADoubleClickDoesNotAnswerTheQuestion) {
    DesktopSession session;
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + kDriveScript + R"(
<script>
  let presses = 0;
  window.addEventListener('load', () => {
    document.getElementById('b').addEventListener('mousedown', () => {
      report({pressed: ++presses});
      if (presses !== 1) return;
      navigator.geolocation.getCurrentPosition(
        () => report({location: 'granted'}),
        (e) => report({location: e.code === e.PERMISSION_DENIED ? 'denied' : 'answered'}));
    });
    report({ready: true});
  });
</script></head><body style="margin:0">
<button id="b" style="position:fixed;left:0;top:0;width:100%;height:100%">double-click me</button>
</body></html>)");
    auto app = session.start_app();
    ASSERT_TRUE(session.wait_report("ready")) << app->stderr_text();
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);

    // Where the question appears: asked once with a plain click, measured, then left unanswered
    // by a reload of the page (a question ends with the document that asked it).
    session.click_at(*window, 40, 40);
    auto dialog = question_dialog(session, *app, "location");
    ASSERT_TRUE(dialog) << app->stderr_text();
    const auto box = test::window_geometry(session.display(), *dialog);
    ASSERT_TRUE(box);
    // The buttons share the dialog's bottom row; Allow is the right one.
    const int allow_x = box->x + box->width * 3 / 4;
    const int allow_y = box->y + box->height - 16;
    const size_t ready_before = session.site().reports().size();
    session.drive_to(session.site().origin() + "/app");
    ASSERT_TRUE(test::wait_until([&] { return open_questions(session, *app).empty(); }, 15s));
    ASSERT_TRUE(test::wait_until(
        [&] {
            const auto reports = session.site().reports();
            for (size_t i = ready_before; i < reports.size(); ++i)
                if (reports[i].contains("ready")) return true;
            return false;
        },
        30s));
    EXPECT_FALSE(std::filesystem::exists(answers_file(session)));

    // The double click, its presses 250 ms apart, both where Allow appears.
    test::move_pointer(session.display(), allow_x, allow_y);
    test::xdotool(session.display(), {"click", "--repeat", "2", "--delay", "250", "1"});
    dialog = question_dialog(session, *app, "location");
    ASSERT_TRUE(dialog) << app->stderr_text();
    EXPECT_FALSE(std::filesystem::exists(answers_file(session)));

    // A deliberate click on Allow, after the question has been there a moment, answers it.
    ASSERT_TRUE(test::wait_until(
        [&] {
            test::move_pointer(session.display(), allow_x, allow_y);
            test::xdotool(session.display(), {"click", "1"});
            return test::wait_until([&] { return open_questions(session, *app).empty(); }, 300ms);
        },
        10s));
    const auto located = session.wait_report("location");
    ASSERT_TRUE(located) << app->stderr_text();
    // Granted: the test desktop may have no position to give, but the page was not refused.
    EXPECT_NE((*located)["location"], "denied");
    EXPECT_EQ(read_json(answers_file(session)),
              json({{"https://localhost:" + std::to_string(VORDA_E2E_SITE_PORT), {{"location", "allow"}}}}));
}
