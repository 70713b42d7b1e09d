// Prints how long the app takes from exec to the page's load event, and the memory (summed PSS)
// of its processes a few seconds after load, each against the bare WebKitGTK program showing the
// same page in the same run. Medians of several alternating runs.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>

#include "desktop_session.h"

using namespace vorda;
using namespace vorda::e2e;
namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 7;

// The process and every descendant of it.
std::set<pid_t> process_tree(pid_t root) {
    std::set<pid_t> tree{root};
    bool grew = true;
    while (grew) {
        grew = false;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            char state;
            pid_t parent = 0;
            if (std::sscanf(line.c_str() + close + 2, "%c %d", &state, &parent) != 2) continue;
            const pid_t pid = std::stoi(name);
            if (tree.count(parent) && !tree.count(pid)) {
                tree.insert(pid);
                grew = true;
            }
        }
    }
    return tree;
}

long pss_kib(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (rollup >> key) {
        if (key == "Pss:") {
            rollup >> value;
            return value;
        }
        rollup.ignore(4096, '\n');
    }
    return 0;
}

struct Sample {
    double load_ms = 0;
    double pss_mib = 0;
};

Sample measure(DesktopSession& session, const std::vector<std::string>& argv) {
    const size_t before = session.site().reports().size();
    test::ChildOptions options;
    options.argv = argv;
    options.env = session.app_env();
    const int64_t start_ms = g_get_real_time() / 1000;
    test::Child child(options);
    std::optional<test::SiteRequest> loaded;
    test::wait_until(
        [&] {
            const auto requests = session.site().requests();
            size_t reports = 0;
            for (const auto& r : requests) {
                if (!r.report.is_object()) continue;
                if (++reports > before && r.report.contains("loaded")) {
                    loaded = r;
                    return true;
                }
            }
            return false;
        },
        60s, 5ms);
    Sample sample;
    if (!loaded) return sample;
    sample.load_ms = static_cast<double>(loaded->time_ms - start_ms);
    std::this_thread::sleep_for(3s);
    long total = 0;
    for (const pid_t pid : process_tree(child.pid())) total += pss_kib(pid);
    sample.pss_mib = total / 1024.0;
    child.terminate(5s);
    return sample;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main() {
    DesktopSession session;
    session.page("/app", "<!doctype html><html><head><title>start</title></head><body><h1>Start</h1><script>"
                         "addEventListener('load', () => fetch('/__report', {method: 'POST', body: "
                         "JSON.stringify({loaded: true})}));</script></body></html>");
    test::TempDir bare_data("vorda-bench-bare");
    const std::vector<std::string> app = {VORDA_E2E_APP};
    const std::vector<std::string> bare = {VORDA_BARE_WEBVIEW, session.site().url("/app"), bare_data.path().string(),
                                           test::test_certificate_file().string(), "localhost"};
    // One warm-up of each, so that both find the page, fonts and libraries in the file cache.
    measure(session, app);
    measure(session, bare);
    std::vector<double> app_load, bare_load, app_pss, bare_pss;
    for (int i = 0; i < kRuns; ++i) {
        const Sample a = measure(session, app);
        const Sample b = measure(session, bare);
        app_load.push_back(a.load_ms);
        app_pss.push_back(a.pss_mib);
        bare_load.push_back(b.load_ms);
        bare_pss.push_back(b.pss_mib);
        std::printf("run %d: app %.0f ms %.1f MiB | bare %.0f ms %.1f MiB\n", i + 1, a.load_ms, a.pss_mib, b.load_ms,
                    b.pss_mib);
    }
    const double load_ratio = median(app_load) / median(bare_load);
    const double pss_delta = median(app_pss) - median(bare_pss);
    std::printf("\nexec to load event, median of %d: app %.0f ms, bare WebKitGTK %.0f ms, ratio %.2fx (goal <= 1.10x)\n",
                kRuns, median(app_load), median(bare_load), load_ratio);
    std::printf("summed PSS 3 s after load, median: app %.1f MiB, bare %.1f MiB, ratio %.2fx, app - bare = %+.1f MiB "
                "(goal <= +20 MiB)\n",
                median(app_pss), median(bare_pss), median(app_pss) / median(bare_pss), pss_delta);
    return 0;
}
