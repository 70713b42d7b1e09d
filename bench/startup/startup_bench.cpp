// Prints how long the app takes from exec to its first painted frame, and the memory (summed
// PSS) of its processes a few seconds after load, each against the floor (the least WebKitGTK
// window that shows the page as the app does, with its web process sandboxed and without), the
// bare WebKitGTK window with the engine's defaults and Chromium's app mode showing the same page
// in the same run, and the longest gap between
// animation frames in the app's page while an outward link is handed to a launcher that keeps
// running, against the idle page's longest gap. Medians of alternating runs.
//
// Every program runs as on a desktop without a GPU: the test harness's own rendering settings
// (compositing off, software GL forced) are taken out, so that each picks its mode itself.
//
// vorda_startup_bench [--candidates]
//   --candidates: the engine's settings side by side instead (the bare window by default, with
//   the acceleration policy NEVER, with NEVER and no DMA-BUF renderer, with compositing off, with
//   CPU-drawn layers, with NEVER in the engine's sandbox, with NEVER and the document-browser
//   cache model; the app with each rendering mode forced).
//   --gaps: the frame-gap probe alone.
//   --trace: one start of the app with its start-up moments (VORDA_DEBUG_STARTUP=1) printed, then
//   one of the other build (VORDA_BENCH_OTHER_APP, below) where one is given, and one of the
//   sandboxed floor with the same moments.
//   --memory: the engine's settings with a heavier page: one that shows 64 MiB of images and
//   takes them away again, measured 10 s after (the memory a session keeps from pages it left).
//   --processes: where the idle memory is, process by process (the app, the web and network
//   processes, the sandbox's helpers), for the app and the sandboxed floor: PSS and what of it is
//   private, medians of alternating runs.
//
// VORDA_BENCH_OTHER_APP=/path/to/another/build/of/vorda-e2e adds that build to the default runs,
// interleaved with the others, and to --trace: a change's cost at start measured against the
// build before it.
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "desktop_session.h"
#include "measure.h"
#include "session.h"
#include "vorda/base/startup_trace.h"
#include "vorda/test/bitmap.h"

using namespace vorda;
using namespace vorda::e2e;
namespace fs = std::filesystem;

