// Notification latency in the real app on a virtual desktop, in rounds driven by the page:
//
//   1. a bridge round trip ("plugin:notification|is_permission_granted"), timed by the page over
//      ten calls in a row;
//   2. a report posted to the site, from the page's clock before the post to the site's log;
//   3. `new Notification()`, from the page's clock just before construction to the fake server
//      logging the Notify call;
//   4. a click: from the bench's clock just before it asks the fake server to emit
//      ActionInvoked to the page's click listener running;
//   5. the site's service worker's `showNotification()`, from the page's clock just before the
//      call to the fake server logging the Notify call (the engine shows it itself);
//   6. a click on that one: from the bench's clock to the worker's `notificationclick` listener
//      running (the worker's clock).
//
// 1 and 2 are the baselines of the same run; 3 to 6 are printed as ratios against them, and the
// worker's (5, 6) against the page's (3, 4). All
// clocks are the machine's wall clock, in milliseconds with fractions where the source has them
// (the site logs whole milliseconds). Medians over the rounds; the first round, which sets up the
// app's listening connection, is dropped.
//
//   vorda_notify_bench [rounds]   (default 41; run under the end-to-end lock)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "desktop_session.h"

using namespace vorda;
using namespace vorda::e2e;
using Json = nlohmann::json;

namespace {

const char* kPage = R"(
<script>
  const now = () => performance.timeOrigin + performance.now();
  let round = 0;
  async function next() {
    const i = ++round;
    // Ten in a row: the page's clock is coarse.
    const b0 = performance.now();
    for (let k = 0; k < 10; k++) await __VORDA_IPC__.invoke('plugin:notification|is_permission_granted');
    const bridge = (performance.now() - b0) / 10;
    await report({ping: i, t: now()});
    const t = now();
    const note = new Notification('bench-' + i);
    note.addEventListener('click', async () => {
      report({clicked: i, t: now()});
      const registration = await navigator.serviceWorker.ready;
      const w = now();
      await registration.showNotification('worker-' + i, {tag: 'bench-' + i});
      report({workerMark: i, t: w});
    });
    report({mark: i, t, bridge});
  }
  navigator.serviceWorker.addEventListener('message', (event) => {
    if (event.data === 'next') setTimeout(next, 30);
  });
  addEventListener('load', async () => {
    await navigator.serviceWorker.register('/sw.js');
    await navigator.serviceWorker.ready;
    setTimeout(next, 200);
  });
</script>)";

// The worker tells the site when it hears a click, and the page to go on.
const char* kWorker = R"(
self.addEventListener('install', (event) => event.waitUntil(self.skipWaiting()));
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));
self.addEventListener('notificationclick', (event) => {
  const t = performance.timeOrigin + performance.now();
  const i = Number(event.notification.title.slice('worker-'.length));
  event.notification.close();
  event.waitUntil(fetch('/__report', {method: 'POST', body: JSON.stringify({workerClicked: i, t})})
    .then(() => self.clients.matchAll({includeUncontrolled: true}))
    .then((all) => all.forEach((client) => client.postMessage('next'))));
});
)";

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

struct Stats {
    double median = 0, p10 = 0, p90 = 0;
};

Stats stats(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
    };
    return {at(0.5), at(0.1), at(0.9)};
}

