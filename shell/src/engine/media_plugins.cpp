#include "engine/media_plugins.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <utility>

#include "vorda/base/main_thread.h"
#include "vorda/base/startup_trace.h"

namespace vorda::shell {

namespace {

// After the first page's load, the page's own scripts and pictures come first.
constexpr auto kDelay = std::chrono::seconds(1);

// The folder and file name pattern the framework keeps its list under, in its cache folder
// (registry.<machine>.bin).
constexpr const char* kListFolder = "gstreamer-1.0";
constexpr std::string_view kListPrefix = "registry.";
constexpr std::string_view kListSuffix = ".bin";

}  // namespace

bool media_plugin_list_present(const std::string& cache_home) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(cache_home) / kListFolder,
                                                                 error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > kListPrefix.size() + kListSuffix.size() && name.starts_with(kListPrefix) &&
            name.ends_with(kListSuffix) && entry.is_regular_file(error))
            return true;
    }
    return false;
}

std::string helper_beside_module(const std::string& name) {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&helper_beside_module), &info) || !info.dli_fname) return {};
    // The module was loaded by its full path; a program linked with the shell itself (its unit
    // tests) is named as it was started.
    std::error_code error;
    const auto module = std::filesystem::canonical(info.dli_fname, error);
    if (error) return {};
    return (module.parent_path() / name).string();
}

MediaPluginList::MediaPluginList(std::string cache_home, std::string helper)
    : m_cache_home(std::move(cache_home)), m_helper(std::move(helper)) {}

MediaPluginList::~MediaPluginList() {
    // A helper still running ends with the app (it asked the kernel to); its watch goes now.
    if (m_child_watch) g_source_destroy(m_child_watch.get());
}

void MediaPluginList::prepare() {
    base::assert_main_thread();
    if (std::exchange(m_asked, true)) return;
    // Of low priority: whatever else the main loop has to do then comes first.
    m_timer.start(kDelay, [this] { start_helper(); }, G_PRIORITY_LOW);
}

void MediaPluginList::start_helper() {
    if (m_cache_home.empty() || media_plugin_list_present(m_cache_home)) {
        base::startup_moment("media plugin list found");
        return;
    }
    if (m_helper.empty() || access(m_helper.c_str(), X_OK) != 0) {
        base::startup_moment("media plugin list helper missing");
        return;
    }
    // The helper writes where the web process reads: the engine's cache folder, which is this
    // process's XDG_CACHE_HOME; the rest of the environment is the engine's too.
    gchar* argv[] = {const_cast<gchar*>(m_helper.c_str()), nullptr};
    GPid pid = 0;
    if (!g_spawn_async(nullptr, argv, nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, &pid, nullptr)) {
        base::startup_moment("media plugin list helper did not start");
        return;
    }
    base::startup_moment("media plugin list helper started");
    m_child_watch = base::GSourcePtr::adopt(g_child_watch_source_new(pid));
    // A child watch's source takes its GChildWatchFunc in the slot typed for every source's callback.
    g_source_set_callback(m_child_watch.get(),
                          G_SOURCE_FUNC(base::member_callback<&MediaPluginList::on_helper_ended>()), this, nullptr);
    g_source_attach(m_child_watch.get(), nullptr);
}

void MediaPluginList::on_helper_ended(GPid pid, gint status) {
    // The source ends by itself after this call; its own reference keeps it until then.
    m_child_watch.reset();
    g_spawn_close_pid(pid);
    base::startup_moment(g_spawn_check_wait_status(status, nullptr) ? "media plugin list made"
                                                                    : "media plugin list not made");
}

}  // namespace vorda::shell
