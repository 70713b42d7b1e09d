#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vorda/base/glib_ptr.h"
#include "vorda/base/main_thread.h"
#include "vorda/base/worker_pool.h"
#include "sandbox.h"
#include "vorda/shell/app.h"
#include "vorda/shell/downloads.h"
#include "webkit_ptr.h"

namespace vorda::shell {

class WindowImpl;

struct PageSubscription {
    uint64_t id = 0;
    std::string event;
    EventTarget target;
    std::string window_label;  // the subscribing page's window
    std::string origin;        // the subscribing document's origin: events reach only that origin
    int64_t handler = 0;       // the page's callback number
};

struct AppListener {
    uint64_t id = 0;
    std::string event;
    EventListener listener;
};

// Replies to bridge requests that get no answer (a wrong key). Holding a reply keeps the engine
// from settling the page's promise itself; only the newest few are held. Main thread only.
class HeldReplies {
public:
    static constexpr size_t kMaxHeld = 64;

    void hold(WebKitScriptMessageReply* reply) {
        m_replies.push_back(WebKitScriptMessageReplyPtr::retain(reply));
        if (m_replies.size() > kMaxHeld) m_replies.pop_front();
    }

private:
    std::deque<WebKitScriptMessageReplyPtr> m_replies;
};

class ColorSchemeFollower;
class Downloads;
class LauncherEntry;

// The state behind every AppHandle.
class AppCore {
public:
    AppCore(Settings settings, ProcessEnv env);
    ~AppCore();

    Settings settings;
    ProcessEnv env;
    std::vector<std::unique_ptr<Plugin>> plugins;  // built-in ones first, then registered
    std::map<std::type_index, std::any> managed;
    SetupHook setup_hook;
    std::string bridge_key;
    base::WorkerPool workers{4};
    std::atomic<int> exit_status{0};
    std::weak_ptr<AppCore> self;
    HeldReplies held_replies;
    // Follows the desktop's light or dark preference once the first window exists.
    std::unique_ptr<ColorSchemeFollower> color_scheme;

    // The app's launcher icon on docks (unread badge, progress), for its desktop entry. Made on
    // first use; main thread only.
    LauncherEntry& launcher_entry();
    // Hears how each download ended; set on the main thread, called there.
    DownloadListener download_listener;

    AppHandle handle() { return AppHandle(self.lock()); }

    // Windows by label; the map is touched on the main thread, read from any thread.
    std::shared_ptr<WindowImpl> window(std::string_view label);
    void add_window(std::shared_ptr<WindowImpl> window);
    void remove_window(const std::string& label);
    size_t window_count();
    std::vector<std::string> window_labels();

    uint64_t listen(std::string event, EventListener listener);
    uint64_t subscribe_page(PageSubscription subscription);
    bool unsubscribe_page(const std::string& window_label, uint64_t id);
    void drop_page_subscriptions(const std::string& window_label);
    void emit(const std::optional<std::string>& source_label, const std::string& event, const Json& payload);

    // The web context shared by every window: data folder, asset scheme, trusted certificate.
    // Made on first use; main thread only.
    WebKitWebContext* web_context();
    // Drops the shell's reference once the event loop has ended, on the main thread; web views
    // still open keep it alive for as long as they need it. No window is made after this.
    void release_web_context();
    // Spell checking for the web context, switched on the first time a page has loaded (see
    // start_spell_checking()). Main thread only.
    void start_spell_checking();
    // Whether the engine's web content sandbox can start here, from the probe this core started
    // when it was made. Main thread only.
    SandboxDecision sandbox_decision();

private:
    std::mutex m_windows_mutex;
    std::map<std::string, std::shared_ptr<WindowImpl>, std::less<>> m_windows;

    std::mutex m_events_mutex;
    std::vector<AppListener> m_listeners;
    std::vector<PageSubscription> m_subscriptions;
    std::atomic<uint64_t> m_next_listener{1};

    std::shared_future<SandboxDecision> m_sandbox_probe = start_sandbox_probe();
    base::GObjectPtr<WebKitWebContext> m_web_context;
    bool m_spell_checking = false;
    std::unique_ptr<LauncherEntry> m_launcher_entry;
    std::unique_ptr<Downloads> m_downloads;
};

// Runs `task` on the main thread and waits for its result; runs it directly when already there.
template <typename F>
auto on_main_sync(F task) -> decltype(task()) {
    using R = decltype(task());
    if (base::is_main_thread()) return task();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    base::post_to_main([promise, task = std::move(task)]() mutable {
        if constexpr (std::is_void_v<R>) {
            task();
            promise->set_value();
        } else {
            promise->set_value(task());
        }
    });
    return future.get();
}

// The shell's own services, registered before the application's.
std::unique_ptr<Plugin> make_event_plugin();
std::unique_ptr<Plugin> make_window_plugin();

// Installs the command bridge on a window's content manager.
void install_bridge(AppCore& core, WebKitUserContentManager* manager, const std::string& window_label);


}  // namespace vorda::shell
