// vorda_opener_bench [ROUNDS]
//
// Starts the end-to-end build of the app on a virtual display and measures, with real pointer
// clicks (xdotool):
//   1. click on an outward link -> the recording launcher starts (page script, host command,
//      worker thread, launcher start);
//   2. click on a button of the same page -> its script handler's report reaches the site
//      (baseline: the click and page path alone);
//   3. a launcher started directly by this program -> it starts (baseline: the launcher start alone).
// Then the main thread's longest hold while navigations to another host are refused and handed
// to a launcher that keeps running: the page pings the host through the bridge (a command the
// URL scope refuses, answered through the main thread) and reports its slowest round trip.
// Times are CLOCK_REALTIME, taken by this program before the click and by the recorder (ns) or
// the site's log (ms) at the far end. Figures are medians over the rounds.
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.h"
#include "measure.h"
#include "vorda/test/json_lines.h"

extern char** environ;

using namespace vorda;
using namespace vorda::e2e;
using namespace std::chrono_literals;

namespace {

using bench::median;

int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// The recorder lines (program, argv, time_ns) logged so far.
std::vector<nlohmann::json> recorded(DesktopSession& session) {
    return test::read_json_lines(session.launchers().log_path());
}

// time_ns of the first recorder line after the first `since` whose first argument is `url`.
std::optional<int64_t> wait_recorded(DesktopSession& session, size_t since, const std::string& url) {
    std::optional<int64_t> found;
    test::wait_until(
        [&] {
            const auto lines = recorded(session);
            for (size_t i = since; i < lines.size(); ++i) {
                const auto& argv = lines[i]["argv"];
                if (argv.is_array() && !argv.empty() && argv.back() == url) {
                    found = lines[i].value("time_ns", int64_t{0});
                    return true;
                }
            }
            return false;
        },
        10s, 1ms);
    return found;
}

std::optional<nlohmann::json> wait_report_after(DesktopSession& session, size_t since, const std::string& key,
                                                std::chrono::milliseconds timeout = 10s) {
    std::optional<nlohmann::json> found;
    test::wait_until(
        [&] {
            const auto all = session.site().reports();
            for (size_t i = since; i < all.size(); ++i)
                if (all[i].is_object() && all[i].contains(key)) {
                    found = all[i];
                    return true;
                }
            return false;
        },
        timeout, 1ms);
    return found;
}

// Time the site logged the report (ms) carrying `key`: {"js": n}.
std::optional<int64_t> wait_report_time_ms(DesktopSession& session, size_t since_requests, int n) {
    std::optional<int64_t> found;
    test::wait_until(
        [&] {
            const auto requests = session.site().requests();
            for (size_t i = since_requests; i < requests.size(); ++i)
                if (requests[i].report.is_object() && requests[i].report.value("js", -1) == n) {
                    found = requests[i].time_ms;
                    return true;
                }
            return false;
        },
        10s, 1ms);
    return found;
}

// Moves the pointer to the centre of `rect` (page coordinates of the window).
bool point_at(DesktopSession& session, test::WindowId window, const nlohmann::json& rect) {
    const auto geometry = test::window_geometry(session.display(), window);
    if (!geometry) return false;
    const int x = geometry->x + static_cast<int>(rect["x"].get<double>() + rect["width"].get<double>() / 2);
    const int y = geometry->y + static_cast<int>(rect["y"].get<double>() + rect["height"].get<double>() / 2);
    return test::move_pointer(session.display(), x, y);
}

const std::string kPage = std::string("<!doctype html><html><head>") + kReportScript + R"html(
<style>body { margin: 0; font: 20px sans-serif; } a, button { display: inline-block; margin: 10px; padding: 10px; font: inherit; }</style>
</head><body>
<a id="out" href="https://other.example/bench">outward link</a>
<button id="js">script handler</button>
<button id="nav">navigations</button>
<script>
  let clicks = 0;
  document.getElementById('js').addEventListener('click', () => report({js: ++clicks}));

  // One round trip through the host: a command the URL scope refuses, so nothing is opened.
  const ping = () => window.__VORDA_IPC__.invoke('plugin:opener|open_url', {url: 'ftp://ping'}).catch(() => {});
  // Pings for `ms`, calling `during` once after `at` ms; the round trips in ms.
  async function pingFor(ms, at, during) {
    const trips = [];
    const start = performance.now();
    let fired = false;
    while (performance.now() - start < ms) {
      if (!fired && during && performance.now() - start >= at) { fired = true; during(); }
      const t = performance.now();
      await ping();
      trips.push(performance.now() - t);
    }
    return trips;
  }
  const stats = (trips) => {
    const sorted = [...trips].sort((a, b) => a - b);
    return {median: sorted[Math.floor(sorted.length / 2)], max: sorted[sorted.length - 1], count: sorted.length};
  };

  document.getElementById('nav').addEventListener('click', async () => {
    const rounds = Number(document.body.dataset.rounds || 5);
    const quiet = [], blocked = [];
    for (let i = 0; i < rounds; ++i) {
      quiet.push(stats(await pingFor(600, 0, null)));
      blocked.push(stats(await pingFor(900, 100, () => { location.href = 'https://other.example/nav-' + i; })));
    }
    report({nav: {quiet, blocked}});
  });

