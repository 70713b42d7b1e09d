// The fake panel's watcher and the panel host, against a tray item exported here as an app does.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "vorda/test/fake_panel.h"
#include "vorda/test/panel_host.h"
#include "vorda/test/private_bus.h"
#include "vorda/test/wait.h"

namespace vorda::test {
namespace {

using namespace std::chrono_literals;

// This one string serves as the watcher's bus name and as its interface name, so calls pass it
// twice, once on each side of kWatcherPath.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kMenuPath = "/MenuBar";
// The menu entry whose click makes the item leave the bus at once, without answering the click.
constexpr int32_t kQuitId = 7;

// Drops the one reference a VariantPtr holds, so a VariantPtr must be given a reference that is
// owned, such as a call's reply or the result of g_variant_get_child_value. unique_ptr skips the
// deleter for null.
struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// The TRUE asks for type annotations, which the expected strings in the tests depend on: a uint32
// reply of 1 prints as "(uint32 1,)", while an int32 prints bare. The caller keeps its reference
// to `value`.
std::string printed(GVariant* value) {
    gchar* text = g_variant_print(value, TRUE);
    std::string result = text;
    g_free(text);
    return result;
}

// The reply, or null with the remote error's name in `error_name` (a failure of the test when
// no `error_name` is asked for).
VariantPtr call(GDBusConnection* connection, const char* name, const char* path,
                const char* interface, const char* method, GVariant* parameters,
                std::string* error_name = nullptr) {
    GError* error = nullptr;
    // The call takes over the floating reference of `parameters`, so callers pass
    // g_variant_new(...) directly and must not unref it. It blocks the calling thread for up to 5
    // seconds, and any reply type is accepted.
    GVariant* reply =
        g_dbus_connection_call_sync(connection, name, path, interface, method, parameters, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        if (error_name) {
            // The remote name is null when the failure did not come from a peer as a D-Bus error,
            // and `error_name` then becomes empty. On success `error_name` is left untouched, so a
            // caller should pass in an empty string.
            gchar* remote = g_dbus_error_get_remote_error(error);
            *error_name = remote ? remote : "";
            g_free(remote);
        } else {
            ADD_FAILURE() << method << ": " << error->message;
        }
        g_error_free(error);
    }
    return VariantPtr(reply);
}

// The watcher's property `name`, printed with its type.
std::string watcher_property(GDBusConnection* connection, const char* name) {
    auto reply = call(connection, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties",
                      "Get", g_variant_new("(ss)", kWatcherName, name));
    // Get answers with a variant inside a one-element tuple, so true comes out as "(<true>,)". A
    // failed read gives an empty string, and `call` has by then already failed the test.
    return reply ? printed(reply.get()) : "";
}

bool name_has_owner(GDBusConnection* connection, const char* name) {
    auto reply = call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                      "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name));
    // Stays FALSE if the call fails, so a failed query looks like an unowned name; the failure
    // added by `call` is what tells the two apart.
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    return owned;
}

// Records the watcher's signals, delivered while the test waits with wait_until_dispatching.
class WatcherSignals {
public:
    // The subscription holds `this` and the connection is only borrowed: the object must stay at
    // its address, and the connection must outlive it. In the test below `observer` is declared
    // before `signals` for that reason, as locals are destroyed in reverse order.
    explicit WatcherSignals(GDBusConnection* connection) : m_connection(connection) {
        // The first null lets through every signal name of the interface, the second any first
        // argument. Callbacks run on the main context that is the thread default here, so the
        // thread that subscribes has to be the one that dispatches.
        m_id = g_dbus_connection_signal_subscribe(
            connection, kWatcherName, kWatcherName, nullptr, kWatcherPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, const char*, const char* name,
               GVariant* parameters, gpointer data) {
                // Each signal is stored as its name followed by its printed arguments, for example
                // "StatusNotifierItemUnregistered('org.vorda.Test.Nobody/StatusNotifierItem',)".
                // No lock is needed, because the callback runs on the thread that later reads the
                // list.
                static_cast<WatcherSignals*>(data)->m_seen.push_back(
                    std::string(name) + (parameters ? printed(parameters) : "()"));
            },
            this, nullptr);
    }
    ~WatcherSignals() { g_dbus_connection_signal_unsubscribe(m_connection, m_id); }
    // The search starts at the oldest signal, so one that came before this call satisfies it at
    // once. It cannot be used to wait for a second occurrence of the same text; count in seen()
    // for that.
    bool wait_for(const std::string& signal) {
        return wait_until_dispatching(
            [&] { return std::find(m_seen.begin(), m_seen.end(), signal) != m_seen.end(); }, 5s);
    }
    const std::vector<std::string>& seen() const { return m_seen; }

private:
    GDBusConnection* m_connection;
    guint m_id = 0;
    std::vector<std::string> m_seen;
};

// GDBus checks incoming arguments against these signatures before method_call runs, and
// get_property is asked only for properties listed here. A new method or property therefore needs
// an entry here as well as a branch in the handler.
constexpr const char* kItemIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="Activate">
      <arg type="i" name="x" direction="in"/>
      <arg type="i" name="y" direction="in"/>
    </method>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="Menu" type="o" access="read"/>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <property name="Version" type="u" access="read"/>
  </interface>
</node>
)xml";

