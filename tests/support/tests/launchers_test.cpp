// Child processes and recording launchers.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vorda/test/child.h"
#include "vorda/test/recording_launchers.h"
#include "vorda/test/temp_dir.h"
#include "vorda/test/wait.h"

namespace vorda::test {
namespace {

using namespace std::chrono_literals;

// Runs one short command to its end, then checks a long one by ending it, so both a normal exit
// and a death by signal are read back from the status.
TEST(Child, ReportsExitCodesSignalsAndOutput) {
    // The shell's `${HOME-unset}` gives its default only when the variable is absent, not when it
    // is empty, so "unset" in the output shows that a nullopt entry removes HOME.
    RunResult result = run(ChildOptions{
        .argv = {"sh", "-c", "echo \"out:$VORDA_X:${HOME-unset}:$(pwd)\"; echo err >&2; exit 7"},
        .env = {{"VORDA_X", "set"}, {"HOME", std::nullopt}},
        .cwd = "/tmp",
    });
    ASSERT_TRUE(result.status);
    EXPECT_TRUE(result.status->exited_with(7)) << result.status->describe();
    EXPECT_EQ(result.out, "out:set:unset:/tmp\n");
    EXPECT_EQ(result.err, "err\n");

    // A sleeper that ends only when told to: that SIGTERM ended it shows it was still running.
    Child sleeper(ChildOptions{.argv = {"sleep", "60"}});
    EXPECT_TRUE(sleeper.running());
    EXPECT_TRUE(sleeper.terminate().killed_by(SIGTERM));

    // A program that cannot be found must surface as an exception from the constructor, not as an
    // exit status to be read later.
    EXPECT_THROW(Child(ChildOptions{.argv = {"vorda-no-such-program"}}), std::runtime_error);
}

TEST(Child, DestructionEndsTheWholeProcessGroup) {
    // Declared outside the inner scope so the pid can still be probed after the Child is gone.
    pid_t grandchild = 0;
    {
        // `$!` is the pid of the background sleep, and `wait` keeps the shell alive, so both
        // processes exist when the scope ends.
        Child child(ChildOptions{.argv = {"sh", "-c", "sleep 60 & echo $!; wait"}});
        auto line = child.wait_for_stdout_line([](const std::string& l) { return !l.empty(); }, 5s);
        ASSERT_TRUE(line);
        grandchild = std::stoi(*line);
    }
    // Signal 0 delivers nothing and only asks whether the pid exists. A killed process keeps its
    // pid until it is reaped, hence the polling.
    EXPECT_TRUE(wait_until([&] { return kill(grandchild, 0) != 0; }, 5s));
}

// Running, and not a zombie waiting for its parent.
bool process_runs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t name_end = text.rfind(')');
    return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] != 'Z';
}

// A signal that ends a program before its destructors run (a timeout's SIGTERM, Ctrl+C, a closed
// terminal, the abort of an uncaught exception) still ends the children it holds, though they are
// in process groups of their own. (Crash signals take the same path where no sanitizer has taken
// them, which it does in its builds: they are left out here.)
TEST(Child, ASignalThatEndsTheHolderEndsItsChildrenToo) {
    TempDir temp("vorda-holder");
    struct Case {
        const char* how;
        int sig;  // sent to the holder; 0: the holder throws
        int ends_by;
    };
    for (const Case& c : {Case{"SIGTERM", SIGTERM, SIGTERM}, Case{"SIGINT", SIGINT, SIGINT},
                          Case{"SIGHUP", SIGHUP, SIGHUP}, Case{"an uncaught exception", 0, SIGABRT}}) {
        SCOPED_TRACE(c.how);
        // The holder's own capture folders stay in this test's folder: it cannot remove them.
        std::vector<std::string> argv = {VORDA_CHILD_HOLDER_EXE};
        if (!c.sig) argv.push_back("throw");
        Child holder(ChildOptions{.argv = argv, .env = {{"TMPDIR", temp.path().string()}}});
        const auto line = holder.wait_for_stdout_line([](const std::string& l) { return !l.empty(); }, 10s);
        ASSERT_TRUE(line) << holder.stderr_text();
        const pid_t sleeper = std::stoi(*line);

        if (c.sig) {
            ASSERT_TRUE(process_runs(sleeper));
            holder.signal(c.sig);
        }
        const auto status = holder.wait_for_exit(10s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->killed_by(c.ends_by)) << status->describe();
        EXPECT_TRUE(wait_until([&] { return !process_runs(sleeper); }, 10s));
        ::kill(sleeper, SIGKILL);  // left behind when the case fails
    }
}

