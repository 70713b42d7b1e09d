#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vorda/opener/launcher.h"

namespace vorda::opener::testing {

// A private temporary folder holding fake launcher programs. PATH is that folder alone for
// the duration of a test, so no real launcher on the machine can answer. The fake programs
// are /bin/sh scripts that record what they received into the folder.
class LauncherFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Installs `name` on PATH: it records its arguments (NUL-separated), runs `body`, and exits
    // with `exit_code`.
    void install(const std::string& name, int exit_code, const std::string& body = {});
    // A file on PATH that is not executable.
    void install_not_executable(const std::string& name);

    // The arguments `name` was started with, or nullopt when it never ran.
    std::optional<std::vector<std::string>> recorded_args(const std::string& name) const;
    // A file the fake program wrote as "$rec.<suffix>", or nullopt.
    std::optional<std::string> recorded(const std::string& name, const std::string& suffix) const;

    // Launch options whose WSL probe reads the fixture's files (a plain Linux kernel unless
    // make_wsl() was called).
    LaunchOptions options() const;
    void make_wsl();

    // Waits up to `limit` for `condition`, checking every few milliseconds.
    static bool wait_for(const std::function<bool()>& condition,
                         std::chrono::milliseconds limit = std::chrono::seconds(10));

    std::filesystem::path m_root;
    std::filesystem::path m_bin;
    std::filesystem::path m_records;
    std::filesystem::path m_probe;
    std::optional<std::string> m_saved_path;
    std::vector<pid_t> m_lingering;  // children told to stay up; released in TearDown
};

}  // namespace vorda::opener::testing
