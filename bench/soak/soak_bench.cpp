// Prints what a window left open on a busy chat page costs over a long stretch: the app against
// the floor (bench/startup's least WebKitGTK window, its web process sandboxed), and Chromium's app
// mode where Debian's chromium is installed, all running side by side in one run on the same page
// of the test site. The page gets a message a second over a WebSocket (an image with every tenth),
// keeps the last 300, shows a notification with every thirtieth message and counts the unread
// ones in its title. The first third of the run the windows are shown (the app's window active),
// the second hidden (the app's behind its panel icon, the floor's unmapped; Chromium's app mode
// has no panel icon, so it is minimized), the last minimized.
//
// Every 30 s it reads the PSS and USS (what no other process maps) of every process of each
// program. Once in each third the site stops the messages for a quiet window: after a few seconds'
// settling, 60 s in which it counts each process's CPU time and wakeups (voluntary context
// switches of all its threads). At the end it kills the page's process of each app build and
// lists the processes and their memory 3, 10 and 30 s later, and those of a fresh start of the
// same profile.
//
// vorda_soak_bench [--short] [--pressure] [--install-chromium] [--no-chromium]
//   --short: 3 minutes instead of 30 (thirds of 60 s, 20-s quiet windows, a sample every 10 s).
//   --pressure: adds the floor with the engine's memory-pressure settings made tight (a 96 MiB
//   limit: the engine gives memory back from about 32 MiB of a process's own, all it can from
//   48), whether they lower the long-run figures at all.
//   --install-chromium: installs Debian's chromium first when it is missing (needs root).
//   --no-chromium: leaves Chromium out even where it is installed.
// VORDA_BENCH_OTHER_APP=/path/to/another/build/of/vorda-e2e-other adds that build as a column of its
// own (under a profile of its own, so that the two do not hand over to each other).
//
// The programs share the machine: CPU figures are comparable within one run, not across runs.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "desktop_session.h"
#include "measure.h"
#include "session.h"

using namespace vorda;
using namespace vorda::e2e;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The chat: it connects to the site's chat socket (again, 2 s after a drop) and shows each message;
// a report every 60 messages says it is alive, what it keeps and whether it is seen.
const std::string kChatPage = R"html(<!doctype html><html><head><meta charset="utf-8"><title>Chat</title>
<style>body { font: 14px sans-serif; margin: 0; } #log { padding: 8px; }
.m { padding: 4px 0; border-bottom: 1px solid #eee; } .m img { display: block; width: 256px; height: 256px; }</style>
</head><body><div id="log"></div><script>
const who = new URLSearchParams(location.search).get('who') || 'app';
const report = (o) => fetch('/__report', {method: 'POST', body: JSON.stringify(Object.assign({who}, o))}).catch(() => {});
const log = document.getElementById('log');
let unread = 0;
const looked_at = () => document.visibilityState === 'visible' && document.hasFocus();
const show_unread = () => { document.title = unread ? '(' + unread + ') Chat' : 'Chat'; };
const seen = () => { if (looked_at() && unread) { unread = 0; show_unread(); } };
addEventListener('focus', seen);
document.addEventListener('visibilitychange', seen);
if (window.Notification && Notification.permission === 'default') Notification.requestPermission().catch(() => {});
// A chat site's service worker (it shows its notifications, takes their clicks, receives pushes).
if (navigator.serviceWorker)
  navigator.serviceWorker.register('/chat-worker.js').then(() => report({worker: 'registered'}), (e) => report({worker: String(e)}));
function connect() {
  const socket = new WebSocket('wss://' + location.host + '/__chat-socket');
  socket.onopen = () => report({open: true});
  socket.onclose = () => setTimeout(connect, 2000);
  socket.onmessage = (event) => {
    const m = JSON.parse(event.data);
    const line = document.createElement('div');
    line.className = 'm';
    const from = document.createElement('b');
    from.textContent = m.from + ': ';
    line.append(from, m.text);
    if (m.image) { const img = new Image(256, 256); img.alt = ''; img.src = m.image; line.append(img); }
    log.append(line);
    while (log.childElementCount > 300) log.firstElementChild.remove();
    document.scrollingElement.scrollTop = document.scrollingElement.scrollHeight;
    if (!looked_at()) { unread++; show_unread(); }
    if (m.notify && window.Notification && Notification.permission === 'granted') new Notification(m.from, {body: m.text});
    if (m.n % 60 === 0) report({n: m.n, kept: log.childElementCount, visibility: document.visibilityState,
                                title: document.title, permission: window.Notification ? Notification.permission : 'none'});
  };
}
connect();
</script></body></html>)html";