TEST(RecordingLaunchers, RecordArgumentsExactlyAndExitAsConfigured) {
    RecordingLaunchers launchers;
    launchers.add("xdg-open", {.exit_code = 3});
    launchers.add("gio");
    // The last string with a control byte is written as two literals because "\x01control" would
    // take the "c" as a third hex digit.
    const std::vector<std::string> awkward = {
        "https://example.test/a?b=\"c\"&d='e'",
        "back\\slash\\\\double",
        "\xc3\xbc\xc3\xb1\xc3\xaf \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
        "$HOME `id` $(id) ;|&*?",
        "line\nbreak\ttab\x01"
        "control",
        "",
        "  spaces  ",
        "-n",
        "--flag=1",
    };
    // The program name goes first here, but the recorded argv is compared with the awkward
    // arguments alone: the record leaves argv[0] out.
    std::vector<std::string> argv = {"xdg-open"};
    argv.insert(argv.end(), awkward.begin(), awkward.end());
    // Found through PATH, as the app finds it.
    RunResult opened =
        run(ChildOptions{.argv = argv, .env = {{"PATH", launchers.path_with_bin_first()}}});
    ASSERT_TRUE(opened.status);
    EXPECT_TRUE(opened.status->exited_with(3)) << opened.status->describe() << opened.err;

    RunResult gio =
        run(ChildOptions{.argv = {(launchers.bin_dir() / "gio").string(), "open", "x"}});
    ASSERT_TRUE(gio.status);
    EXPECT_TRUE(gio.status->exited_with(0));

    // Both runs have ended, so the records can be read without waiting. They are expected in the
    // order of the runs.
    auto calls = launchers.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].program, "xdg-open");
    EXPECT_EQ(calls[0].argv, awkward);
    EXPECT_GT(calls[0].pid, 0);
    EXPECT_EQ(calls[1].program, "gio");
    EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"open", "x"}));
}

TEST(RecordingLaunchers, KeepsRunningWhenAsked) {
    RecordingLaunchers launchers;
    // The 60 seconds far exceed the 5 second wait below, so the process should still be there for
    // the checks.
    launchers.add("kde-open", {.exit_code = 0, .run_for = 60s});
    Child child(ChildOptions{.argv = {(launchers.bin_dir() / "kde-open").string(), "u"}});
    auto call =
        launchers.wait_for_call([](const LauncherCall& c) { return c.program == "kde-open"; }, 5s);
    ASSERT_TRUE(call);
    // The recorded pid is the process that was started (the script execs the recorder).
    EXPECT_EQ(call->pid, child.pid());
    // Ended by the test's SIGTERM, not by itself.
    EXPECT_TRUE(child.running());
    EXPECT_TRUE(child.terminate().killed_by(SIGTERM));
}

TEST(RecordingLaunchers, RecordWhereTheyRanAndEndAsConfigured) {
    RecordingLaunchers launchers;
    TempDir dir;
    // The file does not exist yet; writing "go" further down is what lets this launcher end.
    launchers.add("xdg-open", {.run_until_exists = dir / "go"});
    launchers.add("gio", {.end_by_signal = SIGTERM});
    launchers.add_not_executable("gnome-open");

    Child waiting(ChildOptions{.argv = {(launchers.bin_dir() / "xdg-open").string(), "u"},
                               .env = {{"VORDA_MARK", "a b"}, {"HOME", std::nullopt}}});
    auto call =
        launchers.wait_for_call([](const LauncherCall& c) { return c.program == "xdg-open"; }, 5s);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->getenv("VORDA_MARK"), "a b");
    EXPECT_EQ(call->getenv("HOME"), std::nullopt);
    // The child must stay in the test's own session; starting it must not open a new one.
    EXPECT_EQ(call->sid, getsid(0));
    // Listed by descriptor: 0 reads from /dev/null, 1 and 2 go to the child's own output files.
    EXPECT_EQ(call->stdio, (std::vector<std::string>{"/dev/null", waiting.stdout_path().string(),
                                                     waiting.stderr_path().string()}));
    // It waits for the file and then exits with its code.
    EXPECT_TRUE(waiting.running());
    dir.write("go", "");
    auto status = waiting.wait_for_exit(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe();

    auto killed = run(ChildOptions{.argv = {(launchers.bin_dir() / "gio").string()}}, 5s);
    ASSERT_TRUE(killed.status);
    EXPECT_TRUE(killed.status->killed_by(SIGTERM)) << killed.status->describe();
    EXPECT_EQ(launchers.calls_of("gio").size(), 1u);

    // `$0` is the first argument after the script. A shell that finds the file but may not execute
    // it exits with 126; a missing file would give 127.
    auto refused = run(ChildOptions{.argv = {"sh", "-c", "exec \"$0\"",
                                             (launchers.bin_dir() / "gnome-open").string()}},
                       5s);
    ASSERT_TRUE(refused.status);
    EXPECT_TRUE(refused.status->exited_with(126)) << refused.status->describe();
    EXPECT_TRUE(launchers.calls_of("gnome-open").empty());

    launchers.clear_calls();
    EXPECT_TRUE(launchers.calls().empty());
    launchers.remove("gio");
    EXPECT_FALSE(std::filesystem::exists(launchers.bin_dir() / "gio"));
    // Two launchers are still there, xdg-open and the non-executable gnome-open, and both must go
    // for the directory to be empty.
    launchers.remove_all();
    EXPECT_TRUE(std::filesystem::is_empty(launchers.bin_dir()));
}

}  // namespace
}  // namespace vorda::test
