#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "launcher_fixture.h"
#include "vorda/opener/launcher.h"

namespace vorda::opener::testing {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// URLs that a shell would split, expand or run: each must arrive as one argument, unchanged.
const std::vector<std::string> kAwkwardUrls = {
    "https://example.com/a path/with spaces?q=two words",
    "https://example.com/\"quoted\"/'single'",
    "https://example.com/$(touch /tmp/vorda-opener-pwned)/`id`",
    "https://example.com/x;rm -rf ~;&&|| > /dev/null",
    "mailto:someone@example.com?subject=$HOME *",
    "-not-an-option",
};

struct CandidateCase {
    std::string program;
    Args leading;  // what comes before the URL
};

using LauncherTest = LauncherFixture;

TEST_F(LauncherTest, EachLauncherGetsTheUrlAsOneArgumentAfterItsFixedArguments) {
    const std::vector<CandidateCase> cases = {
        {"xdg-open", {}},      {"gio", {"open"}},     {"gnome-open", {}},
        {"kde-open6", {"--"}}, {"kde-open5", {"--"}}, {"kde-open", {"--"}},
    };
    for (const auto& candidate : cases) {
        // Only this launcher is installed, so it is the one that runs.
        for (const auto& entry : std::filesystem::directory_iterator(m_bin))
            std::filesystem::remove(entry.path());
        install(candidate.program, 0);
        for (const auto& url : kAwkwardUrls) {
            SCOPED_TRACE(candidate.program + " " + url);
            std::filesystem::remove(m_records / (candidate.program + ".args"));
            const auto result = open_url(url, options());
            ASSERT_TRUE(result.ok()) << result.error();
            Args expected = candidate.leading;
            expected.push_back(url);
            EXPECT_EQ(recorded_args(candidate.program), expected);
        }
    }
    EXPECT_FALSE(std::filesystem::exists("/tmp/vorda-opener-pwned"));
}

TEST_F(LauncherTest, FirstLauncherThatSucceedsEndsTheAttempt) {
    install("xdg-open", 0);
    install("gio", 0);
    ASSERT_TRUE(open_url("https://example.com/", options()).ok());
    EXPECT_EQ(recorded_args("xdg-open"), Args{"https://example.com/"});
    EXPECT_EQ(recorded_args("gio"), std::nullopt);
}

TEST_F(LauncherTest, FailingLauncherFallsThroughToTheNext) {
    install("xdg-open", 4);
    install("gio", 0);
    install("kde-open", 0);
    const auto result = open_url("https://example.com/page", options());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(recorded_args("xdg-open"), Args{"https://example.com/page"});
    EXPECT_EQ(recorded_args("gio"), (Args{"open", "https://example.com/page"}));
    EXPECT_EQ(recorded_args("kde-open"), std::nullopt);
}

TEST_F(LauncherTest, AllLaunchersFailingGivesTheFirstLauncherError) {
    install("xdg-open", 4);
    install("gio", 1);
    install("kde-open6", 2);
    install("kde-open", 3);
    const auto result = open_url("https://example.com/a b", options());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              "Launcher \"xdg-open\" \"https://example.com/a b\" failed with "
              "ExitStatus(unix_wait_status(1024))");
    // Every installed launcher was tried.
    EXPECT_TRUE(recorded_args("gio"));
    EXPECT_TRUE(recorded_args("kde-open6"));
    EXPECT_EQ(recorded_args("kde-open"), (Args{"--", "https://example.com/a b"}));
}

TEST_F(LauncherTest, LauncherErrorCarriesTheRawWaitStatus) {
    struct Case {
        std::string body;
        int exit_code;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"", 1, "ExitStatus(unix_wait_status(256))"},
        {"", 255, "ExitStatus(unix_wait_status(65280))"},
        {"kill -KILL $$", 0, "ExitStatus(unix_wait_status(9))"},  // killed by a signal
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        install("gnome-open", c.exit_code, c.body);
        const auto result = open_url("tel:+123", options());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "Launcher \"gnome-open\" \"tel:+123\" failed with " + c.status);
    }
}

