#include <gtest/gtest.h>

#include <thread>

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
