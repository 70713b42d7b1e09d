#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "vorda/base/glib_callbacks.h"
#include "vorda/base/glib_ptr.h"

using namespace std::chrono_literals;
using namespace vorda::base;

namespace {

// Runs the default main context until `done` holds, failing after `limit` of real time so that a
// timeout that never fires shows as a failure rather than a hang.
template <typename Done>
bool iterate_until(Done done, std::chrono::milliseconds limit = 2000ms) {
    const gint64 until = g_get_monotonic_time() + std::chrono::microseconds(limit).count();
    while (!done()) {
        if (g_get_monotonic_time() > until) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(200);
    }
    return true;
}

// A sentinel: a second timeout, started after the one under test with a longer delay, that proves
// the first would have run by the time it has.
struct Sentinel {
    explicit Sentinel(std::chrono::milliseconds delay) {
        timeout.start(delay, [this] { fired = true; });
    }
    bool wait() { return iterate_until([this] { return fired; }); }
    Timeout timeout;
    bool fired = false;
};

}  // namespace

TEST(Timeout, RunsOnceAndIsThenInactive) {
    Timeout timeout;
    int runs = 0;
    timeout.start(1ms, [&] { ++runs; });
    EXPECT_TRUE(timeout.active());
    ASSERT_TRUE(iterate_until([&] { return runs == 1; }));
    EXPECT_FALSE(timeout.active());
    Sentinel later(20ms);
    ASSERT_TRUE(later.wait());
    EXPECT_EQ(runs, 1);
}

TEST(Timeout, StopResetAndDestroyEachKeepThePendingCallbackFromRunning) {
    struct Case {
        const char* name;
        void (*undo)(std::optional<Timeout>& timeout);
    };
    const Case cases[] = {
        {"stop", [](std::optional<Timeout>& t) { t->stop(); }},
        {"destroy", [](std::optional<Timeout>& t) { t.reset(); }},
        {"start again", [](std::optional<Timeout>& t) { t->start(1h, [] { ADD_FAILURE() << "the later start ran"; }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Timeout> timeout(std::in_place);
        bool ran = false;
        timeout->start(1ms, [&] { ran = true; });
        c.undo(timeout);
        if (timeout) {
            EXPECT_EQ(timeout->active(), std::string(c.name) == "start again");
        }
        Sentinel later(20ms);
        ASSERT_TRUE(later.wait());
        EXPECT_FALSE(ran);
    }
}

TEST(Timeout, RepeatsUntilTheCallbackSaysNo) {
    Timeout timeout;
    int runs = 0;
    timeout.start_repeating(1ms, [&] { return ++runs < 3; });
    ASSERT_TRUE(iterate_until([&] { return !timeout.active(); }));
    Sentinel later(20ms);
    ASSERT_TRUE(later.wait());
    EXPECT_EQ(runs, 3);
}

TEST(Timeout, ACallbackMayRestartStopOrDestroyItsOwnTimeout) {
    // Restarting from inside: the new source is the one that stays.
    Timeout restarting;
    std::vector<int> order;
    restarting.start(1ms, [&] {
        order.push_back(1);
        restarting.start(1ms, [&] { order.push_back(2); });
    });
    ASSERT_TRUE(iterate_until([&] { return order.size() == 2; }));
    EXPECT_FALSE(restarting.active());

    // A repeating callback that stops itself yet asks to run again runs no more.
    Timeout stopping;
    int runs = 0;
    stopping.start_repeating(1ms, [&] {
        ++runs;
        stopping.stop();
        return true;
    });
    ASSERT_TRUE(iterate_until([&] { return runs == 1; }));
    Sentinel after_stop(20ms);
    ASSERT_TRUE(after_stop.wait());
    EXPECT_EQ(runs, 1);

    // The holder destroyed from inside its own callback (an object that closes itself).
    auto holder = std::make_unique<Timeout>();
    bool destroyed = false;
    holder->start_repeating(1ms, [&] {
        holder.reset();
        destroyed = true;
        return true;
    });
    ASSERT_TRUE(iterate_until([&] { return destroyed; }));
    Sentinel after_destroy(20ms);
    ASSERT_TRUE(after_destroy.wait());
}

TEST(Timeout, IdleRunsBeforeALaterTimeout) {
    Timeout idle;
    bool ran = false;
    idle.start_idle([&] { ran = true; });
    Sentinel later(20ms);
    ASSERT_TRUE(later.wait());
    EXPECT_TRUE(ran);
    EXPECT_FALSE(idle.active());
}

namespace {

struct Receiver {
    void on_notify(GObject* object, GParamSpec* spec) {
        seen_object = object;
        seen_name = g_param_spec_get_name(spec);
    }
    GObject* seen_object = nullptr;
    std::string seen_name;
};

struct Owned {
    explicit Owned(bool* gone) : gone(gone) {}
    ~Owned() { *gone = true; }
    void on_notify(GObject*, GParamSpec*) { ++calls; }
    bool* gone;
    int calls = 0;
};

}  // namespace

TEST(TypedSignals, AMemberGetsTheSignalsArgumentsAndHandlersDisconnect) {
    auto application = GObjectPtr<GApplication>::adopt(g_application_new(nullptr, G_APPLICATION_DEFAULT_FLAGS));
    Receiver receiver;
    {
        SignalHandlers handlers(application.get());
        handlers.connect<&Receiver::on_notify>("notify::inactivity-timeout", &receiver);
        g_application_set_inactivity_timeout(application.get(), 5);
        EXPECT_EQ(receiver.seen_object, G_OBJECT(application.get()));
        EXPECT_EQ(receiver.seen_name, "inactivity-timeout");
    }
    receiver.seen_name.clear();
    g_application_set_inactivity_timeout(application.get(), 6);
    EXPECT_EQ(receiver.seen_name, "");
}

TEST(TypedSignals, AnOwnedReceiverGoesWithItsHandler) {
    auto application = GObjectPtr<GApplication>::adopt(g_application_new(nullptr, G_APPLICATION_DEFAULT_FLAGS));
    bool gone = false;
    auto owned = std::make_unique<Owned>(&gone);
    Owned* raw = owned.get();
    const gulong id = connect_owned<&Owned::on_notify>(application.get(), "notify::inactivity-timeout", std::move(owned));
    g_application_set_inactivity_timeout(application.get(), 5);
    EXPECT_EQ(raw->calls, 1);
    EXPECT_FALSE(gone);
    g_signal_handler_disconnect(application.get(), id);
    EXPECT_TRUE(gone);
}

namespace {

struct Asker {
    static void on_answer(Asker* self, GObject* source, GAsyncResult* result) {
        self->source = source;
        self->result = result;
    }
    GObject* source = nullptr;
    GAsyncResult* result = nullptr;
};

struct Counter {
    int value(int add) const { return base + add; }
    int base = 40;
};

}  // namespace

TEST(TypedCallbacks, TheDataArrivesAsTheTypedReceiver) {
    Asker asker;
    const GAsyncReadyCallback callback = typed_callback<&Asker::on_answer>();
    auto object = GObjectPtr<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
    auto* fake_result = reinterpret_cast<GAsyncResult*>(0x10);
    callback(object.get(), fake_result, &asker);
    EXPECT_EQ(asker.source, object.get());
    EXPECT_EQ(asker.result, fake_result);

    const Counter counter;
    int (*member)(int, gpointer) = member_callback<&Counter::value>();
    EXPECT_EQ(member(2, const_cast<Counter*>(&counter)), 42);
}
