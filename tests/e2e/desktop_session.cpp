#include "desktop_session.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace vorda::e2e {

namespace fs = std::filesystem;

DesktopSession::DesktopSession(SessionOptions options) : m_options(std::move(options)) {
    // With this file GLib takes the app for a sandboxed one and asks the desktop portal for its
    // network state, proxies and launches, which the test desktop does not all answer.
    if (fs::exists("/.flatpak-info") && !g_getenv("FLATPAK_ID"))
        throw std::runtime_error("/.flatpak-info exists on this machine, which makes every GLib program behave as "
                                 "if sandboxed; remove it (scripts/test.sh removes an empty one) to run these tests");
    // Without a network the app's recovery behaves as on a machine that is offline: each case
    // (in a network namespace of its own, or on the host) must have one, the way users do.
    if (!g_network_monitor_get_network_available(g_network_monitor_get_default()))
        throw std::runtime_error("the desktop's network monitor reports no network here (in a network namespace, it "
                                 "needs a default route); the end-to-end tests expect one");
    if (fs::exists(VORDA_E2E_FIXTURES))
        fs::copy(VORDA_E2E_FIXTURES, m_root.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::create_directories(data_home());
    if (m_options.bus) {
        test::PrivateBusOptions bus;
        const bool portal_on_demand = m_options.portal && m_options.portal_activatable;
        if (portal_on_demand)
            bus.activatable.push_back(
                {"org.freedesktop.portal.Desktop",
                 {VORDA_FAKE_DESKTOP_EXE, "--portal", "--no-control", "--color-scheme",
                  std::to_string(m_options.color_scheme), "--start-delay-ms",
                  std::to_string(m_options.portal_start_delay.count()), "--log",
                  (m_home.path() / "portal-calls.jsonl").string()}});
        m_bus = std::make_unique<test::PrivateBus>(bus);
        if (m_options.notifications || (m_options.portal && !portal_on_demand)) {
            test::FakeDesktopOptions desktop;
            desktop.notifications = m_options.notifications;
            desktop.portal = m_options.portal && !portal_on_demand;
            desktop.color_scheme = m_options.color_scheme;
            desktop.notify_delay = m_options.notify_delay;
            m_desktop = std::make_unique<test::FakeDesktop>(*m_bus, desktop);
        }
        if (m_options.panel) m_panel = std::make_unique<test::FakePanel>(*m_bus);
    }
    if (m_options.display && m_options.display_kind == DisplayKind::Wayland) {
        m_compositor = std::make_unique<test::HeadlessCompositor>();
    } else if (m_options.display) {
        m_display = std::make_unique<test::VirtualDisplay>();
        m_display_name = m_display->display();
    }
    if (m_options.audio) {
        if (!m_compositor) {
            m_runtime = std::make_unique<test::TempDir>("vorda-runtime");
            fs::permissions(m_runtime->path(), fs::perms::owner_all);
        }
        m_audio = std::make_unique<test::NullAudioServer>(runtime_dir());
    }
    start_site();
    for (const auto& launcher : m_options.launchers) m_launchers.add(launcher);
}

// Until start_site runs again m_site is null, so site() and wait_report must not be used in
// between.
void DesktopSession::stop_site() { m_site.reset(); }

// Also the constructor's last step but one. The new site is built before the assignment drops an
// old one, so call stop_site first; otherwise two sites would exist at once for the same port.
void DesktopSession::start_site() {
    test::TestSiteOptions site;
    site.root = m_root.path();
    site.port = VORDA_E2E_SITE_PORT;
    if (!m_options.site_cert.empty()) site.cert = m_options.site_cert;
    if (!m_options.site_key.empty()) site.key = m_options.site_key;
    m_site = std::make_unique<test::TestSite>(site);
}

// Members go in reverse order of declaration: the fake panel and desktop before the bus they were
// built on, the site before the folder it serves. Keep that order in the header.
DesktopSession::~DesktopSession() = default;

std::filesystem::path DesktopSession::runtime_dir() const {
    if (m_compositor) return m_compositor->runtime_dir();
    return m_runtime ? m_runtime->path() : fs::path();
}

// A panel is created only together with a bus, so *m_bus is valid once m_panel is set.
std::unique_ptr<test::PanelHost> DesktopSession::panel_host(std::chrono::milliseconds timeout) {
    if (!m_panel) return nullptr;
    const auto item = m_panel->wait_for_item(timeout);
    if (!item) return nullptr;
    return std::make_unique<test::PanelHost>(*m_bus, *item);
}

void DesktopSession::page(const std::string& path, const std::string& html) {
    // Leading slashes go, then a name without an extension gets ".html": "/app" becomes
    // "app.html", "/frames/a.html" stays "frames/a.html". Any dot in the last part counts, so
    // "/v1.2" has the extension ".2" and is written as "v1.2".
    std::string relative = path.substr(path.find_first_not_of('/'));
    if (fs::path(relative).extension().empty()) relative += ".html";
    m_root.write(relative, html);
}

void DesktopSession::file(const std::string& relative, const std::string& contents) { m_root.write(relative, contents); }

// Has its own copy of the fixtures, so pages written here do not appear on the session's site.
// Certificate and key stay at the site's defaults, whatever the session's options name.
OtherPortSite::OtherPortSite() {
    if (fs::exists(VORDA_E2E_FIXTURES))
        fs::copy(VORDA_E2E_FIXTURES, m_root.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    test::TestSiteOptions options;
    options.root = m_root.path();
    options.port = kPort;
    m_site = std::make_unique<test::TestSite>(options);
}

void OtherPortSite::page(const std::string& path, const std::string& html) {
    std::string relative = path.substr(path.find_first_not_of('/'));
    if (fs::path(relative).extension().empty()) relative += ".html";
    m_root.write(relative, html);
}

void OtherPortSite::file(const std::string& relative, const std::string& contents) { m_root.write(relative, contents); }

// Takes one pass over /proc to note each process's parent, state and name, then walks up the
// parents in that snapshot. Processes started after the pass are not seen.
std::vector<pid_t> web_processes_of(pid_t app) {
    struct Process {
        pid_t parent = 0;
        char state = 0;
        std::string name;
    };
    std::map<pid_t, Process> processes;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only the all-digit entries of /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process may end between the listing and this read; it is skipped.
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        // For "42 (a) b) S 7 ..." the first "(" and the last ")" give the name "a) b", and the
        // rest yields state S and parent 7.
        Process process;
        process.name = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 1));
        rest >> process.state >> process.parent;
        processes[static_cast<pid_t>(std::stoi(name))] = process;
    }
    // In the engine's sandbox the web process is a grandchild, under the sandbox's own helper
    // processes: every descendant counts.
    const auto descends_from_app = [&](pid_t pid) {
        // With app 10, helper 20 and web process 30, the first step sees parent 20 and moves up,
        // the second sees parent 10 and answers true. The limit of eight steps also ends the walk
        // if ids reused during the pass form a loop.
        for (int depth = 0; depth < 8; ++depth) {
            const auto it = processes.find(pid);
            if (it == processes.end()) return false;
            if (it->second.parent == app) return true;
            pid = it->second.parent;
        }
        return false;
    };
    std::vector<pid_t> found;
    for (const auto& [pid, process] : processes) {
        // The kernel keeps 15 characters of the name.
        if (process.state != 'Z' && process.name.starts_with("WebKitWebProces") && descends_from_app(pid))
            found.push_back(pid);
    }
    return found;
}

