#include "vorda/shell/app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

#include "app/app_core.h"
#include "app/background.h"
#include "desktop/accessible_name.h"
#include "desktop/color_scheme.h"
#include "desktop/launcher_entry.h"
#include "desktop/profile_entry.h"
#include "desktop/unread_badge.h"
#include "downloads/download_manager.h"
#include "vorda/base/crypto.h"
#include "vorda/base/entry_path.h"
#include "vorda/base/glib_callbacks.h"
#include "vorda/base/glib_ptr.h"
#include "vorda/base/i18n.h"
#include "vorda/base/main_thread.h"
#include "vorda/base/process.h"
#include "vorda/base/startup_trace.h"
#include "vorda/base/text.h"
#include "vorda/machine/folders.h"
#include "vorda/machine/profiles.h"
#include "window/window_impl.h"

namespace vorda::shell {

// ---- AppCore ----------------------------------------------------------------------------------

namespace {

// The main thread waits this long for the sandbox probe when the web context is made before any
// window is shown, and one frame once a window is shown.
constexpr auto kProbeWaitBeforeWindow = std::chrono::seconds(10);
constexpr auto kProbeWaitAfterWindow = std::chrono::milliseconds(16);

// Gives the bridge a fresh random key for each core. Without OS randomness the start ends here,
// and the code below relies on fail_startup not returning.
std::string new_bridge_key() {
    auto key = base::random_hex(16);
    if (!key) fail_startup("OS randomness: " + key.error());
    return std::move(key.value());
}

}  // namespace

AppCore::AppCore(Settings settings, ProcessEnv env_, std::vector<std::unique_ptr<Plugin>> plugins_,
                 std::map<std::type_index, std::any> managed_, SetupHook setup_hook_,
                 std::shared_ptr<machine::SandboxProbe> sandbox_probe)
    : settings_value(std::move(settings)),
      env(std::move(env_)),
      plugins(std::move(plugins_)),
      managed(std::move(managed_)),
      setup_hook(std::move(setup_hook_)),
      events([this](const PageSubscription& to, const Json& message) {
          if (auto target = windows.get(to.window_label)) target->deliver_event(to.handler, message, to.origin);
      }),
      m_sandbox_probe(sandbox_probe ? std::move(sandbox_probe) : std::make_shared<machine::SandboxProbe>()),
      m_bridge(*this, settings_value.access_table, new_bridge_key()),
      m_engine(EngineConfig{settings_value.instance_id(), settings_value.product_name, settings_value.site_host,
                            settings_value.site_origin, settings_value.dev_trusted_cert,
                            [settings = settings_value](std::string_view path) { return lookup_asset(settings, path); },
                            [this] { return sandbox_decision(); }}) {
}

// Defaulted here and not in the header, which only forward-declares Background, DownloadManager
// and the other types held by unique_ptr; destroying them needs the full types.
AppCore::~AppCore() = default;

void AppCore::set_download_listener(DownloadListener listener) {
    base::assert_main_thread();
    m_download_listener = std::move(listener);
}

machine::SandboxDecision AppCore::sandbox_decision() {
    base::assert_main_thread();
    // A helper that hangs must not hold the window back: past the wait the start goes on as
    // where the sandbox cannot start.
    if (auto decision = m_sandbox_probe->wait_for(m_window_shown ? kProbeWaitAfterWindow : kProbeWaitBeforeWindow)) {
        base::startup_moment("sandbox decision taken");
        return *decision;
    }
    return {machine::SandboxDecision::Verdict::Unavailable, "its trial run did not end in time"};
}

WebKitWebContext* AppCore::web_context() {
    base::assert_main_thread();
    if (!m_engine.has_context()) {
        WebKitWebContext* context = m_engine.context();
        base::startup_moment("web context");
        DownloadManager::Options options;
        options.site_origin = settings_value.site_origin;
        options.folder = [] {
            return machine::downloads_folder(g_get_home_dir(), g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD));
        };
        options.listener = [this](const DownloadOutcome& outcome) {
            if (m_download_listener) m_download_listener(outcome);
        };
        options.progress = [this](std::optional<double> progress) { launcher_entry().set_progress(progress); };
        m_downloads = std::make_unique<DownloadManager>(context, std::move(options));
    }
    return m_engine.context();
}

