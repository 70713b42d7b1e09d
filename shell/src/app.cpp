/*
 * Holds the state that windows, plugins and the application share, and brings the program from GTK
 * start-up to its exit status. AppBuilder::build opens the display, marks the main thread, fills
 * an AppCore and runs the setup of the plugins, so it has to come before run_event_loop, which
 * runs the setup hook inside the GTK loop. AppHandle forwards its calls to that core. Windows are
 * kept under one mutex, listeners and page subscriptions under another, and emit holds neither
 * while it calls a listener. The web context, the downloads and the launcher entry are made on
 * first use and belong to the main thread.
 */
#include "vorda/shell/app.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app_core.h"
#include "color_scheme.h"
#include "downloads.h"
#include "launcher_entry.h"
#include "vorda/base/crypto.h"
#include "vorda/base/glib_ptr.h"
#include "vorda/base/process.h"
#include "vorda/base/text.h"
#include "web_data.h"
#include "window_impl.h"

namespace vorda::shell {

// ---- AppCore ----------------------------------------------------------------------------------

AppCore::AppCore(Settings settings_, ProcessEnv env_) : settings(std::move(settings_)), env(std::move(env_)) {}

AppCore::~AppCore() = default;

// Returns a shared pointer, so a caller can go on using the window after the lock is released,
// even if remove_window erases it meanwhile. An unknown label gives null, which callers must
// check.
std::shared_ptr<WindowImpl> AppCore::window(std::string_view label) {
    std::lock_guard lock(m_windows_mutex);
    const auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second;
}

// A window whose label is already taken replaces the earlier entry.
void AppCore::add_window(std::shared_ptr<WindowImpl> window) {
    std::lock_guard lock(m_windows_mutex);
    // std::move only casts here; the pointer is emptied inside the assignment, after label() has
    // been read for the key.
    m_windows[window->label()] = std::move(window);
}

void AppCore::remove_window(const std::string& label) {
    std::lock_guard lock(m_windows_mutex);
    m_windows.erase(label);
}

size_t AppCore::window_count() {
    std::lock_guard lock(m_windows_mutex);
    return m_windows.size();
}

// The labels are copied, so the list is a snapshot: a window named in it may be gone by the time
// the caller looks it up.
std::vector<std::string> AppCore::window_labels() {
    std::lock_guard lock(m_windows_mutex);
    std::vector<std::string> labels;
    for (const auto& [label, window] : m_windows) labels.push_back(label);
    return labels;
}

// Listeners and page subscriptions draw ids from the same counter, so an id given to one is not
// given to the other.
uint64_t AppCore::listen(std::string event, EventListener listener) {
    std::lock_guard lock(m_events_mutex);
    const uint64_t id = m_next_listener++;
    m_listeners.push_back({id, std::move(event), std::move(listener)});
    return id;
}

// Whatever id the caller filled in is overwritten by the next one from the counter.
uint64_t AppCore::subscribe_page(PageSubscription subscription) {
    std::lock_guard lock(m_events_mutex);
    subscription.id = m_next_listener++;
    m_subscriptions.push_back(subscription);
    return subscription.id;
}

// Both the label and the id must match, so one window cannot end another's subscription by passing
// its id. The size comparison tells whether anything was removed.
bool AppCore::unsubscribe_page(const std::string& window_label, uint64_t id) {
    std::lock_guard lock(m_events_mutex);
    const auto before = m_subscriptions.size();
    std::erase_if(m_subscriptions, [&](const PageSubscription& s) { return s.id == id && s.window_label == window_label; });
    return m_subscriptions.size() != before;
}

void AppCore::drop_page_subscriptions(const std::string& window_label) {
    std::lock_guard lock(m_events_mutex);
    std::erase_if(m_subscriptions, [&](const PageSubscription& s) { return s.window_label == window_label; });
}

// Matching receivers are copied under the lock and called after it is released. A listener may
// therefore call listen or emit itself without deadlocking, and one added during the call first
// hears the next event.
void AppCore::emit(const std::optional<std::string>& source_label, const std::string& event, const Json& payload) {
    std::vector<EventListener> listeners;
    std::vector<PageSubscription> pages;
    {
        std::lock_guard lock(m_events_mutex);
        for (const auto& l : m_listeners)
            if (l.event == event) listeners.push_back(l.listener);
        for (const auto& s : m_subscriptions) {
            if (s.event != event) continue;
            // An AnyLabel subscription hears just its own source: one with label "main" gets an
            // event from "main", but not one from "other" and not one emitted without a source.
            if (s.target.kind == EventTarget::Kind::AnyLabel && (!source_label || *source_label != s.target.label))
                continue;
            pages.push_back(s);
        }
    }
    const std::string text = payload.dump();
    // Application listeners run on the emitting thread, without any lock held.
    for (const auto& listener : listeners) {
        // A listener that throws must not keep the event from the remaining listeners and the
        // pages.
        try {
            listener(text);
        } catch (...) {
        }
    }
    for (const auto& s : pages) {
        // The window may have closed since the subscriptions were copied; its event is then
        // dropped.
        if (auto target = window(s.window_label))
            target->deliver_event(s.handler, {{"event", event}, {"id", s.id}, {"payload", payload}}, s.origin);
    }
}

// The first call creates the context and, with it, the downloads object that is given the raw
// context pointer.
WebKitWebContext* AppCore::web_context() {
    base::assert_main_thread();
    if (!m_web_context) {
        m_web_context = create_web_context(*this);
        m_downloads = std::make_unique<Downloads>(*this, m_web_context.get());
    }
    return m_web_context.get();
}

LauncherEntry& AppCore::launcher_entry() {
    base::assert_main_thread();
    if (!m_launcher_entry) m_launcher_entry = std::make_unique<LauncherEntry>(settings.app_id);
    return *m_launcher_entry;
}

SandboxDecision AppCore::sandbox_decision() {
    base::assert_main_thread();
    // A helper that hangs must not hold the window back: past this wait the start goes on as
    // where the sandbox cannot start.
    if (m_sandbox_probe.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return {SandboxDecision::Verdict::Unavailable, "its trial run did not end within 10 s"};
    return m_sandbox_probe.get();
}

void AppCore::start_spell_checking() {
    base::assert_main_thread();
    // Without a context the flag stays false, so a later call can still start it; after that,
    // repeated calls do nothing.
    if (m_spell_checking || !m_web_context) return;
    m_spell_checking = true;
    shell::start_spell_checking(m_web_context.get());
}

void AppCore::release_web_context() {
    base::assert_main_thread();
    // The downloads object was built on the raw context pointer, so it goes before the context.
    m_downloads.reset();
    m_web_context.reset();
}

// ---- AppHandle --------------------------------------------------------------------------------

const Settings& AppHandle::settings() const { return m_core->settings; }
const ProcessEnv& AppHandle::env() const { return m_core->env; }

std::shared_ptr<Window> AppHandle::get_window(std::string_view label) const { return m_core->window(label); }

base::Result<std::shared_ptr<Window>> AppHandle::create_window(WindowOptions options) {
    auto created = WindowImpl::create(*m_core, std::move(options));
    if (!created) return base::make_error(created.error());
    return std::shared_ptr<Window>(created.value());
}

uint64_t AppHandle::listen_any(std::string event, EventListener listener) {
    return m_core->listen(std::move(event), std::move(listener));
}

// Carries no source label, so AnyLabel subscriptions do not receive it; emit_from is the way to
// reach them.
void AppHandle::emit(const std::string& event, const Json& payload) { m_core->emit(std::nullopt, event, payload); }

void AppHandle::emit_from(const std::string& source_label, const std::string& event, const Json& payload) {
    m_core->emit(source_label, event, payload);
}

void AppHandle::on_download(DownloadListener listener) {
    base::assert_main_thread();
    m_core->download_listener = std::move(listener);
}


// The status is stored before the quit is posted, so run_event_loop finds it once gtk_main
// returns. gtk_main_quit needs a running loop, hence the level check.
void AppHandle::exit(int status) {
    m_core->exit_status = status;
    base::post_to_main([] {
        if (gtk_main_level() > 0) gtk_main_quit();
    });
}

// Ends the process from here: run_event_loop does not get to release the web context, and
// destructors of objects on the stack do not run.
void AppHandle::exit_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(status);
}

// A missing type gives a reference to one static empty std::any, so the reference stays valid and
// the caller can test has_value().
const std::any& AppHandle::managed(std::type_index type) const {
    static const std::any kNone;
    const auto it = m_core->managed.find(type);
    return it == m_core->managed.end() ? kNone : it->second;
}

std::vector<Plugin*> AppHandle::plugins() const {
    std::vector<Plugin*> out;
    for (auto& p : m_core->plugins) out.push_back(p.get());
    return out;
}

// ---- AppBuilder -------------------------------------------------------------------------------

namespace {

ProcessEnv record_environment() {
    ProcessEnv env;
    env.args = base::own_arguments();
    std::string exe(4096, '\0');
    // readlink writes no terminating zero, so its return value is what cuts the buffer to the
    // path. On failure the first argument stands in, if there is one.
    const ssize_t length = readlink("/proc/self/exe", exe.data(), exe.size());
    if (length > 0) {
        exe.resize(static_cast<size_t>(length));
        env.executable = base::lossy_utf8(exe);
    } else if (!env.args.empty()) {
        env.executable = env.args[0];
    }
    if (const char* appimage = std::getenv("APPIMAGE")) env.appimage = base::lossy_utf8(appimage);
    if (const char* appdir = std::getenv("APPDIR")) env.appdir = base::lossy_utf8(appdir);
    return env;
}

std::string new_bridge_key() {
    // Sixteen random bytes become 32 hex digits. Byte 0xa7 gives index 10, then index 7, so "a7"
    // is appended.
    auto bytes = base::os_random_bytes(16);
    if (!bytes) fail_startup("OS randomness: " + bytes.error());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    for (const char c : bytes.value()) {
        // char may be signed; without the cast a byte from 0x80 up would give a negative index.
        key += kHex[static_cast<unsigned char>(c) >> 4];
        key += kHex[static_cast<unsigned char>(c) & 15];
    }
    return key;
}

}  // namespace

AppBuilder::AppBuilder() = default;
AppBuilder::~AppBuilder() = default;

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
    m_plugins.push_back(std::move(plugin));
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
    m_setup = std::move(hook);
    return *this;
}

