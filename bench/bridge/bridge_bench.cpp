// Bridge round trip against the engine's own script-message-with-reply round trip.
//
// A shell application (the shell library itself, on a virtual display with a window manager and
// a private bus) opens one window on a page of the test site. Its access table grants
// "plugin:window|is_maximized" to that site. Next to the bridge, the window's content manager
// gets a raw message handler in the page's own world that answers at once with the text the
// bridge would answer. The page times sequential calls of both kinds, in alternating rounds,
// and posts the samples to the site; this program prints percentiles and their ratios.
//
//   vorda_bridge_bench [calls per kind, default 5000]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorda/shell/app.h"
#include "vorda/machine/rendering.h"
#include "vorda/test/private_bus.h"
#include "vorda/test/temp_dir.h"
#include "vorda/test/test_site.h"
#include "vorda/test/virtual_display.h"

using namespace vorda;
using nlohmann::json;

namespace {

constexpr const char* kRawHandler = "benchRaw";
constexpr const char* kAnswer = R"({"ok":true,"value":false})";

// The page: measures the clock's step, then runs rounds of `calls` of each kind in turn. With a
// clock coarser than 50 µs each sample is the mean of a batch of consecutive calls.
const char* kPage = R"(<!doctype html><html><head><title>bench</title><script>
(async () => {
  const total = Number(new URLSearchParams(location.search).get('calls'));
  const rounds = 5;
  let step = Infinity;
  for (let i = 0, last = performance.now(); i < 200000 && step > 0.0005; i++) {
    const now = performance.now();
    if (now > last) { step = Math.min(step, now - last); last = now; }
  }
  const batch = step <= 0.05 ? 1 : 20;
  const raw = () => window.webkit.messageHandlers.benchRaw.postMessage('{"cmd":"plugin:window|is_maximized"}')
      .then((answer) => JSON.parse(answer).value);
  const bridge = () => window.__VORDA_IPC__.invoke('plugin:window|is_maximized');
  // The page-side part of the bridge's path alone: two window.postMessage hops (page to the
  // bridge's world and back), with no host involved.
  const hop = () => new Promise((resolve) => {
    const once = (e) => { if (e.data === 'bench-hop') { window.removeEventListener('message', once); resolve(); } };
    window.addEventListener('message', once);
    window.postMessage('bench-hop', '*');
  });
  const hops = () => hop().then(hop).then(() => false);
  // Warm both paths up.
  for (let i = 0; i < 200; i++) { await raw(); await bridge(); await hops(); }
  const samples = {raw: [], bridge: [], hops: []};
  const perRound = Math.ceil(total / rounds / batch);
  for (let r = 0; r < rounds; r++) {
    for (const [name, call] of [['raw', raw], ['bridge', bridge], ['hops', hops]]) {
      for (let s = 0; s < perRound; s++) {
        const start = performance.now();
        for (let b = 0; b < batch; b++) {
          if ((await call()) !== false) throw new Error(name + ' answered wrongly');
        }
        samples[name].push((performance.now() - start) / batch);
      }
    }
  }
  await fetch('/__report', {method: 'POST', body: JSON.stringify({bench: {step, batch, samples}})});
})().catch((e) => fetch('/__report', {method: 'POST', body: JSON.stringify({benchError: String(e)})}));
</script></head><body>bench</body></html>)";

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p / 100.0 * (values.size() - 1) + 0.5));
    return values[index];
}

void on_raw_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), kAnswer);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
}