LauncherEntry& AppCore::launcher_entry() {
    base::assert_main_thread();
    if (!m_launcher_entry) m_launcher_entry = std::make_unique<LauncherEntry>(settings_value.instance_id());
    return *m_launcher_entry;
}

// One entry per plugin in list order, so the built-in ones come first.
std::vector<std::string_view> AppCore::page_scripts() const {
    std::vector<std::string_view> scripts;
    for (const auto& plugin : plugins) scripts.push_back(plugin->page_script());
    return scripts;
}

std::vector<std::string_view> AppCore::page_api_scripts() const {
    std::vector<std::string_view> scripts;
    for (const auto& plugin : plugins) scripts.push_back(plugin->page_api_script());
    return scripts;
}

void AppCore::install_bridge(WebKitUserContentManager* manager, const std::string& window_label) {
    m_bridge.install(manager, window_label);
}

void AppCore::window_made(std::shared_ptr<WindowImpl> window) {
    base::assert_main_thread();
    const bool main_window = window->label() == kMainWindowLabel;
    const bool started_hidden = window->started_in_background();
    windows.add(std::move(window));
    m_window_shown = true;
    if (main_window && !m_background) {
        m_background = std::make_unique<Background>(
            settings_value, env,
            Background::Hooks{[this] { return windows.get(kMainWindowLabel); }, [this] { handle().exit(0); }});
        m_background->main_window_made(started_hidden);
        if (!settings_value.profile.empty()) write_profile_entry();
    }
    color_scheme();
}

void AppCore::write_profile_entry() {
    // Named as the launcher entry's badge and its windows' class say, so that docks find the
    // profile's windows under it.
    const auto places = machine::profile_places(
        settings_value.instance_id(),
        machine::UserFolders{g_getenv("XDG_DATA_HOME"), nullptr, nullptr, nullptr, g_get_home_dir()});
    if (!places.launcher) return;
    const std::string program = env.appimage ? *env.appimage : env.executable;
    // An entry that would not start this program is not written.
    if (const auto problem = base::entry_path_problem(program)) {
        std::fprintf(stderr, "vorda: %s\n",
                     base::fill(base::tr("The profile's launcher entry is not written: %s (%s)."), {*problem, program})
                         .c_str());
        return;
    }
    const char* window_class = gdk_get_program_class();
    const std::string text = machine::profile_entry_text(machine::ProfileEntry{
        settings_value.title(), settings_value.app_id, program,
        settings_value.profile, window_class ? window_class : ""});
    if (auto written = write_profile_entry_once(*places.launcher, text); !written)
        std::fprintf(stderr, "vorda: %s\n", written.error().c_str());
}

// Created by whichever comes first, window_made or desktop_prefers_dark. The callback goes through
// the windows present at the time of the change, so later ones are included.
ColorSchemeFollower& AppCore::color_scheme() {
    // Every window changes theme with the desktop: each one is the event's source.
    if (!m_color_scheme) {
        m_color_scheme = std::make_unique<ColorSchemeFollower>([this](bool dark) {
            for (const auto& window : windows.all()) emit(window->label(), "window://theme-changed", dark ? "dark" : "light");
        });
    }
    return *m_color_scheme;
}

bool AppCore::desktop_prefers_dark() {
    base::assert_main_thread();
    // A portal answers in a millisecond or two; one that hangs costs the first window this much.
    // One that the bus is starting for the question (the first start of a session) is waited
    // for longer, up to the question's own limit for that (machine::ColorSchemeQuestion).
    constexpr auto kWait = std::chrono::milliseconds(250);
    ColorSchemeFollower& follower = color_scheme();
    if (color_scheme_question) {
        // Asked while the program loaded: usually answered long before the window is made.
        if (const auto dark = color_scheme_question->answer(kWait)) follower.assume(*dark);
        // The early question serves one call, answered or not; later windows ask the follower
        // alone.
        color_scheme_question.reset();
    }
    return follower.prefers_dark(kWait);
}

void AppCore::window_gone(const std::string& label) {
    base::assert_main_thread();
    // A count still settling goes with the window whose title it came from.
    if (label == kMainWindowLabel) m_badge.reset();
    events.drop_page_subscriptions(label);
    windows.remove(label);
    // Closing the last window ends the event loop.
    if (windows.count() == 0 && gtk_main_level() > 0) gtk_main_quit();
}

