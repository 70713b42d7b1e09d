// Prints what the app's processes use while its window is hidden behind the panel icon against
// the same app with the window shown, in the same run: CPU (percent of one core, over a quiet
// stretch), memory (summed PSS), and how often the page's timer and its animation frames ran.
// Each run starts the app on a session with a panel, keeps it running when closed, and measures
// shown, hidden and shown again (the two shown phases averaged); medians over the runs.
//
// vorda_background_bench [runs]   (3 by default)
#include <unistd.h>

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
namespace fs = std::filesystem;

namespace {

using bench::median;
using bench::process_tree;
using bench::cpu_ticks;
using bench::tree_pss_mib;

// Each phase waits this long before its first reading, so the work of starting, hiding or showing
// the window has time to die down and the page, which reports once a second, can report from the
// new state.
constexpr auto kSettle = 4s;
// Both the CPU clock ticks and the page's reports are coarse, so the stretch has to span many of
// them; the page's timer alone gives about ten reports here while it runs unthrottled.
constexpr auto kMeasure = 10s;

// A page that keeps busy the way a chat or mail site does while nobody looks: a spinner, an
// animation-frame loop and a quarter-second timer; it reports its counters every second.
const std::string kPage = std::string("<!doctype html><html><head><title>Inbox</title>") + kReportScript + R"(
<style>@keyframes spin { to { transform: rotate(360deg); } }
.spin { width: 40px; height: 40px; border: 4px solid #888; border-top-color: transparent; border-radius: 50%;
        animation: spin 1s linear infinite; }</style>
<script>
  let frames = 0, ticks = 0;
  const frame = () => { frames++; requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
  setInterval(() => ticks++, 250);
  setInterval(() => report({frames, ticks, at: performance.now(), visibility: document.visibilityState}), 1000);
</script></head><body><div class="spin"></div><p>Inbox</p></body></html>)";

// The total is cumulative over each process's life, so only the difference between two calls is
// meaningful.
long tree_cpu(pid_t root) {
    long total = 0;
    for (const pid_t pid : process_tree(root)) total += cpu_ticks(pid);
    return total;
}

// The page rates stay zero when no usable pair of reports exists. The order of the fields matters,
// as main fills a Phase by position.
struct Phase {
    double cpu_percent = 0;
    double pss_mib = 0;
    double frames_per_s = 0;
    double ticks_per_s = 0;
};

// The page's last report so far.
std::optional<nlohmann::json> last_counters(DesktopSession& session) {
    std::optional<nlohmann::json> last;
    for (const auto& r : session.site().reports())
        if (r.is_object() && r.contains("frames")) last = r;
    return last;
}

// Blocks for kSettle plus kMeasure, about 14 seconds, and describes whatever state the window is
// in, so the caller must have finished hiding or showing it first.
Phase measure(DesktopSession& session, pid_t app) {
    std::this_thread::sleep_for(kSettle);
    const auto page_before = last_counters(session);
    const long cpu_before = tree_cpu(app);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kMeasure);
    const long cpu_after = tree_cpu(app);
    // The elapsed time is measured rather than taken from kMeasure, because the sleep may overrun
    // and walking /proc takes time too.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto page_after = last_counters(session);
    Phase phase;
    // With 100 clock ticks per second, 250 ticks over 10 seconds are 2.5 CPU seconds, or 25
    // percent. Several busy processes together can exceed 100.
    phase.cpu_percent = 100.0 * static_cast<double>(cpu_after - cpu_before) / static_cast<double>(sysconf(_SC_CLK_TCK)) /
                        seconds;
    phase.pss_mib = tree_pss_mib(app);
    if (page_before && page_after) {
        // The rates use the page's own clock, in milliseconds, because reports don't line up with
        // the readings here. Frames going from 240 to 840 while "at" goes from 4000 to 14000 give
        // 60 per second.
        const double page_seconds = ((*page_after)["at"].get<double>() - (*page_before)["at"].get<double>()) / 1000.0;
        // If no new report came in during the stretch, both ends are the same report and the
        // difference is zero.
        if (page_seconds > 0) {
            phase.frames_per_s = ((*page_after)["frames"].get<double>() - (*page_before)["frames"].get<double>()) / page_seconds;
            phase.ticks_per_s = ((*page_after)["ticks"].get<double>() - (*page_before)["ticks"].get<double>()) / page_seconds;
        }
    }
    return phase;
}

bool shown(DesktopSession& session, pid_t pid) {
    return !test::search_windows(session.display(), {.pid = pid}).empty();
}

}  // namespace