std::optional<Json> report_with(DesktopSession& session, const std::string& key, int round) {
    return session.site().wait_for_report(
        [&](const Json& r) { return r.is_object() && r.contains(key) && r[key] == round; }, 30s);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 41;
    DesktopSession session;
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + kPage +
                             "</head><body>bench</body></html>");
    session.file("sw.js", kWorker);
    auto app = session.start_app();

    std::vector<double> bridge, report, notify, click, worker_notify, worker_click;
    const auto notify_logged = [&](uint32_t id) {
        double logged = 0;
        for (const auto& line : session.desktop().calls())
            if (line.value("call", "") == "Notify" && line.value("id", 0u) == id) logged = line["time_ms"].get<double>();
        return logged;
    };
    for (int i = 1; i <= rounds; ++i) {
        const auto call = session.desktop().wait_for_notify(
            [&](const test::NotifyCall& c) { return c.summary == "bench-" + std::to_string(i); },
            30s);
        const auto mark = report_with(session, "mark", i);
        if (!call || !mark) {
            std::cerr << "round " << i << ": no notification reached the server\n"
                      << app->stderr_text();
            return 1;
        }
        double logged = 0;
        for (const auto& line : session.desktop().calls())
            if (line.value("call", "") == "Notify" && line.value("id", 0u) == call->id)
                logged = line["time_ms"].get<double>();
        const auto ping = session.site().wait_for_request(
            [&](const test::SiteRequest& r) {
                return r.path == "/__report" && r.report.is_object() &&
                       r.report.value("ping", 0) == i;
            },
            30s);
        if (!ping) {
            std::cerr << "round " << i << ": no ping\n";
            return 1;
        }

        const double invoked = now_ms();
        session.desktop().invoke_action(call->id, "default");
        const auto clicked = report_with(session, "clicked", i);
        if (!clicked) {
            std::cerr << "round " << i << ": the click did not reach the page\n"
                      << app->stderr_text();
            return 1;
        }
        const auto worker = session.desktop().wait_for_notify(
            [&](const test::NotifyCall& c) { return c.summary == "worker-" + std::to_string(i); }, 30s);
        const auto worker_mark = report_with(session, "workerMark", i);
        if (!worker || !worker_mark) {
            std::cerr << "round " << i << ": the worker's notification did not reach the server\n"
                      << app->stderr_text();
            return 1;
        }
        const double worker_invoked = now_ms();
        session.desktop().invoke_action(worker->id, "default");
        const auto worker_clicked = report_with(session, "workerClicked", i);
        if (!worker_clicked) {
            std::cerr << "round " << i << ": the click did not reach the worker\n" << app->stderr_text();
            return 1;
        }
        if (i == 1) continue;
        worker_notify.push_back(notify_logged(worker->id) - (*worker_mark)["t"].get<double>());
        worker_click.push_back((*worker_clicked)["t"].get<double>() - worker_invoked);
        bridge.push_back((*mark)["bridge"].get<double>());
        report.push_back(static_cast<double>(ping->time_ms) - ping->report["t"].get<double>());
        notify.push_back(logged - (*mark)["t"].get<double>());
        click.push_back((*clicked)["t"].get<double>() - invoked);
    }

    const Stats b = stats(bridge), r = stats(report), n = stats(notify), c = stats(click),
                wn = stats(worker_notify), wc = stats(worker_click);
    std::printf("notify bench: %zu rounds (the first of %d dropped as warm-up)\n", notify.size(),
                rounds);
    std::printf("%-44s %9s %9s %9s\n", "", "median ms", "p10", "p90");
    const auto row = [](const char* name, const Stats& s) {
        std::printf("%-44s %9.2f %9.2f %9.2f\n", name, s.median, s.p10, s.p90);
    };
    row("baseline: bridge round trip (page timed)", b);
    row("baseline: page -> site report (one way)", r);
    row("new Notification() -> server Notify", n);
    row("ActionInvoked -> page click listener", c);
    row("worker showNotification() -> server Notify", wn);
    row("ActionInvoked -> worker notificationclick", wc);
    std::printf("ratios of medians:\n");
    std::printf("  Notify latency / bridge round trip      %6.2f\n", n.median / b.median);
    std::printf("  Notify latency / page->site report      %6.2f\n",
                r.median > 0 ? n.median / r.median : 0.0);
    std::printf("  click latency  / bridge round trip      %6.2f\n", c.median / b.median);
    std::printf("  click latency  / page->site report      %6.2f\n",
                r.median > 0 ? c.median / r.median : 0.0);
    std::printf("  worker Notify latency / page Notify     %6.2f\n", n.median > 0 ? wn.median / n.median : 0.0);
    std::printf("  worker click latency  / page click      %6.2f\n", c.median > 0 ? wc.median / c.median : 0.0);
    std::printf("  worker Notify latency / bridge          %6.2f\n", wn.median / b.median);

    if (const auto window = session.main_window(*app)) session.close_app(*app, *window);
    return 0;
}