TEST_F(LauncherTest, StartErrorsWhenNothingRuns) {
    struct Case {
        std::string name;
        std::function<void()> install;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"none installed: kde-open's start error, the last tried", [] {},
         "No such file or directory (os error 2)"},
        // A later start error replaces an earlier one.
        {"only the last is present and not executable",
         [this] { install_not_executable("kde-open"); }, "Permission denied (os error 13)"},
        {"an earlier one is not executable", [this] { install_not_executable("xdg-open"); },
         "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : std::filesystem::directory_iterator(m_bin))
            std::filesystem::remove(entry.path());
        c.install();
        const auto result = open_url("https://example.com/", options());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
    }
}

TEST_F(LauncherTest, LauncherErrorWinsOverLaterStartErrors) {
    install("gio", 7);
    const auto result = open_url("http://", options());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(
        result.error(),
        "Launcher \"gio\" \"open\" \"http://\" failed with ExitStatus(unix_wait_status(1792))");
}

// The state letter of /proc/<pid>/stat ("R", "S", "Z", ...), or "" when there is no process.
std::string process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return "";
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return "";
    return line.substr(close + 2, 1);
}

TEST_F(LauncherTest, LauncherStillRunningAfterTheWatchPeriodIsSuccessAndLeavesNoZombie) {
    install("xdg-open", 0,
            "echo $$ > \"$rec.pid.part\" && mv \"$rec.pid.part\" \"$rec.pid\"\n"
            "while [ ! -e \"$release\" ]; do sleep 0.01; done");
    install("gio", 0);

    const auto before = std::chrono::steady_clock::now();
    const auto result = open_url("https://example.com/foreground", options());
    const auto waited = std::chrono::steady_clock::now() - before;
    ASSERT_TRUE(result.ok()) << result.error();
    // It was watched for the whole period before being taken as started.
    EXPECT_GE(waited, 250ms);
    EXPECT_EQ(recorded_args("gio"), std::nullopt);

    ASSERT_TRUE(wait_for([&] { return recorded("xdg-open", "pid").has_value(); }));
    const pid_t pid = std::stoi(*recorded("xdg-open", "pid"));
    m_lingering.push_back(pid);
    // Left running: neither killed nor waited for.
    const std::string state = process_state(pid);
    EXPECT_TRUE(!state.empty() && state != "Z" && state != "X") << "state " << state;

    // Once it exits, its status is collected: the process disappears instead of staying a
    // zombie child of ours.
    std::ofstream(m_root / "release").flush();
    EXPECT_TRUE(wait_for([&] { return process_state(pid).empty(); }))
        << "state " << process_state(pid);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(LauncherTest, LauncherRunsInItsOwnSessionWithNullStreamsAndOurEnvironment) {
    ::setenv("VORDA_TEST_MARK", "kept as it is", 1);
    install("xdg-open", 0,
            "stat=$(cat /proc/$$/stat)\n"
            "fd0=$(readlink /proc/$$/fd/0)\n"
            "fd1=$(readlink /proc/$$/fd/1)\n"
            "fd2=$(readlink /proc/$$/fd/2)\n"
            "printf '%s\\n%s\\n%s\\n%s\\n%s\\n%s\\n' \"$$\" \"$stat\" \"$fd0\" \"$fd1\" \"$fd2\" "
            "\"$VORDA_TEST_MARK\" > \"$rec.info.part\" && mv \"$rec.info.part\" \"$rec.info\"");
    const auto result = open_url("https://example.com/", options());
    ::unsetenv("VORDA_TEST_MARK");
    ASSERT_TRUE(result.ok()) << result.error();

    const auto info = recorded("xdg-open", "info");
    ASSERT_TRUE(info);
    std::istringstream lines(*info);
    std::string pid, stat, fd0, fd1, fd2, mark;
    std::getline(lines, pid);
    std::getline(lines, stat);
    std::getline(lines, fd0);
    std::getline(lines, fd1);
    std::getline(lines, fd2);
    std::getline(lines, mark);

    // /proc/<pid>/stat after the command name: state ppid pgrp session ...
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state, ppid, pgrp, session;
    fields >> state >> ppid >> pgrp >> session;
    EXPECT_EQ(session, pid) << "the launcher leads a new session";
    EXPECT_NE(std::stoi(session), static_cast<int>(::getsid(0)));
    EXPECT_EQ(fd0, "/dev/null");
    EXPECT_EQ(fd1, "/dev/null");
    EXPECT_EQ(fd2, "/dev/null");
    EXPECT_EQ(mark, "kept as it is");
}

TEST_F(LauncherTest, PollingFailureIsReportedAsAnOsError) {
    // With SIGCHLD ignored the kernel reaps children itself, so polling a launcher that has
    // exited fails with ECHILD.
    struct sigaction ignore = {}, saved = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &saved), 0);
    install("xdg-open", 0);
    install("gio", 0);
    const auto result = open_url("https://example.com/", options());
    ::sigaction(SIGCHLD, &saved, nullptr);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "No child processes (os error 10)");
    // The failure ends the attempt at once.
    EXPECT_EQ(recorded_args("gio"), std::nullopt);
}

