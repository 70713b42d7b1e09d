#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <glib.h>

#include <functional>
#include <source_location>

// Thread checks are on in debug builds and in sanitizer builds (GCC and Clang say so through
// __SANITIZE_ADDRESS__ or __has_feature), off in release builds; -DVORDA_THREAD_CHECKS=0 or =1
// overrides. All translation units of one build see the same flags, hence the same answer.
#ifndef VORDA_THREAD_CHECKS
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
#define VORDA_THREAD_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORDA_THREAD_CHECKS 1
#endif
#endif
#endif
#ifndef VORDA_THREAD_CHECKS
#define VORDA_THREAD_CHECKS 0
#endif

namespace vorda::base {

// Queues `task` to the default main context (the GTK main thread) and returns without
// waiting. When called on the main thread itself the task still runs later, from the loop,
// so callers never re-enter themselves.
void post_to_main(std::function<void()> task);

// Records the calling thread as the main thread; is_main_thread() answers for the caller.
void mark_main_thread();
bool is_main_thread();

// After the main loop has ended for good: tasks posted from then on are dropped unrun (a waiter
// of on_main_sync gets an error instead of waiting forever).
void close_main_queue();
bool main_queue_closed();

// The threads the app starts, recorded by their kernel thread ids when they name themselves,
// so that a thread left running at exit is told from a library's exactly: a library may give
// its threads any name, the app's own included (the GL stack names its cache thread after the
// process). A thread leaves the record as it ends. The record is one per process: the program
// entry and the application module each link this library, and the module takes the entry's
// record (share_own_threads) before it starts a thread.
struct OwnThreads;
// This copy's record, or the one it was given.
OwnThreads* own_threads();
void share_own_threads(OwnThreads* record);

// Names the calling thread (at most 15 bytes are kept; the app's names begin with
// kOwnThreadPrefix, for the reader of a thread list) and records it as one of the app's own.
inline constexpr std::string_view kOwnThreadPrefix = "vorda:";
void name_this_thread(const char* name);
// The names (as the kernel keeps them) of the recorded threads that still run.
std::vector<std::string> own_threads_running();
// The same once they have all gone or `grace` has passed, whichever comes first.
std::vector<std::string> own_threads_left(std::chrono::milliseconds grace);

// Runs `task` on the main thread and waits for its result; runs it directly when already there.
// Throws std::runtime_error when the main loop has ended (or ends before the task could run).
template <typename F>
auto on_main_sync(F task) -> decltype(task()) {
    using R = decltype(task());
    if (is_main_thread()) return task();
    if (main_queue_closed()) throw std::runtime_error("the main loop has ended");
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    post_to_main([promise, task = std::move(task)]() mutable {
        if constexpr (std::is_void_v<R>) {
            task();
            promise->set_value();
        } else {
            promise->set_value(task());
        }
    });
    try {
        return future.get();
    } catch (const std::future_error&) {
        // The task was dropped unrun: the queue closed after the check above.
        throw std::runtime_error("the main loop has ended");
    }
}

inline constexpr bool kThreadChecks = VORDA_THREAD_CHECKS != 0;

// Prints "vorda: {function} called {where}" on standard error and aborts.
[[noreturn]] void thread_check_failed(const char* function, const char* where);

// GTK and the engine are used on the main thread only (the one mark_main_thread() recorded): a
// call from any other thread is a programming error and ends the process where it happens,
// instead of corrupting the toolkit's state somewhere later. Nothing in builds without checks.
inline void assert_main_thread(std::source_location caller = std::source_location::current()) {
    if constexpr (kThreadChecks) {
        if (!is_main_thread()) thread_check_failed(caller.function_name(), "off the main thread");
    }
}

// Code that belongs to a thread running its own main context (a bus thread) asserts that it runs
// there: the calling thread must own `context` (it is running or iterating it). Nothing in builds
// without checks.
inline void assert_on(GMainContext* context, std::source_location caller = std::source_location::current()) {
    if constexpr (kThreadChecks) {
        if (!context || !g_main_context_is_owner(context))
            thread_check_failed(caller.function_name(), "outside the thread of its main context");
    }
}

}  // namespace vorda::base