// One pixmap of `width` x `height` with `bytes` bytes of data (well formed at width*height*4).
GVariant* pixmap(int32_t width, int32_t height, size_t bytes) {
    std::vector<guint8> data(bytes, 0xff);
    GVariantBuilder images;
    g_variant_builder_init(&images, G_VARIANT_TYPE("a(iiay)"));
    // With no width and no bytes nothing is added, so pixmap(0, 0, 0) is an empty array rather
    // than an array holding an empty image. The size is not checked against the dimensions:
    // pixmap(2, 3, 24) is well formed, while pixmap(2, 2, 8) has half the data it needs.
    if (bytes > 0 || width > 0)
        g_variant_builder_add(
            &images, "(ii@ay)", width, height,
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data.data(), data.size(), 1));
    return g_variant_builder_end(&images);
}

// A menu entry of the layout: (id, properties, children).
GVariant* layout_node(int32_t id, std::vector<std::pair<const char*, GVariant*>> properties,
                      std::vector<GVariant*> children = {}) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    // Boxing a value consumes its floating reference, so each GVariant handed in belongs to the
    // node afterwards and cannot be used in another one.
    for (auto& [key, value] : properties) g_variant_builder_add(&props, "{sv}", key, value);
    GVariantBuilder boxed;
    g_variant_builder_init(&boxed, G_VARIANT_TYPE("av"));
    // Children are boxed in variants because a GVariant type cannot contain itself: the node type
    // (ia{sv}av) can nest to any depth only through "av".
    for (GVariant* child : children) g_variant_builder_add(&boxed, "v", child);
    // The @ inserts the finished containers as they are. Both builders were opened with their full
    // type, so a node without properties or children still gets correctly typed empty arrays.
    return g_variant_new("(i@a{sv}@av)", id, g_variant_builder_end(&props),
                         g_variant_builder_end(&boxed));
}

// The menu the item serves: a plain entry, a separator, a checkmark that is on, a submenu
// holding a hidden entry, a disabled entry, and kQuitId.
GVariant* menu_layout() {
    // Node 0 is the root that a GetLayout for parent 0 returns; it is not an entry itself. Ids
    // follow depth-first order, with 5 inside 4 and ahead of 6, which is the order the flattened
    // menu is compared in. Entry 6 spells out the type "standard", which the host is expected to
    // report as an empty type, just as for entries that have none.
    return layout_node(0, {{"children-display", g_variant_new_string("submenu")}},
                       {layout_node(1, {{"label", g_variant_new_string("Open")}}),
                        layout_node(2, {{"type", g_variant_new_string("separator")}}),
                        layout_node(3, {{"label", g_variant_new_string("Keep running")},
                                        {"toggle-type", g_variant_new_string("checkmark")},
                                        {"toggle-state", g_variant_new_int32(1)}}),
                        layout_node(4,
                                    {{"label", g_variant_new_string("More")},
                                     {"children-display", g_variant_new_string("submenu")}},
                                    {layout_node(5, {{"label", g_variant_new_string("Hidden")},
                                                     {"visible", g_variant_new_boolean(FALSE)}})}),
                        layout_node(6, {{"type", g_variant_new_string("standard")},
                                        {"label", g_variant_new_string("Later")},
                                        {"enabled", g_variant_new_boolean(FALSE)}}),
                        layout_node(kQuitId, {{"label", g_variant_new_string("Quit")}})});
}