namespace {

using bench::median;
using bench::process_tree;
using bench::pss_kib;

constexpr int kRuns = 7;
constexpr int kGapRuns = 5;

using bench::child_options;
using bench::desktop_env;
using bench::Program;

struct Sample {
    double paint_ms = 0;
    double pss_mib = 0;
};

// Waits for the next report carrying `key` after the first `before` reports.
std::optional<test::SiteRequest> next_report(DesktopSession& session, size_t before, const std::string& key,
                                             std::chrono::milliseconds timeout) {
    std::optional<test::SiteRequest> found;
    test::wait_until(
        [&] {
            size_t reports = 0;
            for (const auto& r : session.site().requests()) {
                if (!r.report.is_object()) continue;
                if (++reports > before && r.report.contains(key)) {
                    found = r;
                    return true;
                }
            }
            return false;
        },
        timeout, 5ms);
    return found;
}

size_t report_count(DesktopSession& session) {
    size_t count = 0;
    for (const auto& r : session.site().requests()) count += r.report.is_object();
    return count;
}

// How long after the page's report the memory is read.
std::chrono::milliseconds g_settle = 3s;

Sample measure(DesktopSession& session, const Program& program) {
    const size_t before = report_count(session);
    auto options = child_options(session, program);
    const int64_t start_ms = g_get_real_time() / 1000;
    test::Child child(std::move(options));
    const auto painted = next_report(session, before, "painted", 60s);
    Sample sample;
    if (!painted) {
        std::fprintf(stderr, "%s: no first paint reported\n%s\n", program.name.c_str(), child.stderr_text().c_str());
        return sample;
    }
    sample.paint_ms = static_cast<double>(painted->time_ms - start_ms);
    std::this_thread::sleep_for(g_settle);
    long total = 0;
    const auto tree = process_tree(child.pid());
    for (const pid_t pid : tree) total += pss_kib(pid);
    sample.pss_mib = total / 1024.0;
    bench::end_program(child, program.name);
    return sample;
}

// The idle memory of each process of a start, summed by command name, 3 s after the first paint.
std::map<std::string, bench::MemoryFacts> measure_processes(DesktopSession& session, const Program& program) {
    const size_t before = report_count(session);
    test::Child child(child_options(session, program));
    std::map<std::string, bench::MemoryFacts> by_command;
    if (!next_report(session, before, "painted", 60s)) {
        std::fprintf(stderr, "%s: no first paint reported\n%s\n", program.name.c_str(), child.stderr_text().c_str());
        return by_command;
    }
    std::this_thread::sleep_for(g_settle);
    const auto tree = process_tree(child.pid());
    for (const pid_t pid : tree) {
        const auto facts = bench::memory_facts(pid);
        auto& sum = by_command[bench::command_of(pid)];
        sum.pss_kib += facts.pss_kib;
        sum.private_kib += facts.private_kib;
    }
    bench::end_program(child, program.name);
    return by_command;
}

void compare_processes(DesktopSession& session, const std::vector<Program>& programs) {
    constexpr int kProcessRuns = 5;
    // Program, then command name: the PSS and private MiB of each run.
    std::vector<std::map<std::string, std::pair<std::vector<double>, std::vector<double>>>> runs(programs.size());
    for (int run = 0; run < kProcessRuns; ++run) {
        for (size_t i = 0; i < programs.size(); ++i) {
            for (const auto& [command, facts] : measure_processes(session, programs[i])) {
                runs[i][command].first.push_back(facts.pss_kib / 1024.0);
                runs[i][command].second.push_back(facts.private_kib / 1024.0);
            }
        }
    }
    std::printf("idle memory by process, medians of %d alternating runs (MiB, 3 s after the first paint):\n",
                kProcessRuns);
    for (size_t i = 0; i < programs.size(); ++i) {
        std::printf("  %s\n", programs[i].name.c_str());
        double pss = 0, private_mib = 0;
        for (const auto& [command, values] : runs[i]) {
            std::printf("    %-24s PSS %7.1f   private %7.1f   (%zu runs)\n", command.c_str(), median(values.first),
                        median(values.second), values.first.size());
            pss += median(values.first);
            private_mib += median(values.second);
        }
        std::printf("    %-24s PSS %7.1f   private %7.1f\n", "sum of the medians", pss, private_mib);
    }
}

// One start of a program with VORDA_DEBUG_STARTUP=1: its own moments, and the page's report of its
// first frame as the bench measures it.
void trace(DesktopSession& session, const Program& program) {
    const size_t before = report_count(session);
    test::ChildOptions options = child_options(session, program);
    options.env["VORDA_DEBUG_STARTUP"] = "1";
    // The moments count from here, exactly (the kernel's own start time has 10 ms steps).
    options.env["VORDA_DEBUG_STARTUP_ORIGIN"] = base::startup_origin_now();
    const int64_t start_ms = g_get_real_time() / 1000;
    test::Child child(options);
    const auto painted = next_report(session, before, "painted", 60s);
    std::this_thread::sleep_for(1s);
    std::printf("start-up trace of one run of %s (ms since exec):\n", program.name.c_str());
    std::istringstream lines(child.stderr_text());
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("vorda: startup: ", 0) == 0) std::printf("  %s\n", line.substr(16).c_str());
    if (painted) {
        std::printf("  the page's report of its first frame %lld ms\n",
                    static_cast<long long>(painted->time_ms - start_ms));
        std::printf("  the page's own moments (ms since its navigation started):");
        for (const auto& moment : painted->report["moments"])
            std::printf(" %s %.1f;", moment[0].get<std::string>().c_str(), moment[1].get<double>());
        std::printf("\n");
    }
    child.terminate(5s);
}

