#pragma once

#include <glib.h>

#include <string>

#include "vorda/base/glib_ptr.h"

namespace vorda::shell {

// The engine's media framework lists its plugins in a file of the engine's cache folder, made the
// first time a web process needs media or gets an answer that is not a page (a download). Making
// it loads every plugin, and the page's thread waits for it: the page stops drawing for some
// 80 ms on a fast machine, far longer on a slow one. In a new profile the cache folder is empty,
// so the list is made ahead of that need, in a helper process of low priority, a second after the
// first page has loaded. Later starts find it.

// Whether `cache_home` (the engine's cache folder) holds the framework's list of plugins.
bool media_plugin_list_present(const std::string& cache_home);

// The helper program that makes the list: the file `name` beside the application module (every
// build keeps the two together); empty when the module's place cannot be told.
std::string helper_beside_module(const std::string& name);

// Makes the list once per process, a while after prepare() is first called, unless the list is
// there already. With VORDA_DEBUG_STARTUP, says what it found and how the helper ended. Main
// thread only.
class MediaPluginList {
public:
    MediaPluginList(std::string cache_home, std::string helper);
    ~MediaPluginList();
    MediaPluginList(const MediaPluginList&) = delete;
    MediaPluginList& operator=(const MediaPluginList&) = delete;

    void prepare();

private:
    void start_helper();
    void on_helper_ended(GPid pid, gint status);

    std::string m_cache_home;
    std::string m_helper;
    bool m_asked = false;
    base::Timeout m_timer;
    // The running helper's watch, attached to the main context until the helper ends.
    base::GSourcePtr m_child_watch;
};

}  // namespace vorda::shell