// A tray item as an app exports one: org.kde.StatusNotifierItem at `path` and its menu at
// kMenuPath, on a connection of its own. Its calls are served on a thread of its own, since the
// test's thread is blocked in PanelHost's synchronous calls meanwhile. It records the calls it
// gets; activating it makes it ask for attention.
class TestItem {
public:
    TestItem(const PrivateBus& bus, const char* path)
        : m_connection(bus.connect()),
          m_context(g_main_context_new()),
          m_loop(g_main_loop_new(m_context, FALSE)) {
        m_node = g_dbus_node_info_new_for_xml(kItemIntrospection, nullptr);
        // The null slot is the property setter, which is not needed since the introspection data
        // declares each property read-only. Both objects share this table and pass `this` as user
        // data, so the item must not move while they are registered.
        static const GDBusInterfaceVTable vtable = {method_call, get_property, nullptr, {}};
        // Objects are served on the main context that is the thread default when they are
        // exported: this item's own.
        g_main_context_push_thread_default(m_context);
        m_objects[0] = g_dbus_connection_register_object(
            m_connection.get(), path,
            g_dbus_node_info_lookup_interface(m_node, "org.kde.StatusNotifierItem"), &vtable, this,
            nullptr, nullptr);
        m_objects[1] = g_dbus_connection_register_object(
            m_connection.get(), kMenuPath,
            g_dbus_node_info_lookup_interface(m_node, "com.canonical.dbusmenu"), &vtable, this,
            nullptr, nullptr);
        g_main_context_pop_thread_default(m_context);
        // Zero is GLib's id for a failed registration. The destructor tests for it too, so an item
        // that exported only one object is still torn down properly.
        EXPECT_NE(m_objects[0], 0u);
        EXPECT_NE(m_objects[1], 0u);
        // Started last, once both objects are exported and the members the handlers use are set
        // up. Calls arriving before the loop runs wait in m_context. From here on, method_call and
        // get_property run on this thread.
        m_thread = std::thread([this] {
            g_main_context_push_thread_default(m_context);
            g_main_loop_run(m_loop);
            g_main_context_pop_thread_default(m_context);
        });
    }

    // Teardown has a fixed order: stop the loop and join the thread first, so that no handler can
    // be running, then unregister the objects, close the connection, and only then release the
    // loop, context and introspection data they used.
    ~TestItem() {
        // Quit from within the loop: a quit before the thread has started its loop would be lost.
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop, nullptr);
        g_source_attach(quit, m_context);
        // Attaching gave the context its own reference, so the source lives on until its callback
        // has run and removed it.
        g_source_unref(quit);
        m_thread.join();
        for (guint id : m_objects)
            if (id != 0) g_dbus_connection_unregister_object(m_connection.get(), id);
        // The connection may be closed already, by close() or by a click on kQuitId.
        if (!g_dbus_connection_is_closed(m_connection.get()))
            g_dbus_connection_close_sync(m_connection.get(), nullptr, nullptr);
        m_connection.reset();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
        g_dbus_node_info_unref(m_node);
    }

    std::string unique_name() const {
        return g_dbus_connection_get_unique_name(m_connection.get());
    }

    void own_name(const char* name) {
        auto reply = call(m_connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u));
        // ASSERT_TRUE returns from this function only; the calling test carries on after a failure
        // here.
        ASSERT_TRUE(reply);
        EXPECT_EQ(printed(reply.get()), "(uint32 1,)") << "not the primary owner of " << name;
    }

    // Registers with the watcher from this item's connection, as the app does.
    void register_with_watcher(const std::string& service, std::string* error_name = nullptr) {
        // `service` is either a bus name or an object path. A path carries no owner, so the
        // watcher has to take it from the sender, which is why the call must go out on this item's
        // connection. Without `error_name` a refusal fails the test.
        call(m_connection.get(), kWatcherName, kWatcherPath, kWatcherName,
             "RegisterStatusNotifierItem", g_variant_new("(s)", service.c_str()), error_name);
    }

    // The connection closes, as when the app exits: the bus drops every name it owned.
    void close() { g_dbus_connection_close_sync(m_connection.get(), nullptr, nullptr); }

    // Returns a copy taken under the lock, because the item's thread may append to the list at any
    // moment.
    std::vector<std::string> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    bool wait_for_call(const std::string& call) const {
        return wait_until(
            [&] {
                // One copy is kept for the whole search: calling calls() separately for begin and
                // end would give iterators into two different vectors.
                const auto seen = calls();
                return std::find(seen.begin(), seen.end(), call) != seen.end();
            },
            5s);
    }

