#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "vorda/base/result.h"
#include "vorda/shell/download_outcome.h"
#include "vorda/shell/plugin.h"
#include "vorda/shell/settings.h"
#include "vorda/shell/window.h"

namespace vorda::machine {
class ColorSchemeQuestion;
class SandboxProbe;
}

namespace vorda::shell {

class AppCore;

// What the process was started with, recorded once while the shell is built.
struct ProcessEnv {
    std::vector<std::string> args;  // argv, lossy UTF-8, program path first
    std::string executable;         // /proc/self/exe, lossy UTF-8
    std::optional<std::string> appimage;
};

// Which emitters a page subscription hears.
struct EventTarget {
    enum class Kind { Any, AnyLabel } kind = Kind::Any;
    std::string label;
};

using EventListener = std::function<void(const std::string& payload)>;

class AppHandle;

// A reference to the application that does not keep it alive: what an object the application
// owns (a service, a listener, a queued task) keeps of it, so that the application can go.
class WeakAppHandle {
public:
    WeakAppHandle() = default;
    explicit WeakAppHandle(std::weak_ptr<AppCore> core) : m_core(std::move(core)) {}
    // The application, or nullopt once it has gone.
    std::optional<AppHandle> lock() const;

private:
    std::weak_ptr<AppCore> m_core;
};

// A cheap, copyable reference to the running application, usable from any thread. It keeps the
// application alive: objects the application owns keep a WeakAppHandle instead.
class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<AppCore> core) : m_core(std::move(core)) {}

    const Settings& settings() const;
    const ProcessEnv& env() const;

    // The window with this label, or null.
    std::shared_ptr<Window> get_window(std::string_view label) const;
    // Creates a window; main thread only.
    base::Result<std::shared_ptr<Window>> create_window(WindowOptions options);

    // Managed state by type, placed with AppBuilder::manage.
    template <typename T>
    T& state() const {
        return *std::any_cast<std::shared_ptr<T>>(managed(typeid(T)));
    }

    // A registered service by type, or null.
    template <typename T>
    T* plugin() const {
        for (auto* p : plugins())
            if (auto* typed = dynamic_cast<T*>(p)) return typed;
        return nullptr;
    }

    // Application-wide events: the listeners run on the main thread (an event emitted on
    // another thread reaches them through the main loop); pages subscribed through
    // "plugin:event|listen" receive the payload too.
    uint64_t listen_any(std::string event, EventListener listener);
    void emit(const std::string& event, const Json& payload);

    // Hears how each download of the windows ended (the last listener set); main thread only.
    void on_download(DownloadListener listener);

    // Ends the event loop with this status. Called while the shell is built (a start that has
    // handed over), the remaining set-up steps are skipped and the loop never starts.
    void exit(int status);

    WeakAppHandle weak() const;

private:
    friend AppCore& core_of(const AppHandle& app);
    friend int run_event_loop(AppHandle& app);

    const std::any& managed(std::type_index type) const;
    std::vector<Plugin*> plugins() const;

    std::shared_ptr<AppCore> m_core;
};

using SetupHook = std::function<base::Result<void>(AppHandle&)>;

class AppBuilder {
public:
    AppBuilder();
    ~AppBuilder();

    AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
    template <typename T>
    AppBuilder& manage(std::shared_ptr<T> value) {
        m_managed.emplace(std::type_index(typeid(T)), std::any(std::move(value)));
        return *this;
    }
    AppBuilder& setup(SetupHook hook);
    // The sandbox probe, when the program started it already (it runs beside the loading of the
    // rest); the app makes its own otherwise.
    AppBuilder& sandbox_probe(std::shared_ptr<machine::SandboxProbe> probe);
    // The desktop's light or dark, when the program asked already; the app asks itself otherwise.
    AppBuilder& color_scheme_question(std::shared_ptr<machine::ColorSchemeQuestion> question);

    // Builds the shell: initialises the toolkit, records the process environment and runs the
    // services' set-up steps in registration order. Errors carry the whole start-up failure
    // message.
    base::Result<AppHandle> build(Settings settings);

private:
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    std::map<std::type_index, std::any> m_managed;
    SetupHook m_setup;
    std::shared_ptr<machine::SandboxProbe> m_sandbox_probe;
    std::shared_ptr<machine::ColorSchemeQuestion> m_color_scheme_question;
};

// Runs the event loop; calls the setup hook once when it is ready. When the loop ends, shuts the
// application down and returns the exit status; the application itself goes when the last handle
// does. Threads and shutdown: docs/architecture.md, "Threads and shutdown".
int run_event_loop(AppHandle& app);

// The start-up failure: prints "{message}" on standard error and aborts.
[[noreturn]] void fail_startup(const std::string& message);

}  // namespace vorda::shell
