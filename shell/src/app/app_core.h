#pragma once

// The app room: the only part of the shell that includes the others. The arrows run one way:
//
//   app ──► window ──► bridge, permissions, recovery, downloads, desktop ──► engine
//
// and every room may use the pure rules (built as their own target, without the toolkit or the
// engine) and the host facts of `vorda/host`. A room asks for what it needs of the app through an
// interface it declares itself (WindowHost, Bridge::Host) or through callbacks it is given.
//
// Threads and shutdown: docs/architecture.md, "Threads and shutdown".

#include <webkit2/webkit2.h>

#include <any>
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "app/event_bus.h"
#include "app/window_registry.h"
#include "bridge/bridge.h"
#include "engine/web_context.h"
#include "vorda/base/worker_pool.h"
#include "vorda/machine/color_scheme.h"
#include "vorda/machine/sandbox.h"
#include "vorda/shell/app.h"
#include "vorda/shell/download_outcome.h"
#include "window/window_host.h"

namespace vorda::shell {

class Background;
class ColorSchemeFollower;
class DownloadManager;
class LauncherEntry;
class UnreadBadge;

// The state behind every AppHandle: what the app owns, and the host of its windows and bridge.
// Nothing it owns holds a strong handle back to it.
class AppCore final : public WindowHost, public Bridge::Host {
public:
    AppCore(Settings settings, ProcessEnv env, std::vector<std::unique_ptr<Plugin>> plugins,
            std::map<std::type_index, std::any> managed, SetupHook setup_hook,
            std::shared_ptr<machine::SandboxProbe> sandbox_probe);
    ~AppCore() override;
    AppCore(const AppCore&) = delete;
    AppCore& operator=(const AppCore&) = delete;

    const Settings settings_value;
    const ProcessEnv env;
    // Built-in services first, then the registered ones; destroyed at shutdown, last first.
    std::vector<std::unique_ptr<Plugin>> plugins;
    const std::map<std::type_index, std::any> managed;
    SetupHook setup_hook;
    std::atomic<int> exit_status{0};
    std::atomic<bool> exit_requested{false};
    std::weak_ptr<AppCore> self;
    // The program's early question about the desktop's light or dark, until the first window.
    std::shared_ptr<machine::ColorSchemeQuestion> color_scheme_question;

    WindowRegistry windows;
    EventBus events;

    AppHandle handle() { return AppHandle(self.lock()); }
    // Hears how each download ended; set on the main thread, called there.
    void set_download_listener(DownloadListener listener);
    // Ends everything the core runs, in the order docs/architecture.md gives. Main thread, after
    // the event loop has ended; once.
    void shut_down();
    // Whether the sandbox can start here, from the probe started with the core. Main thread only.
    machine::SandboxDecision sandbox_decision();

    // WindowHost
    const Settings& settings() const override { return settings_value; }
    WebKitWebContext* web_context() override;
    std::vector<std::string_view> page_scripts() const override;
    std::vector<std::string_view> page_api_scripts() const override;
    void install_bridge(WebKitUserContentManager* manager, const std::string& window_label) override;
    bool has_window(std::string_view label) const override { return bool(windows.get(label)); }
    void window_made(std::shared_ptr<WindowImpl> window) override;
    void window_gone(const std::string& label) override;
    void emit(const std::string& label, const std::string& event, const Json& payload) override;
    void document_changed(const std::string& label) override;
    void typing_started() override;
    void page_loaded() override;
    void page_process_ended_before_first_page() override;
    bool close_hides(const std::string& label) override;
    void quit_requested() override { handle().exit(0); }
    bool desktop_prefers_dark() override;
    void visibility_changed(const std::string& label, bool shown) override;
    void page_title_changed(const std::string& label, std::string_view title) override;
    void download_asked(const std::string& url) override;
    bool download_was_asked(const std::string& url) override;
    void download_refused(const std::string& url) override;

    // Bridge::Host
    Plugin* find_plugin(std::string_view name) override;
    void invoke(Plugin* plugin, std::string command, Json args, InvokeContext context,
                std::function<void(CommandResult)> done) override;
    void main_navigation_announced(const std::string& window_label, std::string url) override;

private:
    LauncherEntry& launcher_entry();
    // A profile's own launcher entry in the user's applications folder, on its first start.
    void write_profile_entry();
    ColorSchemeFollower& color_scheme();

    // Started by the program entry, or with the core.
    std::shared_ptr<machine::SandboxProbe> m_sandbox_probe;
    bool m_window_shown = false;
    base::WorkerPool m_workers{4};
    Bridge m_bridge;
    Engine m_engine;
    DownloadListener m_download_listener;
    std::unique_ptr<DownloadManager> m_downloads;
    std::unique_ptr<LauncherEntry> m_launcher_entry;
    // Follows the desktop's light or dark preference once the first window exists.
    std::unique_ptr<ColorSchemeFollower> m_color_scheme;
    // The panel icon and running in the background, made with the main window.
    std::unique_ptr<Background> m_background;
    // The main window's unread count, read from its page titles, for the launcher entry and the
    // panel icon: made with the window's first title and gone with the window. Declared after
    // both, so that it goes before them.
    std::unique_ptr<UnreadBadge> m_badge;
    bool m_shut_down = false;
};

// The core behind a handle, for the app room only: the handle's public face hides it.
AppCore& core_of(const AppHandle& app);

// The shell's own services, registered before the application's.
std::unique_ptr<Plugin> make_event_plugin();
std::unique_ptr<Plugin> make_window_plugin();

}  // namespace vorda::shell
