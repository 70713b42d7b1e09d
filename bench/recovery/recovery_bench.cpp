// Prints how long the window takes to show its page again:
// - from the death of the page's process (SIGKILL) to the page's load event, against a reload
//   (F5) of the same page in the same run, alternating, medians;
// - from the site becoming reachable again to the failed page's load event, against the retry
//   delay in force when the site came back.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "desktop_session.h"
#include "measure.h"

using namespace vorda;
using namespace vorda::e2e;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using bench::median;

constexpr int kRuns = 5;

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The page's load event time (epoch ms) of load number `n`.
std::optional<double> load_time(DesktopSession& session, int n) {
    const auto r = session.site().wait_for_report([&](const json& j) { return j.value("loaded", 0) == n; }, 30s);
    if (!r) return std::nullopt;
    return (*r)["at"].get<double>();
}

// The second end-to-end build: unlike the first, it keeps the product's recovery timings.
const std::string kProductTimingsApp = VORDA_E2E_OTHER_APP;

// The retry delays of the window: 1 s doubling to 30 s. The delay in force `outage` after the
// first failure, when each try fails at once.
double delay_in_force_ms(double outage_ms) {
    double elapsed = 0, delay = 1000;
    while (elapsed + delay <= outage_ms) {
        elapsed += delay;
        delay = std::min(delay * 2, 30000.0);
    }
    return delay;
}

}  // namespace

int main() {
    const std::string page = std::string("<!doctype html><html><head>") + kReportScript + R"html(
<script>
  const loads = Number(localStorage.getItem('loads') || 0) + 1;
  localStorage.setItem('loads', String(loads));
  window.addEventListener('load', () => report({loaded: loads, at: Date.now(), path: location.pathname}));
</script></head><body style="margin:0">
<a href="/deep/page?q=1" style="display:block;width:300px;height:120px">deep</a>
<p>)html" + std::string(12000, 'x') + "</p></body></html>";

    // ---- The page's process dies, against a reload -----------------------------------------
    std::vector<double> crash, reload;
    {
        DesktopSession session;
        session.page("/app", page);
        auto app = session.start_app({}, {}, kProductTimingsApp);
        int loads = 1;
        if (!load_time(session, loads)) {
            std::fprintf(stderr, "the app did not load its page\n%s", app->stderr_text().c_str());
            return 1;
        }
        const auto window = session.main_window(*app);
        if (!window) {
            std::fprintf(stderr, "no main window\n");
            return 1;
        }
        std::set<pid_t> killed;
        for (int run = 0; run < kRuns; ++run) {
            // A reload first; then the page's process killed (at most 3 within a minute are
            // reloaded, so the kills are spaced out by the reloads and a pause).
            const double pressed = now_ms();
            test::xdotool(session.display(), {"windowactivate", "--sync", test::window_id_hex(*window), "key",
                                              "--clearmodifiers", "F5"});
            const auto reloaded = load_time(session, ++loads);
            if (!reloaded) {
                std::fprintf(stderr, "the page did not reload in run %d\n", run);
                return 1;
            }
            reload.push_back(*reloaded - pressed);

            std::vector<pid_t> fresh;
            test::wait_until([&] {
                fresh.clear();
                for (const pid_t pid : web_processes_of(app->pid()))
                    if (!killed.count(pid)) fresh.push_back(pid);
                return !fresh.empty();
            }, 10s);
            const double killed_at = now_ms();
            for (const pid_t pid : fresh) {
                ::kill(pid, SIGKILL);
                killed.insert(pid);
            }
            const auto back = load_time(session, ++loads);
            if (!back) {
                std::fprintf(stderr, "the page did not come back after run %d\n", run);
                return 1;
            }
            crash.push_back(*back - killed_at);
            std::printf("run %d: reload %.0f ms, back after its process died %.0f ms\n", run, reload.back(), crash.back());
            // Three recoveries are allowed within any minute.
            if (run % 3 == 2) std::this_thread::sleep_for(61s);
        }
        session.close_app(*app, *window);
    }
    std::printf("\nprocess death to load event, median of %d: %.0f ms; reload: %.0f ms; ratio %.2fx (goal <= 1.5x)\n",
                kRuns, median(crash), median(reload), median(crash) / median(reload));

    // ---- The site comes back, against the retry delay in force -------------------------------
    std::vector<double> ratios;
    for (const double outage : {2500.0, 5000.0, 9000.0}) {
        DesktopSession session;
        session.page("/app", page);
        session.page("/deep/page", page);
        auto app = session.start_app({}, {}, kProductTimingsApp);
        const auto window = load_time(session, 1) ? session.main_window(*app) : std::nullopt;
        if (!window) {
            std::fprintf(stderr, "the app did not show its page\n");
            return 1;
        }
        session.stop_site();
        const double failed_at = now_ms();
        session.click_at(*window, 150, 60);
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(outage)));
        session.start_site();
        const double up = now_ms();
        const auto back = session.site().wait_for_report([](const json& r) { return r.contains("loaded"); }, 60s);
        if (!back) {
            std::fprintf(stderr, "the failed page did not load after the site came back\n");
            return 1;
        }
        const double waited = (*back)["at"].get<double>() - up;
        const double in_force = delay_in_force_ms(up - failed_at);
        ratios.push_back(waited / in_force);
        std::printf("site down %.1f s: loaded %.0f ms after it came back; retry delay in force %.0f ms; ratio %.2f\n",
                    (up - failed_at) / 1000, waited, in_force, waited / in_force);
        session.close_app(*app, *window);
    }
    std::printf("\nsite back to page loaded, against the retry delay in force: median ratio %.2f (at most 1.0 plus the load)\n",
                median(ratios));
    return 0;
}