void DesktopSession::drive_to(const std::string& url) {
    // The number rises with each call, so going to the same url twice is two instructions. The
    // first is 1, above the 0 a page assumes when it has followed none.
    m_root.write("drive.json", nlohmann::json({{"seq", ++m_drive_seq}, {"go", url}}).dump());
}

std::map<std::string, std::optional<std::string>> DesktopSession::app_env() const {
    std::map<std::string, std::optional<std::string>> env;
    env["DISPLAY"] = m_display ? std::optional<std::string>(m_display_name) : std::optional<std::string>(":999");
    env["WAYLAND_DISPLAY"] = std::nullopt;
    env["DBUS_SESSION_BUS_ADDRESS"] =
        m_bus ? m_bus->address() : std::string("unix:path=" + (m_home.path() / "no-bus").string());
    env["PATH"] = m_launchers.path_with_bin_first("/usr/local/bin:/usr/bin:/bin");
    env["HOME"] = m_home.path().string();
    env["XDG_DATA_HOME"] = data_home().string();
    env["XDG_CONFIG_HOME"] = (m_home.path() / "config").string();
    env["XDG_CACHE_HOME"] = (m_home.path() / "cache").string();
    env["XDG_RUNTIME_DIR"] = std::nullopt;
    if (m_compositor) {
        env["DISPLAY"] = std::nullopt;
        env["WAYLAND_DISPLAY"] = m_compositor->display();
        env["XDG_RUNTIME_DIR"] = m_compositor->runtime_dir().string();
    }
    if (m_runtime) env["XDG_RUNTIME_DIR"] = m_runtime->path().string();
    env["GDK_BACKEND"] = std::nullopt;
    env["APPIMAGE"] = std::nullopt;
    env["APPDIR"] = std::nullopt;
    env["G_MESSAGES_DEBUG"] = std::nullopt;
    // The app's words in English whatever the test run's own locale; a case sets LANG for another.
    env["LANG"] = "C.UTF-8";
    env["LC_ALL"] = std::nullopt;
    env["LC_MESSAGES"] = std::nullopt;
    env["LANGUAGE"] = std::nullopt;
    // Software GL, as Xvfb has no GPU: the app picks its CPU rendering mode from that by itself
    // (VORDA_RENDERING, when set for the test run, forces a mode). The engine's own switch is
    // left to the app's choice.
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = std::nullopt;
    env["LIBGL_ALWAYS_SOFTWARE"] = "1";
    return env;
}