  report({rects: {out: rectOf(document.getElementById('out')), js: rectOf(document.getElementById('js')),
                  nav: rectOf(document.getElementById('nav'))}});
</script></body></html>)html";

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 25;

    DesktopSession session;
    session.page("/app", kPage);
    auto app = session.start_app();
    const auto ready = session.wait_report("rects");
    const auto window = session.main_window(*app);
    if (!ready || !window) {
        std::fprintf(stderr, "the app did not come up\n%s\n", app->stderr_text().c_str());
        return 1;
    }
    const auto rects = (*ready)["rects"];
    std::this_thread::sleep_for(500ms);  // let start-up work (scheme registration) settle

    std::vector<double> launch_ms, handler_ms, spawn_ms;
    for (int i = 1; i <= rounds; ++i) {
        // 1. outward link -> launcher
        if (!point_at(session, *window, rects["out"])) return 1;
        size_t lines = recorded(session).size();
        int64_t t0 = now_ns();
        test::xdotool(session.display(), {"click", "1"});
        const auto started = wait_recorded(session, lines, "https://other.example/bench");
        if (!started) {
            std::fprintf(stderr, "round %d: the launcher did not start\n", i);
            return 1;
        }
        launch_ms.push_back((*started - t0) / 1e6);

        // 2. same-page script handler -> its report at the site
        if (!point_at(session, *window, rects["js"])) return 1;
        const size_t requests = session.site().requests().size();
        t0 = now_ns();
        test::xdotool(session.display(), {"click", "1"});
        const auto reported = wait_report_time_ms(session, requests, i);
        if (!reported) {
            std::fprintf(stderr, "round %d: the handler did not report\n", i);
            return 1;
        }
        handler_ms.push_back((*reported * 1'000'000 - t0) / 1e6);

        // 3. the launcher started directly
        lines = recorded(session).size();
        const std::string program = (session.launchers().bin_dir() / "xdg-open").string();
        const std::string url = "https://other.example/direct-" + std::to_string(i);
        std::vector<char*> args = {const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};
        pid_t pid = -1;
        t0 = now_ns();
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, args.data(), environ) != 0) return 1;
        const auto direct = wait_recorded(session, lines, url);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!direct) return 1;
        spawn_ms.push_back((*direct - t0) / 1e6);
        std::this_thread::sleep_for(50ms);
    }

    std::printf("click on an outward link -> launcher started, median of %d: %.2f ms\n", rounds, median(launch_ms));
    std::printf("baseline: click on a button -> its handler's report at the site (ms clock): %.2f ms\n",
                median(handler_ms));
    std::printf("baseline: launcher started directly by this program: %.2f ms\n", median(spawn_ms));
    std::printf("ratio launch / handler report: %.2f\n", median(launch_ms) / std::max(0.01, median(handler_ms)));
    std::printf("ratio launch / direct start: %.2f\n", median(launch_ms) / std::max(0.01, median(spawn_ms)));

    // Main-thread hold: navigations refused and handed to a launcher that does not exit.
    session.launchers().add("xdg-open", {.exit_code = 0, .run_for = 3000ms});
    const size_t before = session.site().reports().size();
    if (!point_at(session, *window, rects["nav"])) return 1;
    test::xdotool(session.display(), {"click", "1"});
    const auto nav = wait_report_after(session, before, "nav", 60s);
    if (!nav) {
        std::fprintf(stderr, "the navigation measurement did not report\n");
        return 1;
    }
    std::vector<double> quiet_max, quiet_median, blocked_max;
    for (const auto& q : (*nav)["nav"]["quiet"]) {
        quiet_max.push_back(q["max"].get<double>());
        quiet_median.push_back(q["median"].get<double>());
    }
    for (const auto& b : (*nav)["nav"]["blocked"]) blocked_max.push_back(b["max"].get<double>());
    const size_t navigations = blocked_max.size();
    size_t launched = 0;
    for (const auto& line : recorded(session))
        if (line["argv"].is_array() && !line["argv"].empty() &&
            line["argv"].back().get<std::string>().rfind("https://other.example/nav-", 0) == 0)
            ++launched;
    std::printf("bridge round trip, no navigation: median %.2f ms, slowest per window (median) %.2f ms\n",
                median(quiet_median), median(quiet_max));
    std::printf("slowest round trip while a refused navigation starts a launcher that stays (median of %zu): "
                "%.2f ms (launchers started: %zu)\n",
                navigations, median(blocked_max), launched);
    std::printf("longest main-thread hold, slowest of %zu: %.2f ms; watch period 250 ms; ratio to 250 ms: %.2f\n",
                navigations, *std::max_element(blocked_max.begin(), blocked_max.end()),
                *std::max_element(blocked_max.begin(), blocked_max.end()) / 250.0);
    std::printf("ratio slowest round trip with navigation / without: %.2f\n",
                median(blocked_max) / std::max(0.01, median(quiet_max)));

    session.close_app(*app, *window);
    return 0;
}
