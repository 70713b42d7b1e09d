#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorda/test/child.h"
#include "vorda/test/fake_desktop.h"
#include "vorda/test/fake_panel.h"
#include "vorda/test/headless_compositor.h"
#include "vorda/test/null_audio.h"
#include "vorda/test/panel_host.h"
#include "vorda/test/private_bus.h"
#include "vorda/test/recording_launchers.h"
#include "vorda/test/temp_dir.h"
#include "vorda/test/test_site.h"
#include "vorda/test/virtual_display.h"
#include "vorda/test/wait.h"
#include "vorda/test/x11.h"

namespace vorda::e2e {

using namespace std::chrono_literals;

// The display server a session gives the app: a virtual X display with a window manager, or a
// headless Wayland compositor (no X display at all, so the toolkit cannot fall back to X11).
enum class DisplayKind { X11, Wayland };

inline const char* display_kind_name(DisplayKind kind) { return kind == DisplayKind::X11 ? "X11" : "Wayland"; }

struct SessionOptions {
    bool bus = true;
    bool display = true;
    DisplayKind display_kind = DisplayKind::X11;
    bool notifications = true;
    bool portal = true;
    // The portal does not run when the session starts: the bus starts it (after
    // `portal_start_delay`) for the first call that lets it, as at the first start of a session.
    bool portal_activatable = false;
    std::chrono::milliseconds portal_start_delay{0};
    uint32_t color_scheme = 0;
    std::chrono::milliseconds notify_delay{0};
    // A fake panel's tray watcher on the bus. Off by default, so that the app finds no panel to put
    // an icon in, as on the many desktops that have none.
    bool panel = false;
    // A sound server with a null output, so that media plays without audio hardware. It comes
    // with the runtime folder (XDG_RUNTIME_DIR) that a desktop session has, which an X11 session
    // otherwise leaves unset: its socket is there, and so are the engine's bus proxies for the
    // sandboxed web process, which without one cannot reach the session bus.
    bool audio = false;
    // The site's certificate and key (empty: the test certificate the app builds trust).
    std::filesystem::path site_cert{};
    std::filesystem::path site_key{};
    // Launcher programs installed as recorders on the app's PATH (exit 0 unless set otherwise).
    std::vector<std::string> launchers = {"xdg-open", "update-desktop-database", "xdg-mime"};
};

// A whole desktop for the app: a virtual display with a window manager, a private session bus, a
// fake notification server and settings portal, recording launchers, a home folder, and the
// HTTPS test site on the port the test build of the app was made for. The site serves the
// files written with page() first, then the shared fixture pages.
class DesktopSession {
public:
    explicit DesktopSession(SessionOptions options = {});
    ~DesktopSession();

    // Writes a page of the site: `path` like "/app" or "/frames/a.html" ("/app" is the file app.html).
    void page(const std::string& path, const std::string& html);
    // Writes any file of the site, `relative` as is ("upload.html.headers", say).
    void file(const std::string& relative, const std::string& contents);

    test::TestSite& site() { return *m_site; }
    // Takes the site off the network (its port refuses connections) and puts it back, serving
    // the same files on the same port. The log starts afresh.
    void stop_site();
    void start_site();
    test::FakeDesktop& desktop() { return *m_desktop; }
    // The fake panel of a session with `panel` (nullptr otherwise).
    test::FakePanel* panel() { return m_panel.get(); }
    // A panel's view of the first tray item that registers with the fake panel, once one has;
    // nullptr when none did within `timeout` (or the session has no panel).
    std::unique_ptr<test::PanelHost> panel_host(std::chrono::milliseconds timeout = 30s);
    test::RecordingLaunchers& launchers() { return m_launchers; }
    test::PrivateBus& bus() { return *m_bus; }
    const std::string& display() const { return m_display_name; }
    DisplayKind display_kind() const { return m_options.display_kind; }
    // The Wayland compositor of a Wayland session (nullptr otherwise).
    test::HeadlessCompositor* compositor() { return m_compositor.get(); }
    const std::filesystem::path& home() const { return m_home.path(); }
    std::filesystem::path data_home() const { return m_home.path() / "data"; }
    // The app's XDG_RUNTIME_DIR: the compositor's in a Wayland session, the session's own with
    // `audio`; empty when it has none.
    std::filesystem::path runtime_dir() const;

    // The app's environment: display, bus, PATH with the recorders first, HOME and XDG folders.
    std::map<std::string, std::optional<std::string>> app_env() const;