// The page of the start-up runs: it reports once the frame after the load event has been drawn
// (the second animation frame from the load event begins after the first was presented), with
// its own moments from the navigation's start (the engine rounds them to the millisecond), which
// the trace prints.
const char* kStartPage =
    "<!doctype html><html><head><script>const firstScript = performance.now();</script><title>start</title></head>"
    "<body><h1>Start</h1><p>A page of the site.</p><script>"
    "addEventListener('load', () => requestAnimationFrame((first) => requestAnimationFrame((second) => {"
    " const t = performance.getEntriesByType('navigation')[0];"
    " fetch('/__report', {method: 'POST', body: JSON.stringify({painted: true, moments: ["
    " ['response end', t.responseEnd], ['its first script', firstScript],"
    " ['document loaded', t.domContentLoadedEventStart],"
    " ['load event', t.loadEventStart], ['first frame', first], ['second frame', second]]})}); })));"
    "</script></body></html>";

// Runs the programs alternately, kRuns times after one warm-up each, and prints the medians and
// their ratios to the first program's.
void compare(DesktopSession& session, const std::vector<Program>& programs) {
    for (const auto& program : programs) measure(session, program);  // the file cache warmed for each
    std::vector<std::vector<double>> paint(programs.size()), pss(programs.size());
    for (int run = 0; run < kRuns; ++run) {
        std::printf("run %d:", run + 1);
        for (size_t i = 0; i < programs.size(); ++i) {
            const Sample s = measure(session, programs[i]);
            paint[i].push_back(s.paint_ms);
            pss[i].push_back(s.pss_mib);
            std::printf(" %s %.0f ms %.1f MiB%s", programs[i].name.c_str(), s.paint_ms, s.pss_mib,
                        i + 1 < programs.size() ? " |" : "\n");
        }
        std::fflush(stdout);
    }
    std::printf("\nmedians of %d interleaved runs (exec to the page's report; summed PSS %.0f s after it):\n", kRuns,
                g_settle.count() / 1000.0);
    for (size_t i = 0; i < programs.size(); ++i)
        std::printf("  %-28s %6.0f ms %7.1f MiB\n", programs[i].name.c_str(), median(paint[i]), median(pss[i]));
    const double first_paint = median(paint[0]), first_pss = median(pss[0]);
    for (size_t i = 1; i < programs.size(); ++i)
        std::printf("  %s / %s: first paint %.2fx, idle PSS %.2fx\n", programs[0].name.c_str(),
                    programs[i].name.c_str(), first_paint / median(paint[i]), first_pss / median(pss[i]));
}

// The heavier page: 64 distinct images shown, decoded, then taken out of the document; it
// reports once the frame after that has been drawn.
const char* kHeavyPage =
    "<!doctype html><html><head><title>heavy</title></head><body><div id='box'></div><script>"
    "addEventListener('load', async () => { const box = document.getElementById('box'); const all = [];"
    " for (let i = 0; i < 64; i++) { const img = new Image(); img.src = '/img/' + i + '.bmp'; box.appendChild(img);"
    "  all.push(img.decode()); }"
    " await Promise.all(all); box.remove();"
    " requestAnimationFrame(() => requestAnimationFrame(() => "
    " fetch('/__report', {method: 'POST', body: JSON.stringify({painted: true})}))); });</script></body></html>";