int main(int argc, char** argv) {
    // Text that isn't a number parses as 0 and, like a negative count, becomes one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<double> cpu_shown, cpu_hidden, pss_shown, pss_hidden, frames_shown, frames_hidden, ticks_shown,
        ticks_hidden;
    for (int run = 0; run < runs; ++run) {
        DesktopSession session({.panel = true});
        session.page("/app", kPage);
        // Written before the app starts, so that the setting is already in place at launch.
        test::write_file(session.home() / "config" / VORDA_E2E_APP_ID / "preferences.ini",
                         "[Background]\nKeepRunningWhenClosed=true\n");
        auto app = session.start_app();
        const auto window = session.main_window(*app);
        auto host = session.panel_host();
        if (!window || !host) {
            std::fprintf(stderr, "run %d: no window or no panel item\n%s\n", run + 1, app->stderr_text().c_str());
            return 1;
        }
        const Phase first = measure(session, app->pid());
        test::close_window(session.display(), *window);
        if (!test::wait_until([&] { return !shown(session, app->pid()); }, 10s)) {
            std::fprintf(stderr, "run %d: the close did not hide the window\n", run + 1);
            return 1;
        }
        const Phase hidden = measure(session, app->pid());
        host->click("Show");
        if (!test::wait_until([&] { return shown(session, app->pid()); }, 10s)) {
            std::fprintf(stderr, "run %d: Show did not show the window\n", run + 1);
            return 1;
        }
        const Phase second = measure(session, app->pid());
        // Averaging the phases on either side of the hidden one cancels steady drift: 200 MiB
        // before and 220 after give 210, about what a shown window would have used in between.
        const Phase shown_phase{(first.cpu_percent + second.cpu_percent) / 2, (first.pss_mib + second.pss_mib) / 2,
                                (first.frames_per_s + second.frames_per_s) / 2,
                                (first.ticks_per_s + second.ticks_per_s) / 2};
        std::printf("run %d: shown %.1f %% CPU, %.1f MiB, %.1f frames/s, %.1f ticks/s | hidden %.1f %% CPU, %.1f MiB, "
                    "%.1f frames/s, %.1f ticks/s\n",
                    run + 1, shown_phase.cpu_percent, shown_phase.pss_mib, shown_phase.frames_per_s,
                    shown_phase.ticks_per_s, hidden.cpu_percent, hidden.pss_mib, hidden.frames_per_s,
                    hidden.ticks_per_s);
        // Makes each run's line appear at once even when the output goes to a pipe or file.
        std::fflush(stdout);
        cpu_shown.push_back(shown_phase.cpu_percent);
        cpu_hidden.push_back(hidden.cpu_percent);
        pss_shown.push_back(shown_phase.pss_mib);
        pss_hidden.push_back(hidden.pss_mib);
        frames_shown.push_back(shown_phase.frames_per_s);
        frames_hidden.push_back(hidden.frames_per_s);
        ticks_shown.push_back(shown_phase.ticks_per_s);
        ticks_hidden.push_back(hidden.ticks_per_s);
        // Closing the window only hides it, so the app is ended through the panel item, before the
        // session goes out of scope.
        host->click("Quit");
        app->wait_for_exit(30s);
    }
    // A shown value of zero gives 0 instead of a division by zero. The table passes in medians, so
    // its last column is the ratio of medians, not the median of the per-run ratios.
    const auto ratio = [](double hidden, double shown) { return shown > 0 ? hidden / shown : 0.0; };
    std::printf("\nmedians of %d runs (shown = the mean of before and after hiding):\n", runs);
    std::printf("  %-22s %10s %10s %8s\n", "", "shown", "hidden", "hidden/shown");
    std::printf("  %-22s %10.1f %10.1f %8.2fx\n", "CPU, % of one core", median(cpu_shown), median(cpu_hidden),
                ratio(median(cpu_hidden), median(cpu_shown)));
    std::printf("  %-22s %10.1f %10.1f %8.2fx\n", "PSS, MiB", median(pss_shown), median(pss_hidden),
                ratio(median(pss_hidden), median(pss_shown)));
    std::printf("  %-22s %10.1f %10.1f %8.2fx\n", "animation frames/s", median(frames_shown), median(frames_hidden),
                ratio(median(frames_hidden), median(frames_shown)));
    std::printf("  %-22s %10.1f %10.1f %8.2fx\n", "page timer ticks/s", median(ticks_shown), median(ticks_hidden),
                ratio(median(ticks_hidden), median(ticks_shown)));
    return 0;
}