const char* kChatWorker =
    "self.addEventListener('install', () => self.skipWaiting());\n"
    "self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));\n"
    "self.addEventListener('notificationclick', (event) => { event.notification.close();"
    " event.waitUntil(self.clients.matchAll().then((all) => all.length && all[0].focus())); });\n";

struct Plan {
    int third_s = 600;       // each of shown, hidden, minimized
    int quiet_at_s = 200;    // into each third
    int settle_s = 10;       // after the messages stop, before the count starts
    int quiet_s = 60;        // the count
    int sample_every_s = 30;
    int total_s() const { return 3 * third_s; }
};

enum class Kind { App, Floor, Browser };

struct ProcessMemory {
    std::string role;
    long pss_kib = 0;
    long uss_kib = 0;
};
using MemorySample = std::map<pid_t, ProcessMemory>;

struct ProcessCount {
    std::string role;
    long ticks = 0;
    std::map<pid_t, long> switches;  // by thread
};

// A thread's name (/proc/<pid>/task/<tid>/comm); empty once it has gone.
std::string thread_name(pid_t pid, pid_t thread) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}
using CountSample = std::map<pid_t, ProcessCount>;

// What a quiet window measured of one process.
struct QuietFigures {
    std::string role;
    double cpu_percent = 0;
    double wakeups_per_s = 0;
    // The threads that woke, by name (threads of one name summed), most wakeups first.
    std::vector<std::pair<std::string, double>> threads = {};
};

struct Column {
    std::string name;
    Kind kind;
    bench::Program program;
    std::unique_ptr<test::Child> child = nullptr;
    std::unique_ptr<test::PanelHost> host = nullptr;  // an app build's panel item
    std::map<int, MemorySample> memory = {};          // by seconds into the run
    // By the third's name ("shown", "hidden", "minimized"), by pid.
    std::map<std::string, std::map<pid_t, QuietFigures>> quiet = {};
};

MemorySample read_memory(pid_t root) {
    MemorySample sample;
    for (const pid_t pid : bench::process_tree(root)) {
        const auto facts = bench::memory_facts(pid);
        if (facts.pss_kib == 0) continue;  // gone, or a zombie
        sample[pid] = {bench::role_of(pid, root), facts.pss_kib, facts.private_kib};
    }
    return sample;
}

CountSample read_counts(pid_t root) {
    CountSample sample;
    for (const pid_t pid : bench::process_tree(root))
        sample[pid] = {bench::role_of(pid, root), bench::cpu_ticks(pid), bench::voluntary_switches(pid)};
    return sample;
}

double mib(long kib) { return kib / 1024.0; }

long total_pss(const MemorySample& sample) {
    long total = 0;
    for (const auto& [pid, memory] : sample) total += memory.pss_kib;
    return total;
}

long total_uss(const MemorySample& sample) {
    long total = 0;
    for (const auto& [pid, memory] : sample) total += memory.uss_kib;
    return total;
}

// The sample taken at `at` seconds, or the latest before it.
const MemorySample* sample_at(const Column& column, int at) {
    const MemorySample* found = nullptr;
    for (const auto& [when, sample] : column.memory)
        if (when <= at) found = &sample;
    return found;
}

std::optional<test::WindowId> window_of(const DesktopSession& session, pid_t pid, std::chrono::milliseconds timeout) {
    test::WindowQuery query;
    query.pid = pid;
    query.only_visible = true;
    return test::find_window(session.display(), query, timeout);
}

bool has_window(const DesktopSession& session, pid_t pid) {
    test::WindowQuery query;
    query.pid = pid;
    query.only_visible = true;
    return !test::search_windows(session.display(), query).empty();
}