// The frame-gap probe's page: an animation-frame loop that keeps the longest gap between two
// frames. It reports the idle page's longest gap over one second; then a click on the box moves
// the page to another site's address (a navigation the window sends out to the desktop), and the
// page reports the longest gap over the second from the click.
const char* kGapPage =
    "<!doctype html><html><head><title>gaps</title></head><body style='margin:0'>"
    "<div id='out' style='position:fixed;left:0;top:0;width:400px;height:300px;background:#9cf'>out</div>"
    "<div id='spin' style='position:fixed;left:500px;top:50px;width:40px;height:40px;background:#c33'></div><script>"
    "let last = 0, longest = 0, frames = 0;"
    "const report = (o) => fetch('/__report', {method: 'POST', body: JSON.stringify(o)});"
    "function tick(t) { if (last) longest = Math.max(longest, t - last); last = t; frames++;"
    " document.getElementById('spin').style.transform = 'rotate(' + (frames * 6) + 'deg)';"
    " requestAnimationFrame(tick); }"
    "requestAnimationFrame(tick);"
    "addEventListener('load', () => setTimeout(() => { longest = 0; frames = 0;"
    " setTimeout(() => report({idle: longest, idle_frames: frames}), 1000); }, 500));"
    "document.getElementById('out').addEventListener('click', () => { longest = 0; frames = 0;"
    " setTimeout(() => report({launch: longest, launch_frames: frames}), 1000);"
    " location.href = 'https://outside.example/gap'; });"
    "</script></body></html>";

void frame_gaps(DesktopSession& session) {
    // The launcher stays running well past the launch step's watch period.
    session.launchers().add("xdg-open", {.run_for = 3000ms});
    std::vector<double> idle, launch;
    for (int run = 0; run < kGapRuns; ++run) {
        const size_t before = report_count(session);
        auto env = desktop_env(session);
        auto app = session.start_app({}, env);
        const auto idle_report = next_report(session, before, "idle", 60s);
        const auto window = session.main_window(*app);
        if (!idle_report || !window) {
            std::fprintf(stderr, "frame-gap run %d: the page did not start\n%s\n", run + 1, app->stderr_text().c_str());
            return;
        }
        const size_t clicked = report_count(session);
        session.click_at(*window, 100, 100);
        const auto launch_report = next_report(session, clicked, "launch", 30s);
        if (!launch_report) {
            std::fprintf(stderr, "frame-gap run %d: no report after the click\n%s\n", run + 1, app->stderr_text().c_str());
            for (const auto& call : session.launchers().calls()) std::fprintf(stderr, "call %s\n", call.program.c_str());
            for (const auto& r : session.site().reports()) std::fprintf(stderr, "report %s\n", r.dump().c_str());
            return;
        }
        if (session.launchers().calls_of("xdg-open").size() != size_t(run + 1)) {
            std::fprintf(stderr, "frame-gap run %d: the address was not handed to the launcher\n", run + 1);
            return;
        }
        const double i = idle_report->report["idle"].get<double>();
        const double l = launch_report->report["launch"].get<double>();
        idle.push_back(i);
        launch.push_back(l);
        std::printf("gap run %d: idle longest %.1f ms (%d frames/s) | link handed out longest %.1f ms (%d frames/s)\n",
                    run + 1, i, idle_report->report["idle_frames"].get<int>(), l,
                    launch_report->report["launch_frames"].get<int>());
        std::fflush(stdout);
        app->terminate(5s);
    }
    std::printf("\nlongest gap between animation frames, median of %d: idle %.1f ms, while a link is handed to a "
                "launcher that keeps running %.1f ms, ratio %.2fx (goal <= 33 ms)\n",
                kGapRuns, median(idle), median(launch), median(launch) / median(idle));
}

}  // namespace

