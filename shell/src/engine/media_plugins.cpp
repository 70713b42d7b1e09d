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
    if (m_timer) g_source_remove(m_timer);
    // A helper still running ends with the app (it asked the kernel to); its watch goes now.
    if (m_child_watch) g_source_remove(m_child_watch);
}

void MediaPluginList::prepare() {
    base::assert_main_thread();
    if (std::exchange(m_asked, true)) return;
    m_timer = g_timeout_add_full(G_PRIORITY_LOW, std::chrono::milliseconds(kDelay).count(), on_due, this, nullptr);
}

gboolean MediaPluginList::on_due(gpointer data) {
    auto* self = static_cast<MediaPluginList*>(data);
    self->m_timer = 0;
    self->start_helper();
    return G_SOURCE_REMOVE;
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
    m_child_watch = g_child_watch_add(
        pid,
        +[](GPid pid, gint status, gpointer data) {
            static_cast<MediaPluginList*>(data)->m_child_watch = 0;
            g_spawn_close_pid(pid);
            base::startup_moment(g_spawn_check_wait_status(status, nullptr) ? "media plugin list made"
                                                                            : "media plugin list not made");
        },
        this);
}

}  // namespace vorda::shell
