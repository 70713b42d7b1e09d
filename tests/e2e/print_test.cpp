// The page's print(): a page, or a frame of another origin, calling it in a loop cannot take the
// window with print dialogs, and a print dialog up never keeps the app from ending.
#include <chrono>

#include "desktop_session.h"

using namespace vorda;
using namespace vorda::e2e;
using nlohmann::json;

namespace {

const std::string kOtherSite = "https://localhost:" + std::to_string(OtherPortSite::kPort);

// A page that calls print() every 50 ms and reports each tenth call as {<name>: calls}; a click
// in it reports {clicked: <name>} first.
std::string printing_page(const std::string& name, const std::string& body) {
    return std::string("<!doctype html><html><head>") + kReportScript + "<script>let calls = 0;"
           "setInterval(() => { print(); if (++calls % 10 === 0) report({" + name + ": calls}); }, 50);"
           "addEventListener('click', () => report({clicked: '" + name + "'}));"
           "</script></head><body style='margin:0'>" + body + "</body></html>";
}

std::vector<test::WindowId> print_dialogs(DesktopSession& session, const test::Child& app) {
    return test::search_windows(session.display(), {.name = "^Print$", .pid = app.pid()});
}

// Waits until the page (on `site`) has reported more than `calls` more print() calls of `name`
// than it had; false if it did not within the time.
bool calls_go_on(test::TestSite& site, const std::string& name, int calls) {
    int start = 0;
    for (const auto& r : site.reports())
        if (r.is_object() && r.contains(name)) start = std::max(start, r[name].get<int>());
    return site
        .wait_for_report([&](const json& r) { return r.is_object() && r.contains(name) && r[name].get<int>() > start + calls; },
                         30s)
        .has_value();
}

void dismiss(DesktopSession& session, test::WindowId dialog) {
    test::xdotool(session.display(), {"windowactivate", "--sync", test::window_id_hex(dialog), "key", "Escape"});
}

}  // namespace

TEST(Print, APageAndAFrameOfAnotherOriginPrintingInALoopGetOnlyTheDialogsTheRuleAllows) {
    OtherPortSite other;
    other.page("/frame", printing_page("framePrints", "<div style='width:100vw;height:100vh'>frame</div>"));
    DesktopSession session;
    session.page("/app", printing_page("topPrints", "<iframe id='f' src='" + kOtherSite +
                                                        "/frame' style='border:0;width:400px;height:300px'></iframe>"));
    auto app = session.start_app();
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window) << app->stderr_text();

    // The top document's first print() without a gesture: one dialog, however many follow.
    const auto dialog = test::find_window(session.display(), {.name = "^Print$", .pid = app->pid()}, 20s);
    ASSERT_TRUE(dialog) << app->stderr_text();
    ASSERT_TRUE(calls_go_on(session.site(), "topPrints", 40));
    ASSERT_TRUE(calls_go_on(other.site(), "framePrints", 40));
    EXPECT_EQ(print_dialogs(session, *app).size(), 1u);

    // Dismissed: the loops go on, and no dialog comes back (the pause after one without a
    // gesture is far longer than this), nor one for the frame of another origin.
    dismiss(session, *dialog);
    ASSERT_TRUE(test::wait_until([&] { return print_dialogs(session, *app).empty(); }, 10s));
    ASSERT_TRUE(calls_go_on(session.site(), "topPrints", 40));
    ASSERT_TRUE(calls_go_on(other.site(), "framePrints", 40));
    EXPECT_TRUE(print_dialogs(session, *app).empty());

    // A click in the frame is a gesture there: its next print() opens the dialog, once.
    session.click_at(*window, 200, 150);
    ASSERT_TRUE(other.site().wait_for_report([](const json& r) { return r.value("clicked", "") == "framePrints"; }, 20s));
    const auto framed = test::find_window(session.display(), {.name = "^Print$", .pid = app->pid()}, 20s);
    ASSERT_TRUE(framed) << "a print with a gesture in the frame opened no dialog";
    dismiss(session, *framed);
    ASSERT_TRUE(test::wait_until([&] { return print_dialogs(session, *app).empty(); }, 10s));
    ASSERT_TRUE(calls_go_on(other.site(), "framePrints", 40));
    EXPECT_TRUE(print_dialogs(session, *app).empty()) << "one gesture opened a second dialog";

    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status && status->exited_with(0));
}