int main(int argc, char** argv) {
    const bool candidates = argc > 1 && std::strcmp(argv[1], "--candidates") == 0;
    const bool gaps_only = argc > 1 && std::strcmp(argv[1], "--gaps") == 0;
    const bool memory = argc > 1 && std::strcmp(argv[1], "--memory") == 0;
    const bool trace_only = argc > 1 && std::strcmp(argv[1], "--trace") == 0;
    const bool processes = argc > 1 && std::strcmp(argv[1], "--processes") == 0;
    DesktopSession session;
    if (gaps_only) {
        session.page("/app", kGapPage);
        frame_gaps(session);
        return 0;
    }
    session.page("/app", memory ? kHeavyPage : kStartPage);
    test::TempDir bare_data("vorda-bench-bare");
    const std::vector<std::string> bare = bench::floor_argv(VORDA_BARE_WEBVIEW, session.site().url("/app"), bare_data.path());
    std::vector<Program> programs;
    const auto with = [&](const std::string& options) {
        auto argv = bare;
        argv.push_back(options);
        return argv;
    };
    if (memory) {
        // 512x512 each (1 MiB of pixels), no two alike.
        for (uint32_t i = 0; i < 64; ++i)
            session.file("img/" + std::to_string(i) + ".bmp", test::seeded_bitmap(512, i));
        g_settle = 10s;
        programs = {
            {"bare NEVER", with("never")},
            {"bare NEVER, document cache", with("never,document-browser")},
            {"bare NEVER, pressure settings", with("never,pressure")},
            {"bare NEVER, both", with("never,document-browser,pressure")},
            {"app", {VORDA_E2E_APP}},
        };
        compare(session, programs);
        return 0;
    }
    if (candidates) {
        programs = {
            {"bare default", bare},
            {"bare policy NEVER", with("never")},
            {"bare NEVER, no DMA-BUF renderer", with("never"), {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}},
            {"bare compositing off", bare, {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}},
            {"bare CPU-drawn layers", bare, {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}}},
            {"bare NEVER, sandbox", with("never,sandbox")},
            {"bare NEVER, document cache", with("never,document-browser")},
            {"app cpu", {VORDA_E2E_APP}, {{"VORDA_RENDERING", "cpu"}}},
            {"app gpu", {VORDA_E2E_APP}, {{"VORDA_RENDERING", "gpu"}}},
        };
        compare(session, programs);
        return 0;
    }
    // The floor: the least a WebKitGTK window can do to show the page as the app does here (the
    // page drawn on the CPU, the load started before the window exists), with the web process
    // sandboxed as the app's is, and without; then the engine's defaults.
    const std::map<std::string, std::optional<std::string>> cpu_drawn = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
    const char* other = std::getenv("VORDA_BENCH_OTHER_APP");
    if (other && !*other) other = nullptr;
    if (trace_only) {
        // The app's moments, the other build's where one is given, then the sandboxed floor's,
        // each after a start that warmed the file cache.
        std::vector<Program> traced = {{"the app", {VORDA_E2E_APP}}};
        if (other) traced.push_back({"the other build", {other}});
        traced.push_back({"the least window, sandbox", with("never,early,sandbox"), cpu_drawn});
        for (const Program& program : traced) {
            measure(session, program);
            trace(session, program);
        }
        return 0;
    }
    if (processes) {
        compare_processes(session, {{"app", {VORDA_E2E_APP}},
                                    {"least window, sandbox", with("never,early,sandbox"), cpu_drawn}});
        return 0;
    }
    programs = {{"app", {VORDA_E2E_APP}},
                {"least window, sandbox", with("never,early,sandbox"), cpu_drawn},
                {"least window, no sandbox", with("never,early"), cpu_drawn},
                {"bare WebKitGTK", bare}};
    // Another build of the app (say, of the commit before a change), measured in the same run.
    if (other) programs.push_back({"app, other build", {other}});
    test::TempDir chromium_data("vorda-bench-chromium");
    if (const auto chromium = bench::chromium_program()) {
        programs.push_back(
            {"Chromium --app", bench::chromium_app_argv(*chromium, session.site().url("/app"), chromium_data.path())});
    } else {
        std::printf("Chromium is not installed (the Debian package chromium): its app mode is left out\n");
    }
    compare(session, programs);
    std::printf("\n");
    session.page("/app", kGapPage);
    frame_gaps(session);
    return 0;
}