std::unique_ptr<test::Child> DesktopSession::start_app(std::vector<std::string> args,
                                                       std::map<std::string, std::optional<std::string>> env,
                                                       const std::string& program) {
    test::ChildOptions options;
    options.argv.push_back(program);
    for (auto& arg : args) options.argv.push_back(std::move(arg));
    options.env = app_env();
    // The caller's entries come last and win key by key: passing PATH replaces the one with the
    // recorders first, while the other variables stay.
    for (auto& [key, value] : env) options.env[key] = value;
    options.cwd = m_home.path();
    return std::make_unique<test::Child>(std::move(options));
}

std::optional<test::WindowId> DesktopSession::main_window(const test::Child& app, std::chrono::milliseconds timeout) {
    test::WindowQuery query;
    // Anchored at both ends, so a longer title that merely contains the word does not match.
    query.name = "^VORDA$";
    query.pid = app.pid();
    query.only_visible = true;
    return test::find_window(m_display_name, query, timeout);
}

std::optional<nlohmann::json> DesktopSession::wait_report(const std::string& key, std::chrono::milliseconds timeout) {
    return m_site->wait_for_report([&](const nlohmann::json& r) { return r.is_object() && r.contains(key); }, timeout);
}

std::optional<nlohmann::json> DesktopSession::wait_report(const std::string& key, const nlohmann::json& value,
                                                          std::chrono::milliseconds timeout) {
    // The order of the tests matters: r is const, and reading a missing key from a const JSON
    // object is undefined, so contains must come before r[key].
    return m_site->wait_for_report(
        [&](const nlohmann::json& r) { return r.is_object() && r.contains(key) && r[key] == value; }, timeout);
}

void DesktopSession::click_at(test::WindowId window, int page_x, int page_y, int button,
                              const std::vector<std::string>& modifiers) {
    const auto geometry = test::window_geometry(m_display_name, window);
    ASSERT_TRUE(geometry) << "no geometry for the window";
    ASSERT_TRUE(test::move_pointer(m_display_name, geometry->x + page_x, geometry->y + page_y));
    for (const auto& key : modifiers) test::xdotool(m_display_name, {"keydown", key});
    test::xdotool(m_display_name, {"click", std::to_string(button)});
    for (const auto& key : modifiers) test::xdotool(m_display_name, {"keyup", key});
}

void DesktopSession::click_rect(test::WindowId window, const nlohmann::json& rect, int button,
                                const std::vector<std::string>& modifiers) {
    ASSERT_TRUE(rect.is_object()) << rect.dump();
    // Missing members count as 0 and the fraction is cut off: x 10 with width 101 gives 60.5, so
    // 60.
    const int x = static_cast<int>(rect.value("x", 0.0) + rect.value("width", 0.0) / 2);
    const int y = static_cast<int>(rect.value("y", 0.0) + rect.value("height", 0.0) / 2);
    click_at(window, x, y, button, modifiers);
}

std::optional<test::ExitStatus> DesktopSession::close_app(test::Child& app, test::WindowId window) {
    // The user's close: the window manager's Alt+F4. On a loaded machine the key can reach the
    // window manager before it has made the window active, and the close goes nowhere: a window
    // still on screen a few seconds later did not get it, and the user presses it again. A
    // window that went while the process stays is the app's fault and is not retried.
    const auto shown = [&] {
        const auto windows = test::search_windows(m_display_name, {.pid = app.pid()});
        return std::find(windows.begin(), windows.end(), window) != windows.end();
    };
    test::close_window(m_display_name, window);
    // At most three closes are sent: at the start and after each 5-second wait that ends with the
    // window still shown. With the last wait of 30 seconds, an app that never exits takes about 40
    // seconds to report.
    for (int again = 0; again < 2; ++again) {
        if (auto status = app.wait_for_exit(5s)) return status;
        if (!shown()) break;
        test::close_window(m_display_name, window);
    }
    if (auto status = app.wait_for_exit(30s)) return status;
    std::cerr << "the app did not exit after its window was closed" << (shown() ? " (the window is still shown)" : "")
              << "; its standard error:\n"
              << app.stderr_text();
    return std::nullopt;
}

bool DesktopSession::close_until_hidden(const test::Child& app, test::WindowId window) {
    // As close_app: the window manager's Alt+F4 can come before it made the window active.
    const auto hidden = [&] { return test::search_windows(m_display_name, {.pid = app.pid()}).empty(); };
    for (int attempt = 0; attempt < 3; ++attempt) {
        test::close_window(m_display_name, window);
        if (test::wait_until(hidden, 5s)) return true;
    }
    return false;
}

bool problem_page_on_screen(DesktopSession& session) {
    // A folder of its own: cases run side by side, and a shared file would show one case another's screen.
    const test::TempDir shots("vorda-e2e-recovery");
    const fs::path shot = shots / "screen.png";
    if (!test::screenshot(session.display(), shot)) return false;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
    if (!pixbuf) return false;
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    int matches = 0;
    for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y)
        for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            matches += p[0] == 0x2f && p[1] == 0x5f && p[2] == 0xd0;
        }
    g_object_unref(pixbuf);
    return matches > 500;
}

bool wait_problem_page(DesktopSession& session, std::chrono::milliseconds timeout) {
    return test::wait_until([&] { return problem_page_on_screen(session); }, timeout);
}

}  // namespace vorda::e2e
