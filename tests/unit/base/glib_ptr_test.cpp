#include <gio/gio.h>
#include <gtest/gtest.h>

#include <utility>

#include "vorda/base/glib_ptr.h"

using namespace vorda::base;

namespace {

guint ref_count(gpointer object) { return G_OBJECT(object)->ref_count; }

// Watches an object without holding it: `gone` turns true when it is finalized.
struct Finalized {
    explicit Finalized(gpointer object) : m_object(object) { g_object_weak_ref(G_OBJECT(object), on_finalize, this); }
    ~Finalized() {
        // Once the callback has run, the weak reference is used up and m_object may point to freed
        // memory. While the object lives, the callback has to be removed, or it would later write
        // to a Finalized that no longer exists.
        if (!gone) g_object_weak_unref(G_OBJECT(m_object), on_finalize, this);
    }
    static void on_finalize(gpointer data, GObject*) { static_cast<Finalized*>(data)->gone = true; }
    gpointer m_object;
    bool gone = false;
};

}  // namespace

TEST(GObjectPtr, AdoptTakesTheReferenceRetainAddsOne) {
    GObject* raw = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    Finalized watch(raw);
    {
        const auto owner = GObjectPtr<GObject>::adopt(raw);
        EXPECT_EQ(owner.get(), raw);
        // A new object starts with one reference; adopt takes that one over, so the count does not
        // rise.
        EXPECT_EQ(ref_count(raw), 1u);
        {
            const auto second = GObjectPtr<GObject>::retain(raw);
            EXPECT_EQ(ref_count(raw), 2u);
        }
        EXPECT_EQ(ref_count(raw), 1u);
        EXPECT_FALSE(watch.gone);
    }
    EXPECT_TRUE(watch.gone);
}

// A floating object starts with a count of 1 that nobody owns. Retain has to claim that reference
// instead of adding another: with a count of 2 the object would outlive its only holder.
TEST(GObjectPtr, RetainSinksAFloatingReference) {
    gpointer raw = g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr);
    ASSERT_TRUE(g_object_is_floating(raw));
    Finalized watch(raw);
    {
        const auto owner = GObjectPtr<GInitiallyUnowned>::retain(G_INITIALLY_UNOWNED(raw));
        EXPECT_FALSE(g_object_is_floating(raw));
        EXPECT_EQ(ref_count(raw), 1u);
    }
    EXPECT_TRUE(watch.gone);
}

TEST(GObjectPtr, CopyMoveResetAndRelease) {
    GObject* raw = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    Finalized watch(raw);
    auto first = GObjectPtr<GObject>::adopt(raw);

    auto copy = first;  // adds a reference
    EXPECT_EQ(ref_count(raw), 2u);
    auto moved = std::move(copy);  // hands it over
    EXPECT_FALSE(copy);
    EXPECT_EQ(moved.get(), raw);
    EXPECT_EQ(ref_count(raw), 2u);

    // Assigning over a holder drops what it held.
    GObjectPtr<GObject> other = GObjectPtr<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
    Finalized other_watch(other.get());
    other = std::move(moved);
    EXPECT_TRUE(other_watch.gone);
    EXPECT_EQ(ref_count(raw), 2u);
    // A holder assigned to itself keeps its reference (through a second name, as such an
    // assignment happens in real code: clang warns about the plain `other = other`).
    const GObjectPtr<GObject>& same = other;
    other = same;
    EXPECT_EQ(ref_count(raw), 2u);

    other.reset();
    EXPECT_FALSE(other);
    EXPECT_EQ(ref_count(raw), 1u);

    GObject* handed = first.release();
    EXPECT_FALSE(first);
    EXPECT_EQ(ref_count(handed), 1u);
    EXPECT_FALSE(watch.gone);
    auto again = GObjectPtr<GObject>::adopt(handed);
    again.reset();
    EXPECT_TRUE(watch.gone);

    EXPECT_FALSE(GObjectPtr<GObject>::retain(nullptr));
}

TEST(RefPtr, PlainTypesAreFreedWithTheirLastHolder) {
    // GBytes stands for every type held through its own ref and unref functions.
    bool freed = false;
    static char data[] = "bytes";
    // GLib passes the last argument, the address of `freed`, to the free function, not the data.
    // The data is static and needs no freeing.
    GBytes* raw = g_bytes_new_with_free_func(data, sizeof data, [](gpointer flag) { *static_cast<bool*>(flag) = true; },
                                             &freed);
    {
        auto owner = GBytesPtr::adopt(raw);
        {
            // Three holders share the bytes here. Two end with this block, so the bytes must
            // survive it.
            const auto retained = GBytesPtr::retain(raw);
            const auto copy = owner;
        }
        EXPECT_FALSE(freed);
        auto moved = std::move(owner);
        EXPECT_FALSE(owner);
        EXPECT_FALSE(freed);
    }
    EXPECT_TRUE(freed);
}

TEST(SignalHandlers, DisconnectedByDisconnectAndByTheDestructor) {
    auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("go", nullptr));
    int calls = 0;
    // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast. Its
    // parameters have to match the activate signal, with the user data last.
    const auto count = G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) { ++*static_cast<int*>(data); });
    const auto activate = [&] { g_action_activate(G_ACTION(action.get()), nullptr); };

    {
        SignalHandlers handlers(action.get());
        EXPECT_EQ(ref_count(action.get()), 2u);  // the ids stay valid while it holds them
        EXPECT_NE(handlers.connect("activate", count, &calls), 0u);
        handlers.connect_after("activate", count, &calls);
        activate();
        // One activation reaches both handlers, the plain one and the one connected to run after.
        EXPECT_EQ(calls, 2);
        handlers.disconnect();
        // Disconnecting also gives back the reference to the action, leaving the test's own.
        EXPECT_EQ(ref_count(action.get()), 1u);
        activate();
        EXPECT_EQ(calls, 2);
    }

    calls = 0;
    {
        // Starts without an object and takes over both the action and the handler id by the move
        // below.
        SignalHandlers moved;
        {
            SignalHandlers handlers(action.get());
            handlers.connect("activate", count, &calls);
            moved = std::move(handlers);
        }  // the moved-from holder leaves the handler alone
        activate();
        EXPECT_EQ(calls, 1);
    }  // the destructor removes it
    activate();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ref_count(action.get()), 1u);
}