bool minimize(const DesktopSession& session, pid_t pid) {
    const auto window = window_of(session, pid, std::chrono::seconds(10));
    if (!window) return false;
    if (!test::xdotool(session.display(), {"windowminimize", test::window_id_hex(*window)}).ok()) return false;
    // The window manager unmaps a minimized window.
    return test::wait_until([&] { return !has_window(session, pid); }, std::chrono::seconds(10));
}

void fail(const std::string& what, const Column& column) {
    std::fprintf(stderr, "%s: %s\n%s\n", column.name.c_str(), what.c_str(),
                 column.child ? column.child->stderr_text().c_str() : "");
    std::exit(1);
}

// Puts every window in the state of the third that begins.
void enter(DesktopSession& session, std::vector<Column>& columns, const std::string& third) {
    for (auto& column : columns) {
        const pid_t pid = column.child->pid();
        if (third == "hidden") {
            if (column.kind == Kind::App) {
                const auto window = window_of(session, pid, std::chrono::seconds(10));
                if (!window || !session.close_until_hidden(*column.child, *window)) fail("the close did not hide the window", column);
            } else if (column.kind == Kind::Floor) {
                column.child->signal(SIGUSR1);
                if (!test::wait_until([&] { return !has_window(session, pid); }, std::chrono::seconds(10)))
                    fail("the window did not hide", column);
            } else if (!minimize(session, pid)) {
                fail("the window did not minimize", column);
            }
        } else if (third == "minimized") {
            if (column.kind == Kind::Browser) continue;  // minimized since the hidden third
            if (column.kind == Kind::App) column.host->click("Show");
            else column.child->signal(SIGUSR2);
            if (!window_of(session, pid, std::chrono::seconds(10))) fail("the window did not show again", column);
            if (!minimize(session, pid)) fail("the window did not minimize", column);
        }
    }
    if (third == "shown") {
        // The app's window is the one in use, as a chat window is while it is read.
        const auto window = window_of(session, columns.front().child->pid(), std::chrono::seconds(10));
        if (window) test::xdotool(session.display(), {"windowactivate", test::window_id_hex(*window)});
    }
}

void set_quiet(DesktopSession& session, bool quiet) {
    test::https_get(session.site().url(std::string("/__chat-quiet?on=") + (quiet ? "1" : "0")));
}

// How long ago a process started, in seconds (-1 once it has gone).
double age_s(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    long long started = 0;
    // After the command, the state is field 3 and the start time (clock ticks after boot) field 22.
    for (int index = 3; rest >> field; ++index)
        if (index == 22) started = std::stoll(field);
    std::ifstream uptime_file("/proc/uptime");
    double uptime = 0;
    uptime_file >> uptime;
    return uptime - static_cast<double>(started) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The processes of a sample, one line each: role, pid, PSS, USS (and how long ago each started).
void print_processes(const MemorySample& sample, const char* indent, bool ages = false) {
    for (const auto& [pid, memory] : sample) {
        std::printf("%s%-24s %7d  PSS %7.1f  USS %7.1f", indent, memory.role.c_str(), pid, mib(memory.pss_kib),
                    mib(memory.uss_kib));
        if (ages) std::printf("  started %.0f s ago", age_s(pid));
        // The engine runs a site's service worker on a thread of that name, in the page's web
        // process or in one of its own.
        if (ages && memory.role == "web") {
            std::error_code error;
            for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
                std::ifstream comm(task.path() / "comm");
                std::string name;
                std::getline(comm, name);
                if (name.find("ServiceWorker") != std::string::npos) {
                    std::printf(", runs a service worker");
                    break;
                }
            }
        }
        std::printf("\n");
    }
}

std::string minutes(int seconds) {
    char text[32];
    if (seconds % 60 == 0) std::snprintf(text, sizeof text, "%d min", seconds / 60);
    else std::snprintf(text, sizeof text, "%d s", seconds);
    return text;
}

// How many times a page opened its chat so far.
size_t chats_opened(DesktopSession& session) {
    size_t count = 0;
    for (const auto& r : session.site().reports()) count += r.is_object() && r.contains("open");
    return count;
}