// With the page's print dialog up, each way of ending the app ends it with 0 within a second.
TEST(Print, WithAPrintDialogUpCtrlQTheCloseQuitAndTheSessionsSignalsEndTheApp) {
    enum class Way { CtrlQ, Close, Quit, Term, Hup, Int };
    const std::vector<std::pair<Way, const char*>> ways = {{Way::CtrlQ, "Ctrl+Q in the dialog"},
                                                           {Way::Close, "the window's close"},
                                                           {Way::Quit, "Quit (a start with --quit)"},
                                                           {Way::Term, "SIGTERM"},
                                                           {Way::Hup, "SIGHUP"},
                                                           {Way::Int, "SIGINT"}};
    DesktopSession session;
    session.page("/app", printing_page("topPrints", "printing"));
    for (const auto& [way, name] : ways) {
        SCOPED_TRACE(name);
        auto app = session.start_app();
        const auto window = session.main_window(*app);
        ASSERT_TRUE(window) << app->stderr_text();
        const auto dialog = test::find_window(session.display(), {.name = "^Print$", .pid = app->pid()}, 20s);
        ASSERT_TRUE(dialog) << app->stderr_text();
        std::optional<test::ExitStatus> status;
        switch (way) {
            case Way::CtrlQ:
                test::xdotool(session.display(),
                              {"windowactivate", "--sync", test::window_id_hex(*dialog), "key", "--clearmodifiers", "ctrl+q"});
                status = app->wait_for_exit(1s);
                break;
            case Way::Close:
                test::xdotool(session.display(), {"windowclose", test::window_id_hex(*window)});
                status = app->wait_for_exit(1s);
                break;
            case Way::Quit: {
                auto quit = session.start_app({"--quit"});
                ASSERT_TRUE(quit->wait_for_exit(20s));
                status = app->wait_for_exit(1s);
                break;
            }
            case Way::Term: app->signal(SIGTERM); status = app->wait_for_exit(1s); break;
            case Way::Hup: app->signal(SIGHUP); status = app->wait_for_exit(1s); break;
            case Way::Int: app->signal(SIGINT); status = app->wait_for_exit(1s); break;
        }
        ASSERT_TRUE(status) << "the app did not end within a second";
        EXPECT_TRUE(status->exited_with(0)) << status->describe() << app->stderr_text();
    }
}

// The dialog still prints: with no printer but the toolkit's "Print to File", printing writes the
// page to the file the dialog offers.
TEST(Print, TheDialogPrintsThePageToAFile) {
    DesktopSession session;
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript +
                             "<script>addEventListener('load', () => report({loaded: true}));</script></head>"
                             "<body>printed</body></html>");
    auto app = session.start_app();
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window) << app->stderr_text();
    ASSERT_TRUE(session.wait_report("loaded"));
    test::xdotool(session.display(),
                  {"windowactivate", "--sync", test::window_id_hex(*window), "key", "--clearmodifiers", "ctrl+p"});
    const auto dialog = test::find_window(session.display(), {.name = "^Print$", .pid = app->pid()}, 20s);
    ASSERT_TRUE(dialog) << app->stderr_text();
    // The printer list's one row, "Print to File", chosen (it is not by default), then Print.
    ASSERT_TRUE(test::wait_until(
        [&] {
            test::xdotool(session.display(),
                          {"mousemove", "--window", test::window_id_hex(*dialog), "100", "87", "click", "1"});
            test::xdotool(session.display(), {"windowactivate", "--sync", test::window_id_hex(*dialog), "key", "alt+p"});
            return print_dialogs(session, *app).empty();
        },
        20s));
    std::optional<std::filesystem::path> written;
    ASSERT_TRUE(test::wait_until(
        [&] {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(session.home()))
                if (entry.path().extension() == ".pdf" && entry.file_size() > 0) written = entry.path();
            return written.has_value();
        },
        20s))
        << app->stderr_text();
    EXPECT_EQ(test::read_file(*written).rfind("%PDF", 0), 0u);
    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status && status->exited_with(0));
}