TEST_F(LauncherTest, NulInTheUrlIsRefusedBeforeAnythingStarts) {
    install("xdg-open", 0);
    const auto result = open_url(std::string_view("https://a.example/\0b", 20), options());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "nul byte found in provided data");
    EXPECT_EQ(recorded_args("xdg-open"), std::nullopt);
}

TEST_F(LauncherTest, WithNamesTheOnlyProgramTried) {
    install("my-browser", 0);
    install("xdg-open", 0);
    auto opts = options();
    opts.with = "my-browser";
    ASSERT_TRUE(open_url("https://example.com/ x", opts).ok());
    EXPECT_EQ(recorded_args("my-browser"), Args{"https://example.com/ x"});
    EXPECT_EQ(recorded_args("xdg-open"), std::nullopt);

    opts.with = "not-installed";
    const auto missing = open_url("https://example.com/", opts);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// --- The Windows Subsystem for Linux candidate -------------------------------------------

class WslLauncherTest : public LauncherFixture {
protected:
    void SetUp() override {
        LauncherFixture::SetUp();
        if (const char* wslenv = ::getenv("WSLENV")) m_saved_wslenv = wslenv;
        make_wsl();
    }
    void TearDown() override {
        if (m_saved_wslenv)
            ::setenv("WSLENV", m_saved_wslenv->c_str(), 1);
        else
            ::unsetenv("WSLENV");
        LauncherFixture::TearDown();
    }

    // A PowerShell stand-in that also records the two variables it was given.
    void install_powershell(int exit_code) {
        install("powershell.exe", exit_code,
                "printf '%s\\0%s\\0' \"${VORDA_OPEN_TARGET-<unset>}\" \"${WSLENV-<unset>}\" "
                "> \"$rec.env.part\" && mv \"$rec.env.part\" \"$rec.env\"");
    }

    std::optional<std::string> m_saved_wslenv;
};

TEST_F(WslLauncherTest, PowerShellGetsTheUrlThroughTheEnvironmentOnly) {
    struct Case {
        std::optional<std::string> wslenv;
        std::string child_wslenv;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "VORDA_OPEN_TARGET"},
        {"", "VORDA_OPEN_TARGET"},
        {"USERPROFILE/p:GOPATH/l", "VORDA_OPEN_TARGET:USERPROFILE/p:GOPATH/l"},
    };
    install_powershell(0);
    install("xdg-open", 0);
    for (const auto& c : cases) {
        for (const auto& url : kAwkwardUrls) {
            SCOPED_TRACE((c.wslenv ? "WSLENV=" + *c.wslenv : "WSLENV unset") + " " + url);
            if (c.wslenv)
                ::setenv("WSLENV", c.wslenv->c_str(), 1);
            else
                ::unsetenv("WSLENV");
            std::filesystem::remove(m_records / "powershell.exe.env");

            ASSERT_TRUE(open_url(url, options()).ok());
            const auto args = recorded_args("powershell.exe");
            ASSERT_TRUE(args);
            ASSERT_EQ(args->size(), 4u);
            EXPECT_EQ((Args{(*args)[0], (*args)[1], (*args)[2]}),
                      (Args{"-NoProfile", "-NonInteractive", "-Command"}));
            const std::string& script = (*args)[3];
            EXPECT_EQ(script.find(url), std::string::npos) << "URL spliced into the script";
            EXPECT_NE(script.find("$env:VORDA_OPEN_TARGET"), std::string::npos);
            EXPECT_NE(script.find("$ErrorActionPreference = 'Stop'"), std::string::npos);
            EXPECT_NE(script.find("Test-Path -LiteralPath"), std::string::npos);
            EXPECT_NE(script.find("Invoke-Item -LiteralPath"), std::string::npos);
            EXPECT_NE(script.find("Start-Process -FilePath"), std::string::npos);

            const auto env = recorded("powershell.exe", "env");
            ASSERT_TRUE(env);
            EXPECT_EQ(*env, url + '\0' + c.child_wslenv + '\0');
            // PowerShell opened it: the Linux launchers are not tried.
            EXPECT_EQ(recorded_args("xdg-open"), std::nullopt);
        }
    }
    // Our own environment is untouched.
    EXPECT_EQ(::getenv("VORDA_OPEN_TARGET"), nullptr);
    EXPECT_STREQ(::getenv("WSLENV"), "USERPROFILE/p:GOPATH/l");
}

