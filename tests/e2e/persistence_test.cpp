// What the site stored survives the app being killed: a cookie the site set and a value the page
// wrote to localStorage one second before a SIGKILL are there when the app is started again, on
// the first start and when they replace earlier values.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "desktop_session.h"

using namespace vorda;
using namespace vorda::e2e;
namespace fs = std::filesystem;

namespace {

enum class Victim {
    App,           // the app's process alone, as `kill -9 PID` or the out-of-memory killer does
    AppAndEngine,  // the app with the engine's helper processes, as ending the whole session does
};

std::string victim_name(Victim victim) { return victim == Victim::App ? "AppAlone" : "AppAndEngine"; }

void PrintTo(Victim victim, std::ostream* out) { *out << victim_name(victim); }

// The start page of run `run`: it reports what it finds (localStorage as the page reads it), then,
// when `write` is not empty, has the site set the cookie `session=<write>`, writes
// localStorage `note=<write>` and reports that both are done.
std::string run_page(int run, const std::string& write) {
    return std::string("<!doctype html><html><head>") + kReportScript + "<script>const run = " +
           std::to_string(run) + "; const write = '" + write + "';" + R"(
  report({run, note: localStorage.getItem('note')});
  if (write) {
    fetch('/__set-cookie?session=' + write).then((r) => {
      localStorage.setItem('note', write);
      report({run, stored: write, status: r.status});
    });
  }
</script></head><body>run</body></html>)";
}

// Whether a process of process group `group` is still running (a zombie has ended).
bool group_alive(pid_t group) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        // pid (comm) state ppid pgrp ...: comm may hold spaces and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0, pgrp = 0;
        if (rest >> state >> parent >> pgrp && pgrp == group && state != 'Z') return true;
    }
    return false;
}

class Persistence : public ::testing::TestWithParam<Victim> {
protected:
    // Starts run `run` of the app and waits for its page to report what it found; the cookie
    // header of the run's first request for the page comes back in `cookie`.
    std::unique_ptr<test::Child> start_run(int run, const std::string& write, std::string& cookie,
                                           nlohmann::json& found) {
        session.page("/app", run_page(run, write));
        const size_t before = session.site().requests().size();
        auto app = session.start_app();
        const auto report = session.site().wait_for_report(
            [&](const nlohmann::json& r) { return r.value("run", 0) == run && r.contains("note"); }, 30s);
        EXPECT_TRUE(report) << app->stderr_text();
        if (report) found = *report;
        const auto requests = session.site().requests();
        for (size_t i = before; i < requests.size(); ++i) {
            if (requests[i].path == "/app") {
                cookie = requests[i].header("cookie");
                break;
            }
        }
        return app;
    }

    // Waits for the page of `run` to say it stored `value`, then kills the app one second later.
    void kill_after_store(std::unique_ptr<test::Child>& app, int run, const std::string& value) {
        const auto stored = session.site().wait_for_report(
            [&](const nlohmann::json& r) { return r.value("run", 0) == run && r.value("stored", "") == value; }, 30s);
        ASSERT_TRUE(stored) << app->stderr_text();
        EXPECT_EQ((*stored)["status"], 200);
        // This wait is the scenario itself: the user's app is killed one second after the site
        // stored something.
        std::this_thread::sleep_for(1s);
        const pid_t target = GetParam() == Victim::App ? app->pid() : -app->pid();
        ASSERT_EQ(kill(target, SIGKILL), 0);
        const auto status = app->wait_for_exit(30s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->killed_by(SIGKILL)) << status->describe();
        // The engine's helpers notice on their own that the app is gone; ending them here would
        // kill them too, which is the other case.
        EXPECT_TRUE(test::wait_until([&] { return !group_alive(app->pid()); }, 30s))
            << "the engine's processes outlived the app";
        app.reset();
    }

    DesktopSession session;
};

}  // namespace

TEST_P(Persistence, CookieAndLocalStorageSurviveASigkillOneSecondAfterTheyWereStored) {
    std::string cookie;
    nlohmann::json found;

    // A first start with nothing stored yet.
    auto app = start_run(1, "one", cookie, found);
    ASSERT_TRUE(app);
    EXPECT_EQ(cookie, "");
    EXPECT_EQ(found["note"], nullptr);
    kill_after_store(app, 1, "one");

    // Both are back; now replaced by new values.
    app = start_run(2, "two", cookie, found);
    EXPECT_EQ(cookie, "session=one");
    EXPECT_EQ(found["note"], "one");
    kill_after_store(app, 2, "two");

    // The replacements are what the third start finds, not the first values.
    app = start_run(3, "", cookie, found);
    EXPECT_EQ(cookie, "session=two");
    EXPECT_EQ(found["note"], "two");
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe();

    // The cookies stay in their plain-text file in the web data folder.
    const std::string text = test::read_file(session.data_home() / VORDA_E2E_APP_ID / "cookies");
    EXPECT_NE(text.find("session\ttwo"), std::string::npos) << text;
    EXPECT_EQ(text.find("\tone"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Kill, Persistence, ::testing::Values(Victim::App, Victim::AppAndEngine),
                         [](const ::testing::TestParamInfo<Victim>& info) { return victim_name(info.param); });
