#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vorda/base/glib_ptr.h"
#include "vorda/base/main_thread.h"

using namespace vorda::base;

namespace {

constexpr const char* kChecksOff = "thread checks are compiled out of this build (release, no sanitizer)";

// Runs `task` on a thread of its own and waits for it.
template <typename F>
void on_other_thread(F task) {
    std::thread(task).join();
}

}  // namespace

TEST(ThreadChecks, PassWhereTheCodeBelongs) {
    mark_main_thread();
    assert_main_thread();

    const auto context = GMainContextPtr::adopt(g_main_context_new());
    ASSERT_TRUE(g_main_context_acquire(context.get()));
    assert_on(context.get());
    g_main_context_release(context.get());

    // A bus thread running its context from its loop passes too.
    on_other_thread([&] {
        g_main_context_push_thread_default(context.get());
        bool ran = false;
        const auto source = GSourcePtr::adopt(g_idle_source_new());
        g_source_set_callback(
            source.get(),
            [](gpointer flag) -> gboolean {
                assert_on(g_main_context_get_thread_default());
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &ran, nullptr);
        g_source_attach(source.get(), context.get());
        while (!ran) g_main_context_iteration(context.get(), TRUE);
        g_main_context_pop_thread_default(context.get());
    });
}

TEST(ThreadChecks, AbortWithOneClearLineWhereTheCodeDoesNotBelong) {
    if (!kThreadChecks) GTEST_SKIP() << kChecksOff;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    mark_main_thread();
    EXPECT_DEATH(on_other_thread([] { assert_main_thread(); }),
                 "vorda: [^\n]*ThreadChecks_AbortWithOneClearLine[^\n]* called off the main thread\n");

    const auto context = GMainContextPtr::adopt(g_main_context_new());
    // Not owned by anyone, and owned by another thread.
    EXPECT_DEATH(assert_on(context.get()), "vorda: [^\n]* called outside the thread of its main context\n");
    ASSERT_TRUE(g_main_context_acquire(context.get()));
    EXPECT_DEATH(on_other_thread([&] { assert_on(context.get()); }),
                 "called outside the thread of its main context");
    g_main_context_release(context.get());
}

TEST(ThreadChecks, CompiledOutOfReleaseBuilds) {
    if (kThreadChecks) GTEST_SKIP() << "thread checks are on in this build";
    mark_main_thread();
    const auto context = GMainContextPtr::adopt(g_main_context_new());
    // Each of these would abort the test program in a build with checks.
    on_other_thread([&] {
        assert_main_thread();
        assert_on(context.get());
    });
    SUCCEED();
}

// A worker waiting for the main thread is answered while the loop runs, and fails at once once
// the queue is closed instead of waiting for a loop that will never run again. (The queue stays
// closed for the rest of this process: this case runs in a process of its own.)
TEST(MainSync, AnsweredWhileTheLoopRunsAndFailsFastOnceItHasEnded) {
    mark_main_thread();
    EXPECT_EQ(on_main_sync([] { return 7; }), 7);  // on the main thread: at once

    std::atomic<int> answer{0};
    std::thread worker([&] {
        answer = on_main_sync([] { return 42; });
        g_main_context_wakeup(nullptr);
    });
    while (answer == 0) g_main_context_iteration(nullptr, TRUE);
    worker.join();
    EXPECT_EQ(answer, 42);

    close_main_queue();
    std::string error;
    std::thread late([&] {
        try {
            on_main_sync([] { return 1; });
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
    });
    late.join();  // would hang here if the wait did not fail fast
    EXPECT_EQ(error, "the main loop has ended");
    bool ran = false;
    post_to_main([&] { ran = true; });
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    EXPECT_FALSE(ran);
}

// The threads the app starts are found while they run, and not once they ended; a library's
// thread that carries a name like the app's (the GL stack names its cache thread after the
// process) is not taken for one of them.
TEST(OwnThreads, NamedThreadsAreFoundWhileTheyRun) {
    std::mutex mutex;
    std::condition_variable changed;
    bool named = false, foreign_named = false, release = false;
    std::thread foreign([&] {
        pthread_setname_np(pthread_self(), "vorda:disk$0");
        std::unique_lock lock(mutex);
        foreign_named = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    std::thread thread([&] {
        name_this_thread("vorda:a-rather-long-name");
        std::unique_lock lock(mutex);
        named = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return named && foreign_named; });
    }
    const auto running = own_threads_running();
    EXPECT_EQ(running, std::vector<std::string>{"vorda:a-rather-"});  // the kernel keeps 15 bytes
    // A thread that does not end is still there after the grace.
    EXPECT_EQ(own_threads_left(std::chrono::milliseconds(20)), running);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    thread.join();
    // Gone at once: a thread leaves the record as it ends, before its join returns.
    EXPECT_TRUE(own_threads_running().empty());
    foreign.join();
}