// Events sent this way name their window as the source, unlike those of AppHandle::emit, which
// have none.
void AppCore::emit(const std::string& label, const std::string& event, const Json& payload) {
    events.emit(label, event, payload);
}

// Subscriptions belong to the document that made them; the next one in the same window starts with
// none.
void AppCore::document_changed(const std::string& label) { events.drop_page_subscriptions(label); }

void AppCore::typing_started() { m_engine.start_spell_checking(); }

void AppCore::page_loaded() {
    // The sandbox let a page process show a page: a remembered trial this start trusted holds.
    m_sandbox_probe->first_page_reached();
    m_engine.page_loaded();
}

void AppCore::page_process_ended_before_first_page() {
    base::assert_main_thread();
    // A sandbox that passed its trial earlier in the session but does not start now: the next
    // start tries again instead of trusting that trial.
    m_sandbox_probe->forget_trial();
}

void AppCore::page_title_changed(const std::string& label, std::string_view title) {
    base::assert_main_thread();
    // Only the main window's title carries the count; another window's would not take it over.
    if (label != kMainWindowLabel) return;
    if (!m_badge) {
        // The settled count goes out once, to both places that show it.
        m_badge = std::make_unique<UnreadBadge>([this](std::optional<int64_t> count) {
            launcher_entry().set_count(count);
            if (m_background) m_background->unread_count_changed(count);
        });
    }
    m_badge->title_changed(title);
}

void AppCore::download_asked(const std::string& url) {
    if (m_downloads) m_downloads->asked(url);
}

bool AppCore::download_was_asked(const std::string& url) {
    return m_downloads && m_downloads->was_asked(url);
}

void AppCore::download_refused(const std::string& url) {
    if (m_downloads) m_downloads->refused(url);
}

bool AppCore::close_hides(const std::string& label) {
    return label == kMainWindowLabel && m_background && m_background->close_hides();
}

void AppCore::visibility_changed(const std::string& label, bool shown) {
    if (label == kMainWindowLabel && m_background) m_background->visibility_changed(shown);
}

// The first match wins, so a built-in plugin takes precedence over a registered one of the same
// name. The pointer is borrowed, and null means no such plugin.
Plugin* AppCore::find_plugin(std::string_view name) {
    for (auto& plugin : plugins)
        if (plugin->name() == name) return plugin.get();
    return nullptr;
}

// Runs a command on a worker and reports through done on the main thread. The raw plugin pointer
// holds because shut_down finishes the workers before it destroys the plugins.
void AppCore::invoke(Plugin* plugin, std::string command, Json args, InvokeContext context,
                     std::function<void(CommandResult)> done) {
    // The task holds the app weakly: a command still queued at shutdown finds it gone.
    auto done_on_main = std::make_shared<std::function<void(CommandResult)>>(std::move(done));
    // The callback sits in a shared pointer because two paths need it: the task, and the refusal
    // below when the pool takes no more work.
    const bool posted = m_workers.post([app = handle().weak(), plugin, command = std::move(command),
                                        args = std::move(args), context = std::move(context), done_on_main]() mutable {
        // Locked for the length of the command, so the core cannot vanish under a running plugin.
        auto strong = app.lock();
        if (!strong) return;
        std::optional<CommandResult> result;
        // An exception becomes an error answer, so the page hears of the failure and the worker
        // carries on.
        try {
            result = plugin->invoke(*strong, command, args, context);
        } catch (const std::exception& e) {
            result = CommandResult(base::make_error(e.what()));
        }
        // An empty optional is how a plugin says it does not know the command.
        if (!result) result = CommandResult(base::make_error("Command " + command + " not found"));
        // The answer and its engine objects belong to the main thread: the only reference to
        // them goes there with it.
        base::post_to_main([done = std::move(done_on_main), result = std::move(*result)] { (*done)(result); });
    });
    if (!posted) (*done_on_main)(base::make_error("the app is shutting down"));
}

// The window may have closed since the page announced the navigation; the url is then dropped.
void AppCore::main_navigation_announced(const std::string& window_label, std::string url) {
    if (auto window = windows.get(window_label)) window->note_main_navigation(std::move(url));
}

