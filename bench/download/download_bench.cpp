// Prints, for a 200 MB download from the local test site, once at the first start of a new
// profile and once at a later start of the same profile:
// - the window's throughput (from the page starting the download to the file taking its final
//   name in the Downloads folder) against curl fetching the same body into the same folder just
//   before, as a ratio;
// - the longest gap between two animation frames of the page while the download runs, against the
//   longest gap of the same page while idle just before, and where each gap over two frames fell.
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

constexpr size_t kBytes = size_t(200) << 20;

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

// One start of the app and one download from its page, in the session's home as it stands.
struct StartFigures {
    double curl_ms = 0, app_ms = 0, idle_gap = 0, download_gap = 0;
    std::string long_gaps;  // "gap@ms after the start" of each gap over two frames
};

std::optional<StartFigures> download_once(DesktopSession& session, const std::string& url, int& seq) {
    auto instruct = [&](const json& what) {
        json d = what;
        d["seq"] = ++seq;
        session.file("phase.json", d.dump());
        return seq;
    };
    // The page takes the instruction it finds at its load as its first phase, and says so.
    const int first = instruct({{"what", "idle"}});
    auto app = session.start_app();
    if (!gap_report(session, "loaded", first)) {
        std::fprintf(stderr, "the app did not load its page\n%s", app->stderr_text().c_str());
        return std::nullopt;
    }
    const fs::path downloads = session.home() / "Downloads";
    const fs::path curl_dir = session.home() / "curl";
    fs::create_directories(curl_dir);
    const std::string full = "https://localhost:" + std::to_string(VORDA_E2E_SITE_PORT) + url;
    StartFigures figures;
    const auto c = curl_ms(full, curl_dir / "big.bin");
    if (!c) {
        std::fprintf(stderr, "curl could not fetch %s\n", full.c_str());
        return std::nullopt;
    }
    figures.curl_ms = *c;
    fs::remove(curl_dir / "big.bin");

    // An idle phase of 2 s, then the download phase.
    const int idle = instruct({{"what", "idle"}});
    std::this_thread::sleep_for(2s);
    const int download = instruct({{"what", "download"}, {"url", url}});
    const auto ended_idle = gap_report(session, "ended", idle);
    const auto started = gap_report(session, "started", download);
    if (!ended_idle || !started) {
        std::fprintf(stderr, "the page did not answer\n%s", app->stderr_text().c_str());
        return std::nullopt;
    }
    figures.idle_gap = (*ended_idle)["longest"].get<double>();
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
        return std::nullopt;
    }
    figures.app_ms = end - (*started)["at"].get<double>();
    instruct({{"what", "idle"}});
    const auto ended_download = gap_report(session, "ended", download);
    if (!ended_download) return std::nullopt;
    figures.download_gap = (*ended_download)["longest"].get<double>();
    for (const auto& gap : (*ended_download)["long"])
        figures.long_gaps += " " + std::to_string(gap[1].get<int>()) + "@" + std::to_string(gap[0].get<int>());
    // The name is free again for the next start's download.
    fs::remove(downloads / name);
    const auto window = session.main_window(*app);
    if (!window || !session.close_app(*app, *window)) {
        std::fprintf(stderr, "the app did not close\n");
        return std::nullopt;
    }
    return figures;
}

}  // namespace

int main() {
    DesktopSession session;
    const std::string url = "/__bytes?size=" + std::to_string(kBytes) + "&name=big.bin";
    // The page animates all along and keeps the longest gap between frames of each phase; the
    // bench starts a phase by writing /phase.json, which the page polls.
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + R"html(
<script>
  // Gaps over two frames are kept with their time since the phase began.
  let last = 0, longest = 0, phase = -1, began = performance.now(), long = [];
  function frame(t) {
    if (last) {
      longest = Math.max(longest, t - last);
      if (t - last > 34) long.push([Math.round(last - began), Math.round(t - last)]);
    }
    last = t;
    requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);
  // Instructions: {seq, what: "idle" | "download"}; each ends the phase before it with a report.
  setInterval(() => fetch('/phase.json').then((r) => r.ok ? r.json() : null).then((d) => {
    if (!d) return;
    if (phase < 0) { phase = d.seq; report({loaded: phase}); return; }
    if (d.seq <= phase) return;
    report({ended: phase, longest, long});
    phase = d.seq; longest = 0; long = []; began = performance.now();
    if (d.what === 'download') {
      const f = document.createElement('iframe');
      f.src = d.url;
      report({started: phase, at: Date.now()});
      document.body.appendChild(f);
    }
  }).catch(() => {}), 50);
</script></head><body><div id="spin" style="width:80px;height:80px;background:#48c;animation:s 1s linear infinite"></div>
<style>@keyframes s { to { transform: rotate(360deg); } }</style></body></html>)html");

    // Warm-up: the site makes the body once.
    {
        const fs::path warm = session.home() / "warm.bin";
        if (!curl_ms("https://localhost:" + std::to_string(VORDA_E2E_SITE_PORT) + url, warm)) {
            std::fprintf(stderr, "curl could not fetch the body\n");
            return 1;
        }
        fs::remove(warm);
    }
    // The first start of a new profile, and a later start of the same profile: the engine sets
    // up some of its caches on the first (its media framework's list of plugins, made at the
    // first answer that is not a page), which later starts find.
    int seq = 0;
    const char* starts[] = {"first start of a profile", "a later start"};
    std::vector<StartFigures> figures;
    for (const char* start : starts) {
        const auto f = download_once(session, url, seq);
        if (!f) return 1;
        std::fprintf(stderr, "%s: curl %.1f ms, window %.1f ms; gaps over two frames (ms@ms after the start):%s\n",
                     start, f->curl_ms, f->app_ms, f->long_gaps.empty() ? " none" : f->long_gaps.c_str());
        figures.push_back(*f);
    }

    const double mb = double(kBytes) / (1 << 20);
    std::printf("download of %.0f MB from the page, against curl fetching the same body just before:\n", mb);
    for (size_t i = 0; i < figures.size(); ++i) {
        const auto& f = figures[i];
        std::printf("  %s:\n", starts[i]);
        std::printf("    curl %8.1f ms %7.1f MB/s; window %8.1f ms %7.1f MB/s; throughput ratio %.2fx (goal >= 0.8x)\n",
                    f.curl_ms, mb / (f.curl_ms / 1000), f.app_ms, mb / (f.app_ms / 1000), f.curl_ms / f.app_ms);
        std::printf("    longest animation frame gap: idle %.1f ms, during the download %.1f ms (%.2fx idle)\n",
                    f.idle_gap, f.download_gap, f.download_gap / f.idle_gap);
    }
    return 0;
}