private:
    static void method_call(GDBusConnection*, const char*, const char*, const char*,
                            const char* method, GVariant* parameters,
                            GDBusMethodInvocation* invocation, gpointer data) {
        // The user data is the pointer given at registration. Each path below has to answer the
        // invocation exactly once, since returning a value also gives up the handler's hold on it.
        auto& item = *static_cast<TestItem*>(data);
        const std::string name = method;
        if (name == "Event") {
            // The time varies: the call is recorded without it (its type is checked on arrival).
            VariantPtr id(g_variant_get_child_value(parameters, 0));
            VariantPtr event(g_variant_get_child_value(parameters, 1));
            VariantPtr value(g_variant_get_child_value(parameters, 2));
            // Recorded before the connection can close, so a test sees the click on kQuitId even
            // though its sender gets no answer. That click reads "Event(7, 'clicked', <0>)".
            item.record("Event(" + printed(id.get()) + ", " + printed(event.get()) + ", " +
                        printed(value.get()) + ")");
            if (g_variant_get_int32(id.get()) == kQuitId)
                g_dbus_connection_close_sync(item.m_connection.get(), nullptr, nullptr);
            // Answering on a closed connection sends nothing.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        // The printed tuple brings its own parentheses, giving "Activate(12, 34)", or
        // "AboutToShow(0,)" with the trailing comma of a one-element tuple.
        item.record(name + printed(parameters));
        if (name == "Activate") {
            // record() has released the mutex by now; it is not recursive, so taking it around
            // both steps would deadlock. The call is therefore visible slightly before the new
            // status is.
            std::lock_guard lock(item.m_mutex);
            item.m_status = "NeedsAttention";
        }
        if (name == "GetLayout") {
            // The whole menu is returned whatever parent, depth or property names were asked for.
            // It is built afresh for each call because the reply consumes it.
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(u@(ia{sv}av))", 7u, menu_layout()));
        } else if (name == "AboutToShow") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    // Serves the properties of both interfaces, as the interface argument is ignored; this works
    // as long as no two share a name with different values. No change signal goes out when the
    // status changes, so a reader sees the new one only by asking again.
    static GVariant* get_property(GDBusConnection*, const char*, const char*, const char*,
                                  const char* property, GError** error, gpointer data) {
        auto& item = *static_cast<TestItem*>(data);
        const std::string name = property;
        if (name == "Status") {
            std::lock_guard lock(item.m_mutex);
            return g_variant_new_string(item.m_status.c_str());
        }
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") return g_variant_new_string("vorda");
        if (name == "Title") return g_variant_new_string("VORDA");
        if (name == "IconName") return g_variant_new_string("vorda-tray");
        // The three pixmap properties cover a complete image of 24 bytes, an empty array, and a 2
        // x 2 image with 8 bytes of data; only the first should count as a pixmap for the host.
        if (name == "IconPixmap") return pixmap(2, 3, 2 * 3 * 4);
        if (name == "AttentionIconPixmap") return pixmap(0, 0, 0);
        if (name == "OverlayIconPixmap") return pixmap(2, 2, 8);
        if (name == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "vorda-tip", pixmap(0, 0, 0), "VORDA",
                                 "3 unread");
        if (name == "Menu") return g_variant_new_object_path(kMenuPath);
        if (name == "Version") return g_variant_new_uint32(3);
        // GDBus requires the error to be set whenever null is returned, as it becomes the reply to
        // the caller.
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property");
        return nullptr;
    }

    void record(std::string call) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }

    DBusConnectionPtr m_connection;
    // Must stay declared ahead of m_loop: members are initialised in declaration order, and the
    // loop is created from this context.
    GMainContext* m_context;
    GMainLoop* m_loop;
    GDBusNodeInfo* m_node = nullptr;
    guint m_objects[2] = {0, 0};
    std::thread m_thread;
    // Guards m_calls and m_status, which the item's thread changes; mutable so that calls() can
    // lock it while const.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::string m_status = "Active";
};