// Waits until a page opens its chat after the first `before` openings; how long that took.
std::optional<double> wait_opened(DesktopSession& session, size_t before, std::chrono::seconds timeout) {
    const auto from = Clock::now();
    if (!test::wait_until([&] { return chats_opened(session) > before; }, timeout)) return std::nullopt;
    return std::chrono::duration<double>(Clock::now() - from).count();
}

void print_total(const MemorySample& sample) {
    std::printf("    %-24s          PSS %7.1f  USS %7.1f\n", "total", mib(total_pss(sample)), mib(total_uss(sample)));
}

// Kills the page's process of an app build (its largest web process) and lists what is left
// 3, 10 and 30 s after; then ends the build and starts it again on the same profile (its site's
// service worker registered, as after any earlier start) and lists a fresh start's processes 10 s
// after its page opened its chat.
void crash_and_recover(DesktopSession& session, Column& column) {
    const pid_t pid = column.child->pid();
    if (!has_window(session, pid)) {
        if (const auto window = test::search_windows(session.display(), {.pid = pid, .only_visible = false}); !window.empty())
            test::xdotool(session.display(), {"windowactivate", test::window_id_hex(window.front())});
    }
    const MemorySample before = read_memory(pid);
    pid_t page = 0;
    long largest = 0;
    for (const auto& [process, memory] : before) {
        if (memory.role == "web" && memory.pss_kib > largest) {
            largest = memory.pss_kib;
            page = process;
        }
    }
    std::printf("\n%s: the page's process %d (PSS %.1f MiB) killed; before it:\n", column.name.c_str(), page, mib(largest));
    print_processes(before, "    ", true);
    print_total(before);
    if (!page) return;
    const size_t opened = chats_opened(session);
    kill(page, SIGKILL);
    const auto killed = Clock::now();
    if (const auto took = wait_opened(session, opened, std::chrono::seconds(30)))
        std::printf("  the page opened its chat again %.1f s after the kill\n", *took);
    else
        std::printf("  the page did not open its chat again within 30 s\n");
    for (const int after : {3, 10, 30}) {
        std::this_thread::sleep_until(killed + std::chrono::seconds(after));
        const MemorySample now = read_memory(pid);
        std::printf("  %d s after the kill:\n", after);
        print_processes(now, "    ", true);
        print_total(now);
    }

    bench::end_program(*column.child, column.name);
    const size_t before_start = chats_opened(session);
    auto options = bench::child_options(session, column.program);
    options.cwd = session.home();
    column.child = std::make_unique<test::Child>(std::move(options));
    if (!wait_opened(session, before_start, std::chrono::seconds(60))) {
        std::printf("  a fresh start of the same profile did not open its chat within 60 s\n");
        return;
    }
    const auto started = Clock::now();
    std::this_thread::sleep_until(started + std::chrono::seconds(10));
    const MemorySample fresh = read_memory(column.child->pid());
    std::printf("  a fresh start of the same profile, 10 s after its page opened its chat:\n");
    print_processes(fresh, "    ", true);
    print_total(fresh);
}

}  // namespace