// Threads and shutdown: docs/architecture.md, "Threads and shutdown" (these steps, in order).
void AppCore::shut_down() {
    base::assert_main_thread();
    if (m_shut_down) return;
    m_shut_down = true;
    for (const auto& window : windows.all())
        if (GtkWindow* gtk = window->gtk_window()) gtk_widget_destroy(GTK_WIDGET(gtk));
    m_downloads.reset();
    m_bridge.release_held_replies();
    m_engine.release();
    m_color_scheme.reset();
    m_badge.reset();
    m_launcher_entry.reset();
    m_background.reset();
    std::atomic<bool> finished{false};
    std::thread finisher([&] {
        m_workers.finish();
        finished = true;
        g_main_context_wakeup(nullptr);
    });
    while (!finished) g_main_context_iteration(nullptr, TRUE);
    finisher.join();
    base::close_main_queue();
    events.clear();
    while (!plugins.empty()) plugins.pop_back();
}

// ---- AppHandle --------------------------------------------------------------------------------

AppCore& core_of(const AppHandle& app) { return *app.m_core; }

const Settings& AppHandle::settings() const { return m_core->settings_value; }
const ProcessEnv& AppHandle::env() const { return m_core->env; }

std::shared_ptr<Window> AppHandle::get_window(std::string_view label) const { return m_core->windows.get(label); }

base::Result<std::shared_ptr<Window>> AppHandle::create_window(WindowOptions options) {
    VORDA_TRY(auto created, WindowImpl::create(*m_core, std::move(options)));
    return std::shared_ptr<Window>(std::move(created));
}

uint64_t AppHandle::listen_any(std::string event, EventListener listener) {
    return m_core->events.listen(std::move(event), std::move(listener));
}

// With no source label, subscriptions tied to a particular source window have nothing to match.
void AppHandle::emit(const std::string& event, const Json& payload) { m_core->events.emit(std::nullopt, event, payload); }

void AppHandle::on_download(DownloadListener listener) {
    m_core->set_download_listener(std::move(listener));
}


// Works before and during the loop. The flag makes build stop its plugin setup and run_event_loop
// skip the loop, while the posted task ends a loop already running. The status is stored first, so
// whoever sees the flag also finds the status.
void AppHandle::exit(int status) {
    m_core->exit_status = status;
    m_core->exit_requested = true;
    base::post_to_main([] {
        if (gtk_main_level() > 0) gtk_main_quit();
    });
}

WeakAppHandle AppHandle::weak() const { return WeakAppHandle(m_core); }

// Gives a strong handle that keeps the core alive for as long as it is held, or nothing once the
// core is gone.
std::optional<AppHandle> WeakAppHandle::lock() const {
    auto core = m_core.lock();
    if (!core) return std::nullopt;
    return AppHandle(std::move(core));
}

// An absent type yields a shared empty value, not an error, so callers have to check for content.
const std::any& AppHandle::managed(std::type_index type) const {
    static const std::any kNone;
    const auto it = m_core->managed.find(type);
    return it == m_core->managed.end() ? kNone : it->second;
}

// Borrowed pointers, valid until shut_down destroys the plugins.
std::vector<Plugin*> AppHandle::plugins() const {
    std::vector<Plugin*> out;
    for (auto& p : m_core->plugins) out.push_back(p.get());
    return out;
}

// ---- AppBuilder -------------------------------------------------------------------------------

namespace {

// Ends the app when the process gets `signal`, for as long as it is watched. The source is the
// watch's own: it goes with the watch. (Not a Timeout: a signal's source is not a timer.)
class SessionSignal {
public:
    SessionSignal(int signal, AppHandle& app)
        : m_app(app), m_source(base::GSourcePtr::adopt(g_unix_signal_source_new(signal))) {
        g_source_set_priority(m_source.get(), G_PRIORITY_DEFAULT);
        g_source_set_callback(m_source.get(), base::member_callback<&SessionSignal::arrived>(), this, nullptr);
        g_source_attach(m_source.get(), nullptr);
    }
    ~SessionSignal() { g_source_destroy(m_source.get()); }
    SessionSignal(const SessionSignal&) = delete;
    SessionSignal& operator=(const SessionSignal&) = delete;

private:
    gboolean arrived() {
        m_app.exit(0);
        return G_SOURCE_CONTINUE;
    }