// Call it once per builder: the plugins, managed values and setup hook are moved into the core.
base::Result<AppHandle> AppBuilder::build(Settings settings) {
    // The toolkit first: without a display there is nothing to show, and nothing else starts.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = gdk_get_display_arg_name();
        if (!display) display = std::getenv("DISPLAY");
        return base::make_error(std::string("Failed to initialize gtk backend!: cannot open display: ") +
                                (display && *display ? display : "(none)"));
    }
    base::mark_main_thread();

    // Copied now because settings is moved on the next line, while the plugin errors below still
    // need the name.
    const std::string product = settings.product_name;
    auto core = std::make_shared<AppCore>(std::move(settings), record_environment());
    core->self = core;
    core->bridge_key = new_bridge_key();
    core->plugins.push_back(make_event_plugin());
    core->plugins.push_back(make_window_plugin());
    for (auto& plugin : m_plugins) core->plugins.push_back(std::move(plugin));
    core->managed = std::move(m_managed);
    core->setup_hook = std::move(m_setup);

    AppHandle handle(core);
    // Setup runs in list order, so the event and window plugins are ready before the application's
    // own. The first failure ends the build.
    for (auto& plugin : core->plugins) {
        auto result = plugin->setup(handle);
        if (!result) return base::make_error("error while running " + product + ": " + result.error());
    }
    return handle;
}

int run_event_loop(AppHandle& app) {
    base::assert_main_thread();
    AppCore& core = app.core();
    // Posted rather than called, so the hook runs inside the GTK loop. The captured handle keeps
    // the core alive until then.
    base::post_to_main([app]() mutable {
        AppCore& core = app.core();
        if (!core.setup_hook) return;
        auto result = core.setup_hook(app);
        if (!result) fail_startup("Failed to setup app: " + result.error());
    });
    gtk_main();
    // The context's scheme handler points at the core: it goes while the core is certainly
    // alive, and on the thread that owns it.
    core.release_web_context();
    return core.exit_status;
}

// Callers rely on this not returning: new_bridge_key reads its random bytes right after the check.
void fail_startup(const std::string& message) {
    base::abort_with(message);
}

}  // namespace vorda::shell
