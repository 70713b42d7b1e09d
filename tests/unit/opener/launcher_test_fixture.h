// The opener tests' fixture: recording launchers that are the whole PATH, and the files the WSL
// probe reads.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <signal.h>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "vorda/opener/launcher.h"
#include "vorda/test/recording_launchers.h"
#include "vorda/test/scoped_env.h"
#include "vorda/test/temp_dir.h"
#include "vorda/test/wait.h"

namespace vorda::opener {

using Args = std::vector<std::string>;
using vorda::test::LauncherBehaviour;
using vorda::test::LauncherCall;

// Recording launchers in a private folder that is the whole PATH for the duration of a test, so
// that no real launcher on the machine can answer, and the files the WSL probe reads (a plain
// Linux kernel unless make_wsl() is called).
class LauncherTest : public ::testing::Test {
protected:
    LauncherTest() {
        m_dir.write("probe/osrelease", "6.1.0-18-amd64\n");
        m_dir.write("probe/version", "Linux version 6.1.0-18-amd64 (gcc-12) #1 SMP Debian\n");
        m_dir.write("probe/cgroup", "0::/user.slice/user-1000.slice/session-2.scope\n");
    }

    void TearDown() override {
        // Let launchers that were told to keep running finish, whatever the test's outcome.
        m_dir.write("release", "");
        for (const pid_t pid : m_lingering)
            vorda::test::wait_until([pid] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(5));
    }

    void install(const std::string& name, LauncherBehaviour behaviour = {}) {
        m_launchers.add(name, behaviour);
    }
    // Stays running after recording its call until the test ends or calls release().
    void install_lingering(const std::string& name) {
        m_launchers.add(name, {.run_until_exists = m_dir / "release"});
    }
    void release() { m_dir.write("release", ""); }

    // The last call of `name`, or nullopt when it never ran.
    std::optional<LauncherCall> last_call(const std::string& name) const {
        auto calls = m_launchers.calls_of(name);
        if (calls.empty()) return std::nullopt;
        return calls.back();
    }
    // The arguments `name` was last started with, or nullopt when it never ran.
    std::optional<Args> recorded_args(const std::string& name) const {
        auto call = last_call(name);
        if (!call) return std::nullopt;
        return call->argv;
    }

    LaunchOptions options() const {
        LaunchOptions options;
        WslProbePaths paths;
        paths.osrelease = (m_dir / "probe/osrelease").string();
        paths.version = (m_dir / "probe/version").string();
        paths.dockerenv = (m_dir / "probe/dockerenv").string();
        paths.cgroup = (m_dir / "probe/cgroup").string();
        options.wsl_probe = paths;
        return options;
    }
    void make_wsl() { m_dir.write("probe/osrelease", "5.15.153.1-microsoft-standard-WSL2\n"); }

    vorda::test::TempDir m_dir{"vorda-opener"};
    vorda::test::RecordingLaunchers m_launchers;
    vorda::test::ScopedEnv m_path{"PATH", m_launchers.bin_dir().string()};
    std::vector<pid_t> m_lingering;  // launchers told to stay up; released in TearDown
};

}  // namespace vorda::opener