    AppHandle& m_app;
    base::GSourcePtr m_source;
};

ProcessEnv record_environment() {
    ProcessEnv env;
    env.args = base::own_arguments();
    if (const std::string exe = base::executable_of(); !exe.empty()) {
        env.executable = base::lossy_utf8(exe);
    } else if (!env.args.empty()) {
        env.executable = env.args[0];
    }
    // Only an AppImage this process runs from: one that started it leaves its own in the
    // environment, and the entries the app writes would start that other program.
    if (const auto appimage = base::appimage_of_this_process(std::getenv("APPIMAGE"), std::getenv("APPDIR"),
                                                             base::executable_of()))
        env.appimage = base::lossy_utf8(*appimage);
    return env;
}

}  // namespace

AppBuilder::AppBuilder() = default;
AppBuilder::~AppBuilder() = default;

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
    m_plugins.push_back(std::move(plugin));
    return *this;
}

AppBuilder& AppBuilder::sandbox_probe(std::shared_ptr<machine::SandboxProbe> probe) {
    m_sandbox_probe = std::move(probe);
    return *this;
}

AppBuilder& AppBuilder::color_scheme_question(std::shared_ptr<machine::ColorSchemeQuestion> question) {
    m_color_scheme_question = std::move(question);
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
    m_setup = std::move(hook);
    return *this;
}

base::Result<AppHandle> AppBuilder::build(Settings settings) {
    // A profile's windows are a program of their own to the desktop (docks, the window switcher,
    // the Wayland app id): named before the toolkit opens the display. The default's are named
    // by the toolkit, after the program as started.
    if (!settings.profile.empty()) {
        const auto arguments = base::own_arguments();
        const std::string program = arguments.empty() ? std::string() : base::file_name_of(arguments[0]);
        const auto names = machine::profile_program_names(program.empty() ? "vorda" : program, settings.profile);
        g_set_prgname(names.name.c_str());
        gdk_set_program_class(names.window_class.c_str());
    }
    // The toolkit first: without a display there is nothing to show, and nothing else starts.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = gdk_get_display_arg_name();
        if (!display) display = std::getenv("DISPLAY");
        return base::make_error(std::string("Failed to initialize gtk backend!: cannot open display: ") +
                                (display && *display ? display : "(none)"));
    }
    base::mark_main_thread();
    base::startup_moment("toolkit ready");

    const std::string product = settings.product_name;
    name_accessible_application(product);
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(make_event_plugin());
    plugins.push_back(make_window_plugin());
    for (auto& plugin : m_plugins) plugins.push_back(std::move(plugin));
    m_plugins.clear();
    auto core = std::make_shared<AppCore>(std::move(settings), record_environment(), std::move(plugins),
                                          std::move(m_managed), std::move(m_setup), std::move(m_sandbox_probe));
    core->self = core;
    core->color_scheme_question = std::move(m_color_scheme_question);

    AppHandle handle(core);
    for (auto& plugin : core->plugins) {
        VORDA_TRY_VOID(plugin->setup(handle).with_error_prefix("error while running ", product, ": "));
        if (core->exit_requested) break;
    }
    return handle;
}

int run_event_loop(AppHandle& app) {
    base::assert_main_thread();
    AppCore& core = *app.m_core;
    if (core.exit_requested) {
        core.shut_down();
        return core.exit_status;
    }
    base::post_to_main([weak = app.weak()] {
        auto app = weak.lock();
        if (!app || !app->m_core->setup_hook) return;
        auto result = app->m_core->setup_hook(*app);
        if (!result) fail_startup("Failed to setup app: " + result.error());
    });
    // The session ending (or a terminal's interrupt) ends the app the way a close does: downloads
    // settled, services ended, status 0. A window hidden behind the panel icon has no close.
    {
        std::vector<std::unique_ptr<SessionSignal>> watches;
        for (const int signal : {SIGTERM, SIGHUP, SIGINT}) watches.push_back(std::make_unique<SessionSignal>(signal, app));
        gtk_main();
    }
    core.shut_down();
    return core.exit_status;
}

void fail_startup(const std::string& message) {
    base::abort_with(message);
}

}  // namespace vorda::shell
