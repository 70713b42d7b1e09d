/*
 * Checks how detect_wsl decides from four files whether it runs on a Microsoft kernel outside a
 * container. A table describes the contents or absence of the files, the fixture lays them out in
 * a temporary folder, and the probe is pointed at those paths, so the machine running the test has
 * no say in the answer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "vorda/opener/wsl.h"
#include "vorda/test/temp_dir.h"

namespace vorda::opener {
namespace {

namespace fs = std::filesystem;

struct ProbeCase {
    std::string name;
    std::optional<std::string> osrelease;  // nullopt: the file does not exist
    std::optional<std::string> version;
    bool dockerenv;
    std::optional<std::string> cgroup;
    bool expected;
};

class WslProbeTest : public ::testing::Test {
protected:
    WslProbePaths write(const ProbeCase& c) {
        // The old file goes first because one folder serves all rows: a file left from the row
        // before would otherwise stand in for one meant to be missing. The path is returned either
        // way, so the probe itself meets the absent file.
        const auto place = [&](const std::string& file, const std::optional<std::string>& text) {
            fs::remove(m_dir / file);
            if (text) m_dir.write(file, *text);
            return (m_dir / file).string();
        };
        WslProbePaths paths;
        paths.osrelease = place("osrelease", c.osrelease);
        paths.version = place("version", c.version);
        // Written empty, so its presence alone has to count.
        paths.dockerenv =
            place("dockerenv", c.dockerenv ? std::optional<std::string>("") : std::nullopt);
        paths.cgroup = place("cgroup", c.cgroup);
        return paths;
    }

    vorda::test::TempDir m_dir{"vorda-wsl"};
};

TEST_F(WslProbeTest, MicrosoftKernelOutsideContainers) {
    const std::string plain_release = "6.1.0-18-amd64\n";
    const std::string plain_version = "Linux version 6.1.0-18-amd64 (debian-kernel@lists) #1 SMP\n";
    const std::string host_cgroup = "0::/user.slice/user-1000.slice/session-3.scope\n";
    // The two docker rows keep the WSL2 release that gives true in the first row, so the container
    // sign alone turns the answer to false. A missing osrelease or cgroup is no failure: the
    // version text can still decide.
    const std::vector<ProbeCase> cases = {
        {"WSL2 release", "5.15.153.1-microsoft-standard-WSL2\n", plain_version, false, host_cgroup,
         true},
        {"WSL1 release, capitalised", "4.4.0-19041-Microsoft\n", plain_version, false, host_cgroup,
         true},
        {"upper case in version only", plain_release,
         "Linux version 4.4.0 (MICROSOFT@Microsoft.com) #1\n", false, host_cgroup, true},
        {"only version readable", std::nullopt, "Linux version 5.10 (Microsoft) #1", false,
         std::nullopt, true},
        {"plain Linux", plain_release, plain_version, false, host_cgroup, false},
        {"docker marker file", "5.15.153.1-microsoft-standard-WSL2\n", plain_version, true,
         host_cgroup, false},
        {"docker in the cgroup list", "5.15.153.1-microsoft-standard-WSL2\n", plain_version, false,
         "12:pids:/docker/0123abcd\n0::/docker/0123abcd\n", false},
        {"nothing readable", std::nullopt, std::nullopt, false, std::nullopt, false},
        {"a near miss", "5.15-micro-soft\n", "mikrosoft", false, host_cgroup, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detect_wsl(write(c)), c.expected);
    }
}

}  // namespace
}  // namespace vorda::opener
