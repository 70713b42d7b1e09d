#include "vorda/base/main_thread.h"

#include <glib.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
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

struct OwnThreads {
    std::mutex mutex;
    std::set<pid_t> ids;
};

namespace {
// This copy's record, never destroyed (a thread may leave it while the process's statics are
// destroyed), and the record in use: this one, or the one this copy was given.
OwnThreads* const g_this_copys_record = new OwnThreads;
std::atomic<OwnThreads*> g_own_threads{g_this_copys_record};

// Takes the calling thread out of the record it joined when the thread ends (thread-local
// objects are destroyed as the thread's last act), so that a later thread that gets the same id
// is not taken for it.
struct Membership {
    OwnThreads* record = nullptr;
    pid_t id = 0;
    ~Membership() {
        if (!record) return;
        std::lock_guard lock(record->mutex);
        record->ids.erase(id);
    }
};
thread_local Membership t_membership;
}  // namespace

OwnThreads* own_threads() { return g_own_threads.load(); }
void share_own_threads(OwnThreads* record) {
    if (record) g_own_threads = record;
}

void name_this_thread(const char* name) {
    char kept[16] = {};
    g_strlcpy(kept, name, sizeof kept);
    pthread_setname_np(pthread_self(), kept);
    if (t_membership.record) return;
    t_membership.record = own_threads();
    t_membership.id = gettid();
    std::lock_guard lock(t_membership.record->mutex);
    t_membership.record->ids.insert(t_membership.id);
}

std::vector<std::string> own_threads_running() {
    std::set<pid_t> ids;
    {
        OwnThreads* record = own_threads();
        std::lock_guard lock(record->mutex);
        ids = record->ids;
    }
    std::vector<std::string> names;
    for (const pid_t id : ids) {
        gchar* comm = nullptr;
        const std::string path = "/proc/self/task/" + std::to_string(id) + "/comm";
        if (!g_file_get_contents(path.c_str(), &comm, nullptr, nullptr)) continue;
        std::string name(comm);
        g_free(comm);
        while (!name.empty() && name.back() == '\n') name.pop_back();
        names.push_back(name);
    }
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
