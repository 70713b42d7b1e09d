#include "vorda/base/main_thread.h"

#include <glib.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "vorda/base/glib_ptr.h"

namespace vorda::base {

namespace {
std::atomic<std::thread::id> g_main_thread_id{};
std::atomic<bool> g_main_queue_closed{false};

gboolean run_task(gpointer data) {
    auto* task = static_cast<std::function<void()>*>(data);
    // Nothing may throw across the GLib callback boundary.
    try {
        (*task)();
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void post_to_main(std::function<void()> task) {
    if (g_main_queue_closed) return;
    // An idle source rather than g_main_context_invoke: the latter runs the task at once
    // when the caller owns the context, which would re-enter the caller.
    const auto source = GSourcePtr::adopt(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(source.get(), run_task, new std::function<void()>(std::move(task)), free_task);
    g_source_attach(source.get(), g_main_context_default());
}

void mark_main_thread() { g_main_thread_id = std::this_thread::get_id(); }

bool is_main_thread() { return g_main_thread_id.load() == std::this_thread::get_id(); }

void close_main_queue() { g_main_queue_closed = true; }
bool main_queue_closed() { return g_main_queue_closed; }

void name_this_thread(const char* name) {
    char kept[16] = {};
    g_strlcpy(kept, name, sizeof kept);
    pthread_setname_np(pthread_self(), kept);
}

std::vector<std::string> own_threads_running() {
    std::vector<std::string> names;
    GDir* tasks = g_dir_open("/proc/self/task", 0, nullptr);
    if (!tasks) return names;
    while (const char* id = g_dir_read_name(tasks)) {
        gchar* comm = nullptr;
        const std::string path = std::string("/proc/self/task/") + id + "/comm";
        if (!g_file_get_contents(path.c_str(), &comm, nullptr, nullptr)) continue;
        std::string name(comm);
        g_free(comm);
        while (!name.empty() && name.back() == '\n') name.pop_back();
        if (name.starts_with(kOwnThreadPrefix)) names.push_back(name);
    }
    g_dir_close(tasks);
    return names;
}

std::vector<std::string> own_threads_left(std::chrono::milliseconds grace) {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        auto names = own_threads_running();
        if (names.empty() || std::chrono::steady_clock::now() >= deadline) return names;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void thread_check_failed(const char* function, const char* where) {
    // One line, written at once, so that it stays whole beside other threads' output.
    std::fprintf(stderr, "vorda: %s called %s\n", function, where);
    std::fflush(stderr);
    std::abort();
}

}  // namespace vorda::base
