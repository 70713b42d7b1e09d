/*
 * Checks how open_url() picks, starts and judges launcher programs, using fake ones in place of
 * the real. The usual path is to install fakes with a chosen exit code or signal, call open_url()
 * with the fixture's options, then compare the returned error text and the recorded calls with
 * what is expected. Loops over cases clear the recorded calls, and where needed the installed
 * programs, so that one round cannot satisfy the next. The WSL tests do the same with a fake
 * PowerShell tried ahead of the Linux launchers, and the last test compares the planned command
 * lines directly.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "launcher_test_fixture.h"
#include "vorda/opener/launcher.h"
#include "vorda/test/scoped_env.h"
#include "vorda/test/wait.h"

namespace vorda::opener {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

// The expected arguments are the fixed ones followed by the untouched URL. For kde-open5 and
// "-not-an-option" that is {"--", "-not-an-option"}, where the "--" keeps the URL from being read
// as an option. The launchers tried before the installed one fail to start, which must not end the
// attempt.
TEST_F(LauncherTest, EachLauncherGetsTheUrlAsOneArgumentAfterItsFixedArguments) {
    const std::vector<CandidateCase> cases = {
        {"xdg-open", {}},      {"gio", {"open"}},     {"gnome-open", {}},
        {"kde-open6", {"--"}}, {"kde-open5", {"--"}}, {"kde-open", {"--"}},
    };
    for (const auto& candidate : cases) {
        // Only this launcher is installed, so it is the one that runs.
        m_launchers.remove_all();
        install(candidate.program);
        for (const auto& url : kAwkwardUrls) {
            SCOPED_TRACE(candidate.program + " " + url);
            // Without this, the record from the previous URL could be read when the launcher did
            // not run.
            m_launchers.clear_calls();
            const auto result = open_url(url, options());
            ASSERT_TRUE(result.ok()) << result.error();
            Args expected = candidate.leading;
            expected.push_back(url);
            EXPECT_EQ(recorded_args(candidate.program), expected);
        }
    }
    // The file would appear if a shell had expanded the $(touch ...) in one of the URLs. The check
    // needs the path to be absent before the test starts.
    EXPECT_FALSE(std::filesystem::exists("/tmp/vorda-opener-pwned"));
}

// Which launchers run, in which order, and what the attempt answers, for the exit codes of the
// launchers installed.
TEST_F(LauncherTest, LaunchersAreTriedInOrderUntilOneSucceeds) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, int>> installed;  // program, exit code
        std::string url;
        std::optional<std::string> error;  // nullopt: success
        std::vector<Args> ran;             // program and arguments, in order
    };
    // Errors show the raw wait status, which holds the exit code in its second byte: exit code 4
    // gives 4 * 256 = 1024, and 7 gives 1792. Launchers that are not installed never run, so they
    // do not appear in the expected calls. In the last case xdg-open fails to start before gio
    // runs and others fail after it, yet gio's own failure is the one reported.
    const std::vector<Case> cases = {
        {"the first that succeeds ends the attempt",
         {{"xdg-open", 0}, {"gio", 0}},
         "https://example.com/",
         std::nullopt,
         {{"xdg-open", "https://example.com/"}}},
        {"a failing one falls through to the next",
         {{"xdg-open", 4}, {"gio", 0}, {"kde-open", 0}},
         "https://example.com/page",
         std::nullopt,
         {{"xdg-open", "https://example.com/page"}, {"gio", "open", "https://example.com/page"}}},
        {"all failing gives the first launcher's error",
         {{"xdg-open", 4}, {"gio", 1}, {"kde-open6", 2}, {"kde-open", 3}},
         "https://example.com/a b",
         "Launcher \"xdg-open\" \"https://example.com/a b\" failed with "
         "ExitStatus(unix_wait_status(1024))",
         {{"xdg-open", "https://example.com/a b"},
          {"gio", "open", "https://example.com/a b"},
          {"kde-open6", "--", "https://example.com/a b"},
          {"kde-open", "--", "https://example.com/a b"}}},
        {"a launcher error wins over later start errors",
         {{"gio", 7}},
         "http://",
         "Launcher \"gio\" \"open\" \"http://\" failed with ExitStatus(unix_wait_status(1792))",
         {{"gio", "open", "http://"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both resets are needed: one takes away the previous case's programs, the other its
        // recorded calls.
        m_launchers.remove_all();
        m_launchers.clear_calls();
        for (const auto& [program, exit_code] : c.installed)
            install(program, {.exit_code = exit_code});

        const auto result = open_url(c.url, options());
        if (c.error) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), *c.error);
        } else {
            EXPECT_TRUE(result.ok()) << result.error();
        }
        // A call's argv leaves out the program name, so it is put in front to compare both in one
        // list, such as {"gio", "open", url}.
        std::vector<Args> ran;
        for (const auto& call : m_launchers.calls()) {
            Args line{call.program};
            line.insert(line.end(), call.argv.begin(), call.argv.end());
            ran.push_back(std::move(line));
        }
        EXPECT_EQ(ran, c.ran);
    }
}

TEST_F(LauncherTest, LauncherErrorCarriesTheRawWaitStatus) {
    struct Case {
        LauncherBehaviour behaviour;
        std::string status;
    };
    // An exit code sits in the second byte, so 1 gives 256 and 255 gives 65280. Death by a signal
    // puts the signal number in the low bits instead, so SIGKILL gives plain 9.
    const std::vector<Case> cases = {
        {{.exit_code = 1}, "ExitStatus(unix_wait_status(256))"},
        {{.exit_code = 255}, "ExitStatus(unix_wait_status(65280))"},
        {{.end_by_signal = SIGKILL}, "ExitStatus(unix_wait_status(9))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Only gnome-open is installed, so xdg-open and gio fail to start before it. Their start
        // errors must not replace its failure.
        install("gnome-open", c.behaviour);
        const auto result = open_url("tel:+123", options());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "Launcher \"gnome-open\" \"tel:+123\" failed with " + c.status);
    }
}

TEST_F(LauncherTest, StartErrorsWhenNothingRuns) {
    struct Case {
        std::string name;
        // A callable rather than a plain value, because the installation has to happen inside the
        // loop, after the previous case's programs are removed.
        std::function<void()> install;
        std::string error;
    };
    // With nothing run, the error of the last candidate, kde-open, is the answer. In the third
    // case xdg-open is denied with error 13, but kde-open is then not found, so error 2 is
    // reported.
    const std::vector<Case> cases = {
        {"none installed: kde-open's start error, the last tried", [] {},
         "No such file or directory (os error 2)"},
        // A later start error replaces an earlier one.
        {"only the last is present and not executable",
         [this] { m_launchers.add_not_executable("kde-open"); }, "Permission denied (os error 13)"},
        {"an earlier one is not executable", [this] { m_launchers.add_not_executable("xdg-open"); },
         "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_launchers.remove_all();
        c.install();
        const auto result = open_url("https://example.com/", options());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
    }
}

// The state letter of /proc/<pid>/stat ("R", "S", "Z", ...), or "" when there is no process.
std::string process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // The process may end at any moment, so a file that cannot be opened or read counts as no
    // process.
    if (!std::getline(in, line)) return "";
    // The program name stands in parentheses and may itself contain spaces or a closing one, so
    // the last ")" is the reliable mark. In "42 (a) b) S 1" it is at index 8, and the state letter
    // is two further on, at 10.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return "";
    return line.substr(close + 2, 1);
}

TEST_F(LauncherTest, LauncherStillRunningAfterTheWatchPeriodIsSuccessAndLeavesNoZombie) {
    install_lingering("xdg-open");
    // Installed so that a wrong fall-through would leave a record; the check below expects none.
    install("gio");

    const auto before = std::chrono::steady_clock::now();
    const auto result = open_url("https://example.com/foreground", options());
    const auto waited = std::chrono::steady_clock::now() - before;
    ASSERT_TRUE(result.ok()) << result.error();
    // It was watched for the whole period before being taken as started.
    EXPECT_GE(waited, 250ms);
    EXPECT_EQ(recorded_args("gio"), std::nullopt);

    // The launcher is still running when open_url() returns, so its record is waited for rather
    // than read once.
    const auto call = m_launchers.wait_for_call(
        [](const LauncherCall& c) { return c.program == "xdg-open"; }, 10s);
    ASSERT_TRUE(call);
    const pid_t pid = call->pid;
    m_lingering.push_back(pid);
    // Left running: neither killed nor waited for.
    const std::string state = process_state(pid);
    // "Z" would mean it had already exited and "X" that it was dead; an empty state means it is
    // gone.
    EXPECT_TRUE(!state.empty() && state != "Z" && state != "X") << "state " << state;

    // Once it exits, its status is collected: the process disappears instead of staying a
    // zombie child of ours.
    release();
    EXPECT_TRUE(vorda::test::wait_until([&] { return process_state(pid).empty(); }, 10s, 5ms))
        << "state " << process_state(pid);
    int status = 0;
    // -1 with ECHILD shows that the child was already collected elsewhere. A result of 0 would
    // mean it still runs, and its pid would mean that this very call had to reap it.
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(LauncherTest, LauncherRunsInItsOwnSessionWithNullStreamsAndOurEnvironment) {
    // Set before the launch, so that the child can inherit it.
    vorda::test::ScopedEnv mark{"VORDA_TEST_MARK", "kept as it is"};
    install("xdg-open");
    const auto result = open_url("https://example.com/", options());
    ASSERT_TRUE(result.ok()) << result.error();

    const auto call = last_call("xdg-open");
    ASSERT_TRUE(call);
    // A process whose session id equals its own pid is the leader of that session, which is what
    // setsid() produces.
    EXPECT_EQ(call->sid, call->pid) << "the launcher leads a new session";
    EXPECT_NE(call->sid, ::getsid(0));
    EXPECT_EQ(call->stdio, (Args{"/dev/null", "/dev/null", "/dev/null"}));
    EXPECT_EQ(call->getenv("VORDA_TEST_MARK"), "kept as it is");
}

TEST_F(LauncherTest, PollingFailureIsReportedAsAnOsError) {
    // With SIGCHLD ignored the kernel reaps children itself, so polling a launcher that has
    // exited fails with ECHILD.
    struct sigaction ignore = {}, saved = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &saved), 0);
    install("xdg-open");
    install("gio");
    // The old SIGCHLD handling is put back straight after this call and before any fatal
    // assertion. An early return would otherwise leave the signal ignored for the tests that
    // follow in this process.
    const auto result = open_url("https://example.com/", options());
    ::sigaction(SIGCHLD, &saved, nullptr);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "No child processes (os error 10)");
    // The failure ends the attempt at once.
    EXPECT_EQ(recorded_args("gio"), std::nullopt);
}

TEST_F(LauncherTest, NulInTheUrlIsRefusedBeforeAnythingStarts) {
    install("xdg-open");
    // The length is given because a view built from the literal alone would stop at the NUL. The
    // text before it has 18 characters, and the NUL and "b" make 20.
    const auto result = open_url(std::string_view("https://a.example/\0b", 20), options());
    ASSERT_FALSE(result.ok());
    // Program arguments end at the first NUL, so such a URL could only be passed on cut short.
    EXPECT_EQ(result.error(), "nul byte found in provided data");
    EXPECT_EQ(recorded_args("xdg-open"), std::nullopt);
}

TEST_F(LauncherTest, WithNamesTheOnlyProgramTried) {
    install("my-browser");
    install("xdg-open");
    auto opts = options();
    opts.with = "my-browser";
    ASSERT_TRUE(open_url("https://example.com/ x", opts).ok());
    EXPECT_EQ(recorded_args("my-browser"), Args{"https://example.com/ x"});
    EXPECT_EQ(recorded_args("xdg-open"), std::nullopt);

    // xdg-open is still installed here, so the error also shows that a named program that is
    // missing has no fallback.
    opts.with = "not-installed";
    const auto missing = open_url("https://example.com/", opts);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// --- The Windows Subsystem for Linux candidate -------------------------------------------

class WslLauncherTest : public LauncherTest {
protected:
    // Every test of this class therefore starts with the probe reporting WSL, and a test that
    // wants otherwise changes its own copy of the options.
    WslLauncherTest() { make_wsl(); }

    // A PowerShell stand-in (the recorder keeps the environment it was given).
    void install_powershell(int exit_code) { install("powershell.exe", {.exit_code = exit_code}); }

    // Whatever a test sets, WSLENV is put back afterwards.
    vorda::test::ScopedEnv m_wslenv{"WSLENV", current_wslenv()};
    // Static, because the initializer of m_wslenv calls it while the object is still being built.
    // An unset variable gives nullopt, which keeps it distinct from one set to an empty string.
    static std::optional<std::string> current_wslenv() {
        const char* value = ::getenv("WSLENV");
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
};

TEST_F(WslLauncherTest, PowerShellGetsTheUrlThroughTheEnvironmentOnly) {
    struct Case {
        std::optional<std::string> wslenv;
        std::string child_wslenv;
    };
    // WSLENV is the colon-separated list of variables that WSL shares with Windows programs, so
    // the target has to be named in it for PowerShell to see it. The name goes in front of the
    // existing entries. Unset and empty both give the name alone, with no stray colon.
    const std::vector<Case> cases = {
        {std::nullopt, "VORDA_OPEN_TARGET"},
        {"", "VORDA_OPEN_TARGET"},
        {"USERPROFILE/p:GOPATH/l", "VORDA_OPEN_TARGET:USERPROFILE/p:GOPATH/l"},
    };
    install_powershell(0);
    install("xdg-open");
    for (const auto& c : cases) {
        for (const auto& url : kAwkwardUrls) {
            SCOPED_TRACE((c.wslenv ? "WSLENV=" + *c.wslenv : "WSLENV unset") + " " + url);
            if (c.wslenv)
                ::setenv("WSLENV", c.wslenv->c_str(), 1);
            else
                ::unsetenv("WSLENV");
            m_launchers.clear_calls();

            ASSERT_TRUE(open_url(url, options()).ok());
            const auto args = recorded_args("powershell.exe");
            ASSERT_TRUE(args);
            // A fatal check, since the lines below index the arguments 0 to 3.
            ASSERT_EQ(args->size(), 4u);
            EXPECT_EQ((Args{(*args)[0], (*args)[1], (*args)[2]}),
                      (Args{"-NoProfile", "-NonInteractive", "-Command"}));
            // The script has to refer to the variable and not contain the URL, because text placed
            // in it would be parsed as PowerShell code. With 'Stop', an error in a command ends
            // the script instead of letting it go on, and -LiteralPath turns off wildcard
            // matching.
            const std::string& script = (*args)[3];
            EXPECT_EQ(script.find(url), std::string::npos) << "URL spliced into the script";
            EXPECT_NE(script.find("$env:VORDA_OPEN_TARGET"), std::string::npos);
            EXPECT_NE(script.find("$ErrorActionPreference = 'Stop'"), std::string::npos);
            EXPECT_NE(script.find("Test-Path -LiteralPath"), std::string::npos);
            EXPECT_NE(script.find("Invoke-Item -LiteralPath"), std::string::npos);
            EXPECT_NE(script.find("Start-Process -FilePath"), std::string::npos);

            const auto call = last_call("powershell.exe");
            ASSERT_TRUE(call);
            EXPECT_EQ(call->getenv("VORDA_OPEN_TARGET"), url);
            EXPECT_EQ(call->getenv("WSLENV"), c.child_wslenv);
            // PowerShell opened it: the Linux launchers are not tried.
            EXPECT_EQ(recorded_args("xdg-open"), std::nullopt);
        }
    }
    // Our own environment is untouched.
    EXPECT_EQ(::getenv("VORDA_OPEN_TARGET"), nullptr);
    // The loop leaves the last case's value in place. Had the addition been made in this process,
    // the value would begin with VORDA_OPEN_TARGET.
    EXPECT_STREQ(::getenv("WSLENV"), "USERPROFILE/p:GOPATH/l");
}

// Runs twice with PowerShell exiting with 1. First xdg-open succeeds, which makes the whole
// attempt a success. Then xdg-open fails as well, and the first failure is reported: status 256
// from PowerShell, not 768 from xdg-open's exit code 3. Unsetting WSLENV fixes the value shown in
// the message.
TEST_F(WslLauncherTest, PowerShellFailureFallsThroughAndNamesItsEnvironment) {
    ::unsetenv("WSLENV");
    install_powershell(1);
    install("xdg-open");
    ASSERT_TRUE(open_url("https://example.com/", options()).ok());
    EXPECT_EQ(recorded_args("xdg-open"), Args{"https://example.com/"});

    install("xdg-open", {.exit_code = 3});
    const auto result = open_url("https://example.com/", options());
    ASSERT_FALSE(result.ok());
    // The script is taken from the recorded call, as the argument after "-Command", so its wording
    // is not repeated here.
    const std::string script = recorded_args("powershell.exe")->at(3);
    EXPECT_EQ(result.error(),
              "Launcher VORDA_OPEN_TARGET=\"https://example.com/\" WSLENV=\"VORDA_OPEN_TARGET\" "
              "\"powershell.exe\" \"-NoProfile\" \"-NonInteractive\" \"-Command\" \"" +
                  script + "\" failed with ExitStatus(unix_wait_status(256))");
}

TEST_F(WslLauncherTest, PowerShellMissingOrNoWslLeavesTheLinuxLaunchers) {
    install("xdg-open");
    // The probe reports WSL but no powershell.exe is installed, so its start error has to fall
    // through to xdg-open.
    ASSERT_TRUE(open_url("https://example.com/", options()).ok());
    EXPECT_EQ(recorded_args("xdg-open"), Args{"https://example.com/"});

    // Not under WSL: PowerShell on PATH is never started.
    m_launchers.clear_calls();
    install_powershell(0);
    auto plain = options();
    // With no kernel release file to read, the probe is expected to find no WSL. Only this copy of
    // the options changes.
    plain.wsl_probe->osrelease = (m_dir / "no-such-file").string();
    ASSERT_TRUE(open_url("https://example.com/", plain).ok());
    EXPECT_EQ(recorded_args("powershell.exe"), std::nullopt);
    EXPECT_EQ(recorded_args("xdg-open"), Args{"https://example.com/"});
}

TEST(LaunchPlan, OrderAndCommandLines) {
    LaunchOptions options;
    // Paths that do not exist keep the PowerShell candidate out of the plan, even when the tests
    // run under WSL.
    options.wsl_probe =
        WslProbePaths{"/nonexistent/a", "/nonexistent/b", "/nonexistent/c", "/nonexistent/d"};
    std::vector<std::string> described;
    for (const auto& command : launch_plan("https://x.example/?a=\"b\"", options))
        described.push_back(command.describe());
    // The description puts quotes around each argument but does not escape those inside it, so
    // ?a="b" ends in two quotes.
    EXPECT_EQ(described, (std::vector<std::string>{
                             "\"xdg-open\" \"https://x.example/?a=\"b\"\"",
                             "\"gio\" \"open\" \"https://x.example/?a=\"b\"\"",
                             "\"gnome-open\" \"https://x.example/?a=\"b\"\"",
                             "\"kde-open6\" \"--\" \"https://x.example/?a=\"b\"\"",
                             "\"kde-open5\" \"--\" \"https://x.example/?a=\"b\"\"",
                             "\"kde-open\" \"--\" \"https://x.example/?a=\"b\"\"",
                         }));
    // False here and for PowerShell below agrees with the fall-through that the earlier tests
    // expect.
    for (const auto& candidate : desktop_launchers()) EXPECT_FALSE(candidate.stop_on_failure);

    // The second argument is the existing WSLENV value: "A:B" becomes "VORDA_OPEN_TARGET:A:B".
    const auto wsl = wsl_command("https://y.example/", std::string_view("A:B"));
    EXPECT_FALSE(wsl.stop_on_failure);
    EXPECT_EQ(wsl.env, (std::vector<std::pair<std::string, std::string>>{
                           {"VORDA_OPEN_TARGET", "https://y.example/"},
                           {"WSLENV", "VORDA_OPEN_TARGET:A:B"}}));
}

}  // namespace
}  // namespace vorda::opener