int main(int argc, char** argv) {
    bool short_run = false, install_chromium = false, no_chromium = false, pressure = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--short") == 0) short_run = true;
        else if (std::strcmp(argv[i], "--pressure") == 0) pressure = true;
        else if (std::strcmp(argv[i], "--install-chromium") == 0) install_chromium = true;
        else if (std::strcmp(argv[i], "--no-chromium") == 0) no_chromium = true;
        else {
            std::fprintf(stderr, "usage: %s [--short] [--pressure] [--install-chromium] [--no-chromium]\n", argv[0]);
            return 2;
        }
    }
    Plan plan;
    if (short_run) plan = {.third_s = 60, .quiet_at_s = 15, .settle_s = 5, .quiet_s = 20, .sample_every_s = 10};
    if (install_chromium && !no_chromium && !bench::chromium_program()) {
        std::printf("installing Debian's chromium (a peer to compare with, not part of the product)\n");
        std::fflush(stdout);
        if (std::system("DEBIAN_FRONTEND=noninteractive apt-get install -y -q chromium >/dev/null") != 0)
            std::fprintf(stderr, "apt-get install chromium failed: Chromium is left out\n");
    }

    DesktopSession session({.panel = true});
    session.page("/app", kChatPage);
    session.file("chat-worker.js", kChatWorker);
    // The product's timings build (the end-to-end build's recovery pings are shortened), kept
    // running behind its panel icon when closed.
    const std::string app_id = "example.vorda.EndToEnd-Other";
    const char* other = std::getenv("VORDA_BENCH_OTHER_APP");
    if (other && !*other) other = nullptr;
    for (const std::string& folder : {app_id, app_id + ".profile-base"})
        test::write_file(session.home() / "config" / folder / "preferences.ini", "[Background]\nKeepRunningWhenClosed=true\n");

    test::TempDir floor_data("vorda-soak-floor"), pressure_data("vorda-soak-pressure"), chromium_data("vorda-soak-chromium");
    std::vector<Column> columns;
    columns.push_back({"app", Kind::App, {"app", {VORDA_E2E_OTHER_APP}}});
    if (other) columns.push_back({"app, other build", Kind::App, {"app, other build", {other, "--profile", "base"}}});
    columns.push_back({"floor", Kind::Floor,
                       {"floor", bench::floor_argv(VORDA_BARE_WEBVIEW, session.site().url("/app?who=floor"),
                                                   floor_data.path(), "never,early,sandbox,signals"),
                        {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}}});
    if (pressure) {
        columns.push_back({"floor, tight pressure", Kind::Floor,
                           {"floor, tight pressure",
                            bench::floor_argv(VORDA_BARE_WEBVIEW, session.site().url("/app?who=pressure"),
                                              pressure_data.path(), "never,early,sandbox,signals,tight-pressure"),
                            {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}}});
    }
    if (const auto chromium = bench::chromium_program(); chromium && !no_chromium) {
        columns.push_back({"Chromium --app", Kind::Browser,
                           {"Chromium --app",
                            bench::chromium_app_argv(*chromium, session.site().url("/app?who=chromium"), chromium_data.path())}});
    } else {
        std::printf("Chromium is not installed (the Debian package chromium; --install-chromium installs it): "
                    "its column is left out\n");
    }

    // Each app build's panel item is the one that registers after it starts.
    size_t items = 0;
    for (auto& column : columns) {
        auto options = bench::child_options(session, column.program);
        options.cwd = session.home();
        column.child = std::make_unique<test::Child>(std::move(options));
        if (!window_of(session, column.child->pid(), std::chrono::seconds(60))) fail("no window", column);
        if (column.kind != Kind::App) continue;
        if (!test::wait_until([&] { return session.panel()->items().size() > items; }, std::chrono::seconds(30)))
            fail("no panel item", column);
        column.host = std::make_unique<test::PanelHost>(session.bus(), session.panel()->items()[items++]);
    }
    if (!test::wait_until([&] { return chats_opened(session) >= columns.size(); }, std::chrono::seconds(60))) {
        std::fprintf(stderr, "not every page opened its chat (%zu of %zu)\n", chats_opened(session), columns.size());
        return 1;
    }
    std::printf("soak of %s: %zu programs side by side, a message a second; PSS and USS every %d s; quiet windows "
                "of %d s (after %d s settling) %d s into each third\n",
                minutes(plan.total_s()).c_str(), columns.size(), plan.sample_every_s, plan.quiet_s, plan.settle_s,
                plan.quiet_at_s);
    std::fflush(stdout);

    const char* thirds[] = {"shown", "hidden", "minimized"};
    const auto start = Clock::now();
    // Each column's counts at the start of each third's quiet window.
    std::vector<std::map<std::string, CountSample>> counts_before(columns.size());
    for (int t = 0; t <= plan.total_s(); ++t) {
        std::this_thread::sleep_until(start + std::chrono::seconds(t));
        const int third = std::min(2, t / plan.third_s);
        const int into = t - third * plan.third_s;
        if (into == 0 && t < plan.total_s()) {
            enter(session, columns, thirds[third]);
            std::printf("%5d s: %s\n", t, thirds[third]);
            std::fflush(stdout);
        }
        if (into == plan.quiet_at_s) set_quiet(session, true);
        if (into == plan.quiet_at_s + plan.settle_s) {
            for (size_t i = 0; i < columns.size(); ++i) counts_before[i][thirds[third]] = read_counts(columns[i].child->pid());
        }
        if (into == plan.quiet_at_s + plan.settle_s + plan.quiet_s) {
            const double seconds = plan.quiet_s;
            const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
            for (size_t i = 0; i < columns.size(); ++i) {
                const CountSample after = read_counts(columns[i].child->pid());
                for (const auto& [pid, was] : counts_before[i][thirds[third]]) {
                    const auto now = after.find(pid);
                    if (now == after.end()) continue;
                    QuietFigures figures{
                        was.role, 100.0 * static_cast<double>(now->second.ticks - was.ticks) / ticks / seconds,
                        static_cast<double>(bench::switches_between(was.switches, now->second.switches)) / seconds};
                    std::map<std::string, double> by_name;
                    for (const auto& [thread, count] : now->second.switches) {
                        const auto before = was.switches.find(thread);
                        const long woke = count - (before == was.switches.end() ? 0 : before->second);
                        if (woke > 0) by_name[thread_name(pid, thread)] += static_cast<double>(woke) / seconds;
                    }
                    figures.threads.assign(by_name.begin(), by_name.end());
                    std::sort(figures.threads.begin(), figures.threads.end(),
                              [](const auto& a, const auto& b) { return a.second > b.second; });
                    columns[i].quiet[thirds[third]][pid] = std::move(figures);
                }
            }
            set_quiet(session, false);
        }
        if (t % plan.sample_every_s == 0) {
            std::printf("%5d s:", t);
            for (auto& column : columns) {
                column.memory[t] = read_memory(column.child->pid());
                std::printf("  %s %.1f MiB", column.name.c_str(), mib(total_pss(column.memory[t])));
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }

    // ---- The table -------------------------------------------------------------------------
    const int early = std::min(60, plan.total_s() / 6), middle = plan.total_s() / 2, end = plan.total_s();
    std::printf("\nmemory, MiB (summed over each program's processes; the programs ran side by side, so shared "
                "pages are split between them):\n");
    std::printf("  %-22s %-15s %-15s %-15s %s\n", "", ("at " + minutes(early)).c_str(),
                ("at " + minutes(middle)).c_str(), ("at " + minutes(end)).c_str(), "growth, second half");
    for (const auto& column : columns) {
        const MemorySample *a = sample_at(column, early), *b = sample_at(column, middle), *c = sample_at(column, end);
        if (!a || !b || !c) continue;
        std::printf("  %-22s PSS %-11.1f PSS %-11.1f PSS %-11.1f PSS %+.1f\n", column.name.c_str(), mib(total_pss(*a)),
                    mib(total_pss(*b)), mib(total_pss(*c)), mib(total_pss(*c) - total_pss(*b)));
        std::printf("  %-22s USS %-11.1f USS %-11.1f USS %-11.1f USS %+.1f\n", "", mib(total_uss(*a)),
                    mib(total_uss(*b)), mib(total_uss(*c)), mib(total_uss(*c) - total_uss(*b)));
    }
    std::printf("\nby process (role, pid: PSS / USS at %s, %s, %s):\n", minutes(early).c_str(), minutes(middle).c_str(),
                minutes(end).c_str());
    for (const auto& column : columns) {
        std::printf("  %s\n", column.name.c_str());
        std::set<pid_t> pids;
        for (const int at : {early, middle, end})
            if (const auto* sample = sample_at(column, at))
                for (const auto& [pid, memory] : *sample) pids.insert(pid);
        for (const pid_t pid : pids) {
            std::string role;
            std::printf("    ");
            std::string figures;
            for (const int at : {early, middle, end}) {
                const auto* sample = sample_at(column, at);
                const auto found = sample ? sample->find(pid) : MemorySample::const_iterator();
                char cell[48];
                if (sample && found != sample->end()) {
                    role = found->second.role;
                    std::snprintf(cell, sizeof cell, "  %6.1f / %6.1f", mib(found->second.pss_kib), mib(found->second.uss_kib));
                } else {
                    std::snprintf(cell, sizeof cell, "  %15s", "-");
                }
                figures += cell;
            }
            std::printf("%-24s %7d%s\n", role.c_str(), pid, figures.c_str());
        }
    }

    std::printf("\nquiet windows (%d s, no messages): CPU, %% of one core, and wakeups/s, by process:\n", plan.quiet_s);
    for (const char* third : thirds) {
        std::printf("  %s\n", third);
        for (const auto& column : columns) {
            const auto found = column.quiet.find(third);
            if (found == column.quiet.end()) continue;
            double cpu = 0, wakeups = 0;
            for (const auto& [pid, figures] : found->second) {
                cpu += figures.cpu_percent;
                wakeups += figures.wakeups_per_s;
            }
            std::printf("    %-22s total %6.2f %% %7.2f/s\n", column.name.c_str(), cpu, wakeups);
            for (const auto& [pid, figures] : found->second) {
                if (figures.cpu_percent == 0 && figures.wakeups_per_s == 0) continue;
                std::printf("      %-22s %7d %6.2f %% %7.2f/s  (", figures.role.c_str(), pid, figures.cpu_percent,
                            figures.wakeups_per_s);
                for (size_t t = 0; t < figures.threads.size() && t < 6; ++t)
                    std::printf("%s%s %.2f", t ? ", " : "", figures.threads[t].first.c_str(), figures.threads[t].second);
                std::printf(")\n");
            }
        }
    }

    // ---- What the issue holds the app to ---------------------------------------------------
    const auto growth = [&](const Column& column) {
        const MemorySample *b = sample_at(column, middle), *c = sample_at(column, end);
        return b && c ? mib(total_pss(*c) - total_pss(*b)) : 0.0;
    };
    const auto end_pss = [&](const Column& column) {
        const MemorySample* c = sample_at(column, end);
        return c ? mib(total_pss(*c)) : 0.0;
    };
    const auto wakeups_of = [&](const Column& column, const std::string& role) {
        double total = 0;
        if (const auto found = column.quiet.find("hidden"); found != column.quiet.end())
            for (const auto& [pid, figures] : found->second)
                if (figures.role == role) total += figures.wakeups_per_s;
        return total;
    };
    const Column& app = columns.front();
    const Column* floor = nullptr;
    const Column* chromium = nullptr;
    for (const auto& column : columns) {
        // The floor is the first of its kind (the one with the engine's defaults).
        if (column.kind == Kind::Floor && !floor) floor = &column;
        if (column.kind == Kind::Browser && !chromium) chromium = &column;
    }
    std::printf("\nchecks:\n");
    if (floor)
        std::printf("  growth over the second half: app %+.1f MiB, floor %+.1f MiB (at most the floor's + 2): %s\n",
                    growth(app), growth(*floor), growth(app) <= growth(*floor) + 2 ? "yes" : "NO");
    if (chromium)
        std::printf("  PSS at the end: app %.1f MiB, Chromium %.1f MiB, ratio %.2f (at most 0.6): %s\n", end_pss(app),
                    end_pss(*chromium), end_pss(app) / end_pss(*chromium),
                    end_pss(app) <= 0.6 * end_pss(*chromium) ? "yes" : "NO");
    std::printf("  hidden and quiet, the app's UI process wakes %.2f/s (at most 1): %s\n", wakeups_of(app, "UI"),
                wakeups_of(app, "UI") <= 1 ? "yes" : "NO");
    if (floor)
        std::printf("  hidden and quiet, the web process wakes %.2f/s, the floor's %.2f/s: %s\n", wakeups_of(app, "web"),
                    wakeups_of(*floor, "web"), wakeups_of(app, "web") <= wakeups_of(*floor, "web") ? "no more often" : "MORE OFTEN");

    // ---- A crash of the page's process, and the recovery -----------------------------------
    for (auto& column : columns)
        if (column.kind == Kind::App) crash_and_recover(session, column);

    for (auto& column : columns) bench::end_program(*column.child, column.name);
    return 0;
}