    // Starts the end-to-end build of the app (or `program`) with extra arguments and env changes.
    std::unique_ptr<test::Child> start_app(std::vector<std::string> args = {},
                                           std::map<std::string, std::optional<std::string>> env = {},
                                           const std::string& program = VORDA_E2E_APP);

    // The app's main window (visible, titled VORDA, of that process).
    std::optional<test::WindowId> main_window(const test::Child& app, std::chrono::milliseconds timeout = 30s);

    // Waits for a report posted to /__report whose member `key` exists; returns it.
    std::optional<nlohmann::json> wait_report(const std::string& key, std::chrono::milliseconds timeout = 30s);
    // Waits for a report with `key` equal to `value`.
    std::optional<nlohmann::json> wait_report(const std::string& key, const nlohmann::json& value,
                                              std::chrono::milliseconds timeout = 30s);

    // Clicks (button 1, 2 or 3) at a point given in page coordinates of the window's web view.
    void click_at(test::WindowId window, int page_x, int page_y, int button = 1,
                  const std::vector<std::string>& modifiers = {});
    // Clicks the centre of the element whose rect a page reported as {x, y, width, height}.
    void click_rect(test::WindowId window, const nlohmann::json& rect, int button = 1,
                    const std::vector<std::string>& modifiers = {});

    // Steers a page that includes kDriveScript: it moves to `url` (as by the user clicking a link
    // to it). Each call is a new instruction.
    void drive_to(const std::string& url);

    // Closes the window as a user does (again, while a close did not reach the window) and waits
    // for the app to end; the exit status, or nullopt with the app's standard error printed.
    std::optional<test::ExitStatus> close_app(test::Child& app, test::WindowId window);
    // Closes the window as a user does, again while a close did not reach the window, until no
    // window of the app is shown (a close that hides the window); false when one still is.
    bool close_until_hidden(const test::Child& app, test::WindowId window);

private:
    SessionOptions m_options;
    test::TempDir m_home{"vorda-e2e-home"};
    test::TempDir m_root{"vorda-e2e-site"};
    std::unique_ptr<test::PrivateBus> m_bus;
    std::unique_ptr<test::VirtualDisplay> m_display;
    std::unique_ptr<test::HeadlessCompositor> m_compositor;
    std::unique_ptr<test::TempDir> m_runtime;
    std::unique_ptr<test::NullAudioServer> m_audio;
    std::string m_display_name;
    std::unique_ptr<test::TestSite> m_site;
    std::unique_ptr<test::FakeDesktop> m_desktop;
    std::unique_ptr<test::FakePanel> m_panel;
    test::RecordingLaunchers m_launchers;
    int m_drive_seq = 0;
};

// A second HTTPS site on another port of the site's host, serving the shared fixture pages and
// what page() writes: the navigation rules let the window go there, the site's grants do not
// cover it.
class OtherPortSite {
public:
    static constexpr uint16_t kPort = 18444;
    OtherPortSite();

    // Writes a page (as DesktopSession::page) or any file (`relative` as is) of this site.
    void page(const std::string& path, const std::string& html);
    void file(const std::string& relative, const std::string& contents);
    test::TestSite& site() { return *m_site; }
    // Takes the site off the network (its port refuses connections) and puts it back, serving
    // the same files on the same port. The log starts afresh.
    void stop_site();
    void start_site();

private:
    test::TempDir m_root{"vorda-e2e-other-site"};
    std::unique_ptr<test::TestSite> m_site;
};

// The web content processes of the app `app` (its descendants of the engine's name), not yet reaped.
std::vector<pid_t> web_processes_of(pid_t app);

// Whether the window's own problem page is on the screen: the only thing there in its button's
// colour. wait_problem_page waits for it.
bool problem_page_on_screen(DesktopSession& session);
bool wait_problem_page(DesktopSession& session, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The script a fixture page uses to report: `report({...})` posts JSON to /__report.
inline constexpr const char* kReportScript =
    "<script>window.report = (data) => fetch('/__report', {method: 'POST', body: JSON.stringify(data)});"
    "window.rectOf = (el) => { const r = el.getBoundingClientRect(); "
    "return {x: r.x, y: r.y, width: r.width, height: r.height}; };</script>";

// Lets the test steer the page: it polls /drive.json and follows each new instruction once.
inline constexpr const char* kDriveScript =
    "<script>setInterval(() => fetch('/drive.json').then((r) => r.ok ? r.json() : null).then((d) => {"
    " if (!d) return; const seen = Number(sessionStorage.getItem('drive') || 0);"
    " if (d.seq > seen) { sessionStorage.setItem('drive', String(d.seq)); location.href = d.go; } })"
    ".catch(() => {}), 150);</script>";

}  // namespace vorda::e2e
