// Prints, for a 200 MB download from the local test site:
// - the window's throughput (from the page starting the download to the file taking its final
//   name in the Downloads folder) against curl fetching the same body into the same folder in the
//   same run, one after the other, medians, as a ratio;
// - the longest gap between two animation frames of the page while the download runs, against the
//   longest gap of the same page while idle just before.
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "desktop_session.h"
#include "measure.h"

using namespace vorda;
using namespace vorda::e2e;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using bench::median;

constexpr size_t kBytes = size_t(200) << 20;
constexpr int kRuns = 1;

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// curl's wall time fetching `url` into `file`, in ms; nullopt when it failed.
std::optional<double> curl_ms(const std::string& url, const fs::path& file) {
    std::vector<std::string> args = {"curl", "-sS", "--fail", "-k", "-o", file.string(), url};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const double start = now_ms();
    int status = 0;
    GError* error = nullptr;
    const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                                  nullptr, &status, &error);
    const double elapsed = now_ms() - start;
    if (!ran) {
        std::fprintf(stderr, "curl: %s\n", error->message);
        g_error_free(error);
        return std::nullopt;
    }
    if (!g_spawn_check_wait_status(status, nullptr) || fs::file_size(file) != kBytes) return std::nullopt;
    return elapsed;
}

// The page's report of frame gaps with `key` equal to `n`.
std::optional<json> gap_report(DesktopSession& session, const std::string& key, int n) {
    return session.site().wait_for_report([&](const json& r) { return r.value(key, -1) == n; }, 120s);
}

}  // namespace

int main() {
    DesktopSession session;
    const std::string url = "/__bytes?size=" + std::to_string(kBytes) + "&name=big.bin";
    // The page animates all along and keeps the longest gap between frames of each phase: the
    // bench starts a phase through /drive.json-like polling of /phase.json.
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + R"html(
<script>
  let last = 0, longest = 0, phase = 0;
  function frame(t) { if (last) longest = Math.max(longest, t - last); last = t; requestAnimationFrame(frame); }
  requestAnimationFrame(frame);
  report({loaded: true});
  // Instructions: {seq, what: "idle" | "download"}; each ends the phase before it with a report.
  setInterval(() => fetch('/phase.json').then((r) => r.ok ? r.json() : null).then((d) => {
    if (!d || d.seq <= phase) return;
    report({ended: phase, longest});
    phase = d.seq; longest = 0;
    if (d.what === 'download') {
      const f = document.createElement('iframe');
      f.src = d.url;
      report({started: phase, at: Date.now()});
      document.body.appendChild(f);
    }
  }).catch(() => {}), 50);
</script></head><body><div id="spin" style="width:80px;height:80px;background:#48c;animation:s 1s linear infinite"></div>
<style>@keyframes s { to { transform: rotate(360deg); } }</style></body></html>)html");
    int seq = 0;
    auto instruct = [&](const json& what) {
        json d = what;
        d["seq"] = ++seq;
        session.file("phase.json", d.dump());
        return seq;
    };

    auto app = session.start_app();
    if (!session.wait_report("loaded", true, 60s)) {
        std::fprintf(stderr, "the app did not load its page\n%s", app->stderr_text().c_str());
        return 1;
    }
    const fs::path downloads = session.home() / "Downloads";
    const fs::path curl_dir = session.home() / "curl";
    fs::create_directories(curl_dir);
    const std::string full = "https://localhost:" + std::to_string(VORDA_E2E_SITE_PORT) + url;
    // Warm-up: the site makes the body once.
    if (!curl_ms(full, curl_dir / "warm.bin")) {
        std::fprintf(stderr, "curl could not fetch %s\n", full.c_str());
        return 1;
    }
    fs::remove(curl_dir / "warm.bin");

    std::vector<double> curl_times, app_times, idle_gaps, download_gaps;
    for (int run = 0; run < kRuns; ++run) {
        const auto c = curl_ms(full, curl_dir / ("big" + std::to_string(run) + ".bin"));
        if (!c) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        curl_times.push_back(*c);

        // An idle phase of 2 s, then the download phase.
        const int idle = instruct({{"what", "idle"}});
        std::this_thread::sleep_for(2s);
        const int download = instruct({{"what", "download"}, {"url", url}});
        const auto ended_idle = gap_report(session, "ended", idle);
        const auto started = gap_report(session, "started", download);
        if (!ended_idle || !started) {
            std::fprintf(stderr, "the page did not answer\n%s", app->stderr_text().c_str());
            return 1;
        }
        idle_gaps.push_back((*ended_idle)["longest"].get<double>());
        // Each run's file is removed after it: the name is free again.
        const std::string name = "big.bin";
        const bool landed = test::wait_until(
            [&] {
                std::error_code error;
                return fs::file_size(downloads / name, error) == kBytes;
            },
            300s, 5ms);
        const double end = now_ms();
        if (!landed) {
            std::fprintf(stderr, "the download did not land as %s\n%s", name.c_str(), app->stderr_text().c_str());
            return 1;
        }
        app_times.push_back(end - (*started)["at"].get<double>());
        std::fprintf(stderr, "run %d: curl %.1f ms, window %.1f ms\n", run, curl_times.back(), app_times.back());
        const int next = instruct({{"what", "idle"}});
        const auto ended_download = gap_report(session, "ended", download);
        (void)next;
        if (!ended_download) return 1;
        download_gaps.push_back((*ended_download)["longest"].get<double>());
        fs::remove(downloads / name);
        fs::remove(curl_dir / ("big" + std::to_string(run) + ".bin"));
    }

    const double mb = double(kBytes) / (1 << 20);
    const double curl_median = median(curl_times), app_median = median(app_times);
    std::printf("download of %.0f MB, %d runs each, one after the other, medians:\n", mb, kRuns);
    std::printf("  curl        %8.1f ms  %7.1f MB/s\n", curl_median, mb / (curl_median / 1000));
    std::printf("  window      %8.1f ms  %7.1f MB/s\n", app_median, mb / (app_median / 1000));
    std::printf("  throughput ratio window/curl: %.2fx (goal >= 0.8x)\n", curl_median / app_median);
    const double idle_gap = *std::max_element(idle_gaps.begin(), idle_gaps.end());
    const double busy_gap = *std::max_element(download_gaps.begin(), download_gaps.end());
    std::printf("longest animation frame gap: idle %.1f ms, during the download %.1f ms (%.2fx idle)\n", idle_gap,
                busy_gap, busy_gap / idle_gap);

    const auto window = session.main_window(*app);
    if (window) session.close_app(*app, *window);
    return 0;
}