TEST(FakePanel, ResolvesRegistrationsKeepsOneEntryEachAndDropsItemsWhoseOwnerLeaves) {
    PrivateBus bus;
    FakePanel panel(bus);
    auto observer = bus.connect();
    // Subscribed before either item registers, so that the announcements checked below are not
    // missed.
    WatcherSignals signals(observer.get());
    TestItem by_name(bus, "/StatusNotifierItem");
    by_name.own_name("org.vorda.Test.TrayItem");
    TestItem by_path(bus, "/org/vorda/Tray");

    struct Case {
        TestItem* item;
        std::string service;
        // Holds the bus name, the path and the unique name of the owner. Registering a name keeps
        // it and implies the path /StatusNotifierItem; registering a path makes the sender's
        // unique name the bus name, so the first and last fields are then equal.
        PanelItemRef expected;
    };
    const Case cases[] = {
        {&by_name,
         "org.vorda.Test.TrayItem",
         {"org.vorda.Test.TrayItem", "/StatusNotifierItem", by_name.unique_name()}},
        {&by_path,
         "/org/vorda/Tray",
         {by_path.unique_name(), "/org/vorda/Tray", by_path.unique_name()}},
    };
    // Waiting for each announcement before the next registration fixes the order of the entries,
    // which the comparisons of the item list rely on.
    for (const auto& c : cases) {
        c.item->register_with_watcher(c.service);
        // The watcher's id for an item is the name and path joined without a separator, for
        // example "org.vorda.Test.TrayItem/StatusNotifierItem".
        const std::string id = c.expected.bus_name + c.expected.path;
        EXPECT_TRUE(signals.wait_for("StatusNotifierItemRegistered('" + id + "',)")) << c.service;
    }
    // The same item again keeps its one entry and is not announced twice: the host's signal,
    // emitted after it, shows that a second announcement would have arrived by then.
    by_path.register_with_watcher("/org/vorda/Tray");
    call(observer.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierHost",
         g_variant_new("(s)", "org.vorda.Test.Host"));
    ASSERT_TRUE(signals.wait_for("StatusNotifierHostRegistered()"));
    const std::string path_id = by_path.unique_name() + "/org/vorda/Tray";
    EXPECT_EQ(std::count(signals.seen().begin(), signals.seen().end(),
                         "StatusNotifierItemRegistered('" + path_id + "',)"),
              1);
    EXPECT_EQ(panel.items(), (std::vector<PanelItemRef>{cases[0].expected, cases[1].expected}));
    EXPECT_EQ(watcher_property(observer.get(), "RegisteredStatusNotifierItems"),
              "(<['org.vorda.Test.TrayItem/StatusNotifierItem', '" + path_id + "']>,)");
    EXPECT_EQ(watcher_property(observer.get(), "IsStatusNotifierHostRegistered"), "(<true>,)");
    EXPECT_EQ(watcher_property(observer.get(), "ProtocolVersion"), "(<0>,)");

    // A service that is neither a bus name nor an object path is refused; a bus name nobody owns
    // is dropped as soon as the watcher finds that out.
    for (const char* bad : {"not a name", "/not a path"}) {
        std::string error;
        by_path.register_with_watcher(bad, &error);
        EXPECT_EQ(error, "org.freedesktop.DBus.Error.InvalidArgs") << bad;
    }
    // The registration itself must succeed, as no `error_name` is passed; the missing owner shows
    // only in the signal that follows.
    by_path.register_with_watcher("org.vorda.Test.Nobody");
    EXPECT_TRUE(signals.wait_for(
        "StatusNotifierItemUnregistered('org.vorda.Test.Nobody/StatusNotifierItem',)"));

    // Closing one item must remove that entry alone, so the list is checked with by_name still
    // present before that one closes too.
    by_path.close();
    EXPECT_TRUE(signals.wait_for("StatusNotifierItemUnregistered('" + path_id + "',)"));
    EXPECT_EQ(panel.items(), (std::vector<PanelItemRef>{cases[0].expected}));
    EXPECT_EQ(watcher_property(observer.get(), "RegisteredStatusNotifierItems"),
              "(<['org.vorda.Test.TrayItem/StatusNotifierItem']>,)");
    by_name.close();
    EXPECT_TRUE(signals.wait_for(
        "StatusNotifierItemUnregistered('org.vorda.Test.TrayItem/StatusNotifierItem',)"));
    EXPECT_EQ(panel.items(), std::vector<PanelItemRef>{});
    // An empty array has no element to show its type, so the printed form carries the annotation
    // "@as".
    EXPECT_EQ(watcher_property(observer.get(), "RegisteredStatusNotifierItems"), "(<@as []>,)");
}

