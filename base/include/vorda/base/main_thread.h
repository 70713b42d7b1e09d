#pragma once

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