// The bench's own handler, in the page's world, on the content manager of every window shown.
void add_raw_handler() {
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
        if (!child || !WEBKIT_IS_WEB_VIEW(child)) continue;
        WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(child));
        webkit_user_content_manager_register_script_message_handler_with_reply(manager, kRawHandler, nullptr);
        g_signal_connect(manager, "script-message-with-reply-received::benchRaw", G_CALLBACK(on_raw_message), nullptr);
    }
    g_list_free(windows);
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::max(100, std::atoi(argv[1])) : 5000;

    test::VirtualDisplay display;
    test::PrivateBus bus;
    test::TempDir home("vorda-bridge-bench");
    test::TempDir root("vorda-bridge-bench-site");
    root.write("bench.html", kPage);
    test::TestSiteOptions site_options;
    site_options.root = root.path();
    test::TestSite site(site_options);

    setenv("DISPLAY", display.display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
    // The app's rendering set-up for this machine; VORDA_RENDERING=gpu|cpu, set for the run,
    // measures either mode.
    machine::rendering::prepare_engine_environment();

    shell::Settings settings;
    settings.product_name = "VORDA bench";
    settings.app_id = "example.vorda.BridgeBench";
    settings.site_origin = site.origin();
    settings.site_host = "localhost";
    settings.dev_trusted_cert = test::read_file(test::test_certificate_file());  // the PEM text itself
    if (auto granted = settings.access_table.grant("plugin:window|is_maximized",
                                                   {shell::PageKind::Remote, site.origin() + "/*", {"main"}, {}});
        !granted) {
        std::fprintf(stderr, "bridge bench: %s\n", granted.error().c_str());
        return 1;
    }

    shell::AppBuilder builder;
    const std::string start = site.url("/bench?calls=" + std::to_string(calls));
    builder.setup([start](shell::AppHandle& app) -> base::Result<void> {
        shell::WindowOptions options;
        options.label = "main";
        options.start_url = start;
        options.title = "bench";
        VORDA_TRY_VOID(app.create_window(std::move(options)));
        add_raw_handler();
        return {};
    });
    auto built = builder.build(std::move(settings));
    if (!built) {
        std::fprintf(stderr, "bench: %s\n", built.error().c_str());
        return 1;
    }
    shell::AppHandle app = built.value();

    int status = 1;
    std::thread waiter([&] {
        const auto report = site.wait_for_report(
            [](const json& r) { return r.contains("bench") || r.contains("benchError"); }, std::chrono::minutes(10));
        if (!report || report->contains("benchError")) {
            std::fprintf(stderr, "bench: no result: %s\n", report ? report->dump().c_str() : "timed out");
        } else {
            const json& bench = (*report)["bench"];
            const auto raw = bench["samples"]["raw"].get<std::vector<double>>();
            const auto bridge = bench["samples"]["bridge"].get<std::vector<double>>();
            const auto hops = bench["samples"]["hops"].get<std::vector<double>>();
            std::printf("bridge round trip, %d sequential calls per kind (5 alternating rounds)\n", calls);
            std::printf("clock step %.4f ms; %s\n", bench["step"].get<double>(),
                        bench["batch"] == 1 ? "one call per sample"
                                            : ("each sample the mean of " + bench["batch"].dump() + " calls").c_str());
            std::printf("%-8s %10s %10s %10s\n", "", "p50 ms", "p95 ms", "p99 ms");
            for (const auto& [name, values] : {std::pair{"raw", &raw}, std::pair{"bridge", &bridge}})
                std::printf("%-8s %10.4f %10.4f %10.4f\n", name, percentile(*values, 50), percentile(*values, 95),
                            percentile(*values, 99));
            std::printf("%-8s %9.2fx %9.2fx %9.2fx   (goal: p50 and p95 <= 1.50x)\n", "ratio",
                        percentile(bridge, 50) / percentile(raw, 50), percentile(bridge, 95) / percentile(raw, 95),
                        percentile(bridge, 99) / percentile(raw, 99));
            std::printf("two page postMessage hops alone (the page-side part of the bridge's path): p50 %.4f ms = %.2fx raw\n",
                        percentile(hops, 50), percentile(hops, 50) / percentile(raw, 50));
            status = 0;
        }
        std::fflush(stdout);
        app.exit(status);
    });
    shell::run_event_loop(app);
    waiter.join();
    return status;
}