TEST(PanelHost, ReadsTheItemAndItsMenuAndSendsWhatTheUserDoes) {
    PrivateBus bus;
    FakePanel panel(bus);
    TestItem item(bus, "/org/vorda/Tray");
    item.register_with_watcher("/org/vorda/Tray");
    const auto ref = panel.wait_for_item(5s);
    ASSERT_TRUE(ref);
    PanelHost host(bus, *ref);

    // nullopt stands both for a property the item does not serve and for one that is not a string.
    const std::pair<const char*, std::optional<std::string>> strings[] = {
        {"Status", "Active"},
        {"IconName", "vorda-tray"},
        {"Title", "VORDA"},
        {"Id", "vorda"},
        {"Category", "ApplicationStatus"},
        {"AttentionIconName", std::nullopt},  // not served
        {"Menu", std::nullopt},               // an object path, not a string
    };
    for (const auto& [name, expected] : strings)
        EXPECT_EQ(host.string_property(name), expected) << name;
    EXPECT_EQ(host.menu_path(), kMenuPath);
    EXPECT_EQ(host.tool_tip(), (PanelHost::ToolTip{"vorda-tip", "VORDA", "3 unread"}));
    const std::pair<const char*, bool> pixmaps[] = {
        {"IconPixmap", true},
        {"AttentionIconPixmap", false},  // no image
        {"OverlayIconPixmap", false},    // 2 x 2 with 8 bytes instead of 16
        {"ToolTip", false},              // not of type a(iiay)
    };
    for (const auto& [name, expected] : pixmaps) EXPECT_EQ(host.has_pixmap(name), expected) << name;

    using Entry = PanelHost::MenuEntry;
    // The fields are id, type, label, enabled, visible, toggle type and toggle state. A property
    // the item leaves out gets its default: enabled and visible are true, the toggle type is empty
    // and the toggle state -1. Submenu entries follow their parent in the flat list, and hidden or
    // disabled ones are kept.
    EXPECT_EQ(host.menu(), (std::vector<Entry>{
                               {1, "", "Open", true, true, "", -1},
                               {2, "separator", "", true, true, "", -1},
                               {3, "", "Keep running", true, true, "checkmark", 1},
                               {4, "", "More", true, true, "", -1},
                               {5, "", "Hidden", true, false, "", -1},
                               {6, "", "Later", false, true, "", -1},
                               {kQuitId, "", "Quit", true, true, "", -1},
                           }));
    // Property reads are not recorded, so these two are all the item has seen: the host announces
    // the root menu, then fetches it from parent 0 with depth -1 and an empty list of property
    // names.
    EXPECT_EQ(item.calls(),
              (std::vector<std::string>{"AboutToShow(0,)", "GetLayout(0, -1, @as [])"}));
    ASSERT_TRUE(host.entry("Keep running"));
    EXPECT_EQ(host.entry("Keep running")->toggle_state, 1);
    EXPECT_EQ(host.entry("Nothing like it"), std::nullopt);

    // Entries a user cannot click send nothing: the click by id after them, which arrives in
    // order, shows that theirs would have arrived first.
    EXPECT_FALSE(host.click("Later"));
    EXPECT_FALSE(host.click("Hidden"));
    EXPECT_FALSE(host.click("Nothing like it"));
    EXPECT_TRUE(host.click("Open"));
    // Entry 6 is the disabled "Later": a click by label refuses it, whereas a click by id sends
    // the event without that check.
    host.click(6);
    ASSERT_TRUE(item.wait_for_call("Event(6, 'clicked', <0>)"));
    // Only events are compared, so layout reads the host may make while looking up a label do not
    // matter.
    std::vector<std::string> events;
    for (const auto& c : item.calls())
        if (c.starts_with("Event")) events.push_back(c);
    EXPECT_EQ(events,
              (std::vector<std::string>{"Event(1, 'clicked', <0>)", "Event(6, 'clicked', <0>)"}));

    host.activate(12, 34);
    EXPECT_TRUE(item.wait_for_call("Activate(12, 34)"));
    // Activating the item changed its status on the item's side, so this also shows that the host
    // reads the property anew instead of keeping the "Active" it saw earlier.
    EXPECT_TRUE(host.wait_for_status("NeedsAttention", 5s));

    // An item that quits from its menu leaves without answering the click: the click still
    // counts. Once it has left, reads come back empty and actions fail with a message, as they
    // do for an address that cannot be an item's at all.
    EXPECT_TRUE(host.click("Quit"));
    EXPECT_TRUE(item.wait_for_call("Event(7, 'clicked', <0>)"));
    // The watcher learns of the departure from the bus, some time after the click was recorded, so
    // the checks below must wait for its list to empty.
    ASSERT_TRUE(wait_until([&] { return panel.items().empty(); }, 5s));
    PanelHost bad_address(bus, {"not a bus name", "not/a/path", ""});
    // An item that has left and an address that is malformed must behave alike: reads give nullopt
    // or false, while menu, click and activate throw. The trace names the bus name, to show which
    // of the two failed.
    for (PanelHost* gone : {&host, &bad_address}) {
        SCOPED_TRACE(gone->item().bus_name);
        EXPECT_EQ(gone->string_property("Status"), std::nullopt);
        EXPECT_EQ(gone->menu_path(), std::nullopt);
        EXPECT_EQ(gone->tool_tip(), std::nullopt);
        EXPECT_FALSE(gone->has_pixmap("IconPixmap"));
        EXPECT_FALSE(gone->wait_for_status("Active", 0ms));
        EXPECT_THROW(gone->menu(), std::runtime_error);
        EXPECT_THROW(gone->click(1), std::runtime_error);
        EXPECT_THROW(gone->click("Open"), std::runtime_error);
        EXPECT_THROW(gone->activate(), std::runtime_error);
    }
}

TEST(FakePanel, StopTakesTheWatcherOffTheBusAndASecondOneCannotStartBeside) {
    PrivateBus bus;
    FakePanel panel(bus);
    // The braces matter: written with parentheses, the statement would declare a new variable
    // called `bus` instead of constructing a panel on the existing one.
    EXPECT_THROW(FakePanel{bus}, std::runtime_error);
    auto connection = bus.connect();
    EXPECT_TRUE(panel.running());
    EXPECT_TRUE(name_has_owner(connection.get(), kWatcherName));

    panel.stop();
    EXPECT_FALSE(panel.running());
    // Checked without waiting, so stop() may return only after the name has left the bus.
    EXPECT_FALSE(name_has_owner(connection.get(), kWatcherName));
    const auto status = panel.process().poll();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe() << panel.process().stderr_text();
    // A second stop has to be harmless and leave the panel stopped.
    panel.stop();
    EXPECT_FALSE(panel.running());

    // The first panel object still exists here; being stopped is enough to free the name for
    // another on the same bus.
    FakePanel again(bus);
    EXPECT_TRUE(name_has_owner(connection.get(), kWatcherName));
}

}  // namespace
}  // namespace vorda::test
