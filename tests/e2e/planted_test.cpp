// What a file planted in the user's own folders before a start can do to it: a FIFO, a link to an
// endless device or a huge file where the app keeps its settings, its window's state or its
// remembered sandbox trial is taken for a damaged file, never waited on or read whole.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "desktop_session.h"

using namespace vorda;
using namespace vorda::e2e;
namespace fs = std::filesystem;

namespace {

std::string link_target(const fs::path& path) {
    std::error_code error;
    const auto target = fs::read_symlink(path, error);
    return error ? std::string() : target.string();
}

// The most memory the process has held (VmHWM of its status), in KiB; 0 when unreadable.
long peak_memory_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

enum class Plant { Fifo, LinkToDevZero, HugeFile };

const char* plant_name(Plant plant) {
    switch (plant) {
        case Plant::Fifo: return "a FIFO";
        case Plant::LinkToDevZero: return "a link to /dev/zero";
        case Plant::HugeFile: return "a 1 GiB file";
    }
    return "";
}

void plant_at(const fs::path& path, Plant plant) {
    fs::create_directories(path.parent_path());
    fs::remove_all(path);
    switch (plant) {
        case Plant::Fifo: ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path; break;
        case Plant::LinkToDevZero: fs::create_symlink("/dev/zero", path); break;
        case Plant::HugeFile:
            // Sparse, but read as a whole it costs its size in memory.
            std::ofstream(path, std::ios::binary) << "[Window]\n";
            fs::resize_file(path, 1ull << 30);
            break;
    }
}

}  // namespace

TEST(Planted, AFifoALinkToAnEndlessDeviceOrAHugeFileAtTheAppsFilesLeavesTheStartAlone) {
    if (!test::run({.argv = {"/usr/bin/bwrap", "--unshare-uts", "--unshare-pid", "--unshare-net", "--unshare-ipc",
                             "--die-with-parent", "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev", "true"}})
             .ok())
        GTEST_SKIP() << "bubblewrap cannot make its namespaces on this machine";
    DesktopSession session;
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript +
                             "<script>report({loaded: performance.timeOrigin});</script></head><body>plain</body></html>");
    test::TempDir runtime("vorda-e2e-runtime");
    fs::permissions(runtime.path(), fs::perms::owner_all);
    fs::create_directories(runtime / VORDA_E2E_APP_ID);
    fs::permissions(runtime / VORDA_E2E_APP_ID, fs::perms::owner_all);
    const std::map<std::string, std::optional<std::string>> env = {{"XDG_RUNTIME_DIR", runtime.path().string()}};
    const std::vector<fs::path> places = {
        session.home() / ".local" / "state" / VORDA_E2E_APP_ID / "window.ini",
        session.home() / "config" / VORDA_E2E_APP_ID / "preferences.ini",
        runtime / VORDA_E2E_APP_ID / "sandbox-trial",
    };
    const std::string own_namespace = link_target("/proc/self/ns/mnt");
    ASSERT_FALSE(own_namespace.empty());
    size_t loads = 0;
    for (const Plant plant : {Plant::Fifo, Plant::LinkToDevZero, Plant::HugeFile}) {
        SCOPED_TRACE(plant_name(plant));
        for (const auto& place : places) plant_at(place, plant);
        auto app = session.start_app({}, env);
        // The window and its page within the usual start.
        ASSERT_TRUE(session.main_window(*app, 20s)) << app->stderr_text();
        ++loads;
        ASSERT_TRUE(session.site().wait_for_reports([](const nlohmann::json& r) { return r.contains("loaded"); },
                                                    loads, 20s))
            << app->stderr_text();
        // Nothing was read whole: the app's memory stays what a start costs (well under a
        // quarter of the planted gibibyte).
        const long peak = peak_memory_kib(app->pid());
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, 256 * 1024) << "peak memory " << peak << " KiB";
        // The sandbox is on: no notice, and the page's process is in a mount namespace of its own.
        EXPECT_EQ(app->stderr_text().find("sandbox is off"), std::string::npos) << app->stderr_text();
        std::vector<pid_t> pids;
        ASSERT_TRUE(test::wait_until([&] { return !(pids = web_processes_of(app->pid())).empty(); }, 10s));
        for (const pid_t pid : pids)
            EXPECT_NE(link_target("/proc/" + std::to_string(pid) + "/ns/mnt"), own_namespace) << "web process " << pid;
        // The main thread is not stuck in a file: SIGTERM ends the app, with 0.
        app->signal(SIGTERM);
        const auto status = app->wait_for_exit(5s);
        ASSERT_TRUE(status) << "SIGTERM did not end the app";
        EXPECT_TRUE(status->exited_with(0)) << status->describe() << app->stderr_text();
    }
}