TEST_F(WslLauncherTest, PowerShellFailureFallsThroughAndNamesItsEnvironment) {
    ::unsetenv("WSLENV");
    install_powershell(1);
    install("xdg-open", 0);
    ASSERT_TRUE(open_url("https://example.com/", options()).ok());
    EXPECT_EQ(recorded_args("xdg-open"), Args{"https://example.com/"});

    install("xdg-open", 3);
    const auto result = open_url("https://example.com/", options());
    ASSERT_FALSE(result.ok());
    const std::string script = recorded_args("powershell.exe")->at(3);
    EXPECT_EQ(result.error(),
              "Launcher VORDA_OPEN_TARGET=\"https://example.com/\" WSLENV=\"VORDA_OPEN_TARGET\" "
              "\"powershell.exe\" \"-NoProfile\" \"-NonInteractive\" \"-Command\" \"" +
                  script + "\" failed with ExitStatus(unix_wait_status(256))");
}

TEST_F(WslLauncherTest, PowerShellMissingOrNoWslLeavesTheLinuxLaunchers) {
    install("xdg-open", 0);
    ASSERT_TRUE(open_url("https://example.com/", options()).ok());
    EXPECT_EQ(recorded_args("xdg-open"), Args{"https://example.com/"});

    // Not under WSL: PowerShell on PATH is never started.
    std::filesystem::remove(m_records / "xdg-open.args");
    install_powershell(0);
    auto plain = options();
    plain.wsl_probe->osrelease = (m_root / "no-such-file").string();
    ASSERT_TRUE(open_url("https://example.com/", plain).ok());
    EXPECT_EQ(recorded_args("powershell.exe"), std::nullopt);
    EXPECT_EQ(recorded_args("xdg-open"), Args{"https://example.com/"});
}

TEST(LaunchPlan, OrderAndCommandLines) {
    LaunchOptions options;
    options.wsl_probe =
        WslProbePaths{"/nonexistent/a", "/nonexistent/b", "/nonexistent/c", "/nonexistent/d"};
    std::vector<std::string> described;
    for (const auto& command : launch_plan("https://x.example/?a=\"b\"", options))
        described.push_back(command.describe());
    EXPECT_EQ(described, (std::vector<std::string>{
                             "\"xdg-open\" \"https://x.example/?a=\"b\"\"",
                             "\"gio\" \"open\" \"https://x.example/?a=\"b\"\"",
                             "\"gnome-open\" \"https://x.example/?a=\"b\"\"",
                             "\"kde-open6\" \"--\" \"https://x.example/?a=\"b\"\"",
                             "\"kde-open5\" \"--\" \"https://x.example/?a=\"b\"\"",
                             "\"kde-open\" \"--\" \"https://x.example/?a=\"b\"\"",
                         }));
    for (const auto& candidate : desktop_launchers()) EXPECT_FALSE(candidate.stop_on_failure);

    const auto wsl = wsl_command("https://y.example/", std::string_view("A:B"));
    EXPECT_FALSE(wsl.stop_on_failure);
    EXPECT_EQ(wsl.env, (std::vector<std::pair<std::string, std::string>>{
                           {"VORDA_OPEN_TARGET", "https://y.example/"},
                           {"WSLENV", "VORDA_OPEN_TARGET:A:B"}}));
}

}  // namespace
}  // namespace vorda::opener::testing
