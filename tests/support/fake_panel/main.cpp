// vorda-fake-panel: the watcher side of a desktop panel's tray, on the session bus of
// DBUS_SESSION_BUS_ADDRESS. It owns org.kde.StatusNotifierWatcher, keeps the list of registered
// items and drops an item when its bus name loses its owner, as the watcher of a real panel does.
// It never calls the items itself: tests read and drive them through test::PanelHost.
//
//   vorda-fake-panel [--log FILE]
//
// Every registration and every dropped item is logged as a JSON line to FILE. Prints "READY" on
// standard output once the watcher's name is owned; ends cleanly on SIGTERM or SIGINT.
#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
// The object path of an item registered by bus name alone.
constexpr const char* kDefaultItemPath = "/StatusNotifierItem";

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg type="s" name="service" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg type="s" name="service" direction="in"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered">
      <arg type="s" name="service"/>
    </signal>
    <signal name="StatusNotifierItemUnregistered">
      <arg type="s" name="service"/>
    </signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
)";

struct Watcher;

// A registered item. Its bus name is watched from registration on: the watch also reports a name
// that had no owner any more by the time the registration arrived, so such an item is dropped
// as soon as it is recorded.
struct Item {
    std::string bus_name;
    std::string path;
    std::string sender;
    guint watch = 0;

    std::string id() const { return bus_name + path; }
};

// What a name watch's callbacks get: the item is looked up by its id, as it may be gone already.
struct WatchData {
    Watcher* watcher;
    std::string id;
};

struct Watcher {
    GDBusConnection* connection = nullptr;
    GMainLoop* loop = nullptr;
    int log_fd = -1;
    std::vector<std::unique_ptr<Item>> items;  // in the order they registered
    // Name watches whose data is not freed yet: GLib frees it from the main context, after
    // the watch is cancelled.
    int live_watches = 0;
    int exit_code = 0;
    // Whether a host is registered: from the start, unless started with --no-host (a watcher
    // whose panel shows nothing until a host registers).
    bool host = true;
};

// Each entry carries "time_ms", the wall-clock time it was logged (milliseconds since the epoch,
// with a fraction), so that tests can order it against other processes' logs.
void log_line(Watcher& watcher, nlohmann::json entry) {
    if (watcher.log_fd < 0) return;
    entry["time_ms"] = static_cast<double>(g_get_real_time()) / 1000.0;
    std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    ssize_t written;
    do {
        written = write(watcher.log_fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
}

void emit(Watcher& watcher, const char* signal, GVariant* parameters) {
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(watcher.connection, nullptr, kWatcherPath, kWatcherInterface,
                                       signal, parameters, &error)) {
        std::fprintf(stderr, "vorda-fake-panel: cannot emit %s: %s\n", signal, error->message);
        g_error_free(error);
    }
}

void drop_item(Watcher& watcher, const std::string& id) {
    auto it = std::find_if(watcher.items.begin(), watcher.items.end(),
                           [&](const auto& item) { return item->id() == id; });
    if (it == watcher.items.end()) return;
    std::unique_ptr<Item> item = std::move(*it);
    watcher.items.erase(it);
    // Cancelling the watch from within its own callback is allowed: GLib holds its own reference
    // while the callback runs and frees the data later, from the main context.
    g_bus_unwatch_name(item->watch);
    log_line(watcher, {{"call", "Unregistered"},
                       {"bus_name", item->bus_name},
                       {"path", item->path},
                       {"sender", item->sender},
                       {"item", item->id()}});
    emit(watcher, "StatusNotifierItemUnregistered", g_variant_new("(s)", item->id().c_str()));
}

void watch_item(Watcher& watcher, Item& item) {
    ++watcher.live_watches;
    item.watch = g_bus_watch_name_on_connection(
        watcher.connection, item.bus_name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
        [](GDBusConnection*, const char*, gpointer data) {
            auto* watch = static_cast<WatchData*>(data);
            drop_item(*watch->watcher, watch->id);
        },
        new WatchData{&watcher, item.id()},
        [](gpointer data) {
            auto* watch = static_cast<WatchData*>(data);
            --watch->watcher->live_watches;
            delete watch;
        });
}

void register_item(Watcher& watcher, GDBusMethodInvocation* invocation, const char* service) {
    const char* sender = g_dbus_method_invocation_get_sender(invocation);
    auto item = std::make_unique<Item>();
    item->sender = sender;
    // A path names an object of the caller's own connection; anything else is a bus name whose
    // item sits at the usual path.
    if (service[0] == '/') {
        if (!g_variant_is_object_path(service)) {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.InvalidArgs", "Not an object path");
            return;
        }
        item->bus_name = sender;
        item->path = service;
    } else {
        if (!g_dbus_is_name(service)) {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.InvalidArgs", "Not a bus name");
            return;
        }
        item->bus_name = service;
        item->path = kDefaultItemPath;
    }
    const std::string id = item->id();
    log_line(watcher, {{"call", "RegisterStatusNotifierItem"},
                       {"service", service},
                       {"sender", sender},
                       {"bus_name", item->bus_name},
                       {"path", item->path},
                       {"item", id}});
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // An item that registers again (after a restart of its own, say) keeps its one entry.
    const bool known = std::any_of(watcher.items.begin(), watcher.items.end(),
                                   [&](const auto& existing) { return existing->id() == id; });
    if (known) return;
    Item& added = *watcher.items.emplace_back(std::move(item));
    watch_item(watcher, added);
    emit(watcher, "StatusNotifierItemRegistered", g_variant_new("(s)", id.c_str()));
}

void method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    Watcher& watcher = *static_cast<Watcher*>(data);
    const char* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
        register_item(watcher, invocation, service);
        return;
    }
    if (std::strcmp(method, "RegisterStatusNotifierHost") == 0) {
        log_line(watcher, {{"call", "RegisterStatusNotifierHost"},
                           {"service", service},
                           {"sender", g_dbus_method_invocation_get_sender(invocation)}});
        g_dbus_method_invocation_return_value(invocation, nullptr);
        watcher.host = true;
        emit(watcher, "StatusNotifierHostRegistered", nullptr);
        return;
    }
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", "No such method");
}

GVariant* get_property(GDBusConnection*, const char*, const char*, const char*,
                       const char* property, GError** error, gpointer data) {
    const Watcher& watcher = *static_cast<const Watcher*>(data);
    if (std::strcmp(property, "RegisteredStatusNotifierItems") == 0) {
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        for (const auto& item : watcher.items)
            g_variant_builder_add(&items, "s", item->id().c_str());
        return g_variant_builder_end(&items);
    }
    // A panel that shows items is what this stands for: its host is there (with --no-host, once
    // one registered).
    if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0)
        return g_variant_new_boolean(watcher.host);
    if (std::strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property");
    return nullptr;
}

int usage(const char* message) {
    std::fprintf(stderr,
                 "vorda-fake-panel: %s\n"
                 "usage: vorda-fake-panel [--log FILE] [--no-host]\n",
                 message);
    return 2;
}

// Lets GLib finish cancelled name watches: their data is freed from the main context.
void settle_watches(Watcher& watcher) {
    bool timed_out = false;
    guint timeout = g_timeout_add(
        1000,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &timed_out);
    while (watcher.live_watches > 0 && !timed_out) g_main_context_iteration(nullptr, TRUE);
    if (!timed_out) g_source_remove(timeout);
}

}  // namespace

int main(int argc, char** argv) {
    Watcher watcher;
    std::string log_file;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--log" && i + 1 < argc) {
            log_file = argv[++i];
        } else if (arg == "--no-host") {
            watcher.host = false;
        } else {
            return usage(("unknown option or missing value: " + arg).c_str());
        }
    }
    if (!log_file.empty()) {
        watcher.log_fd = open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (watcher.log_fd < 0) {
            std::fprintf(stderr, "vorda-fake-panel: cannot open %s: %s\n", log_file.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }

    GError* error = nullptr;
    watcher.connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!watcher.connection) {
        std::fprintf(stderr, "vorda-fake-panel: no session bus: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    g_dbus_connection_set_exit_on_close(watcher.connection, FALSE);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    watcher.loop = g_main_loop_new(nullptr, FALSE);

    static const GDBusInterfaceVTable vtable = {method_call, get_property, nullptr, {}};
    guint object = g_dbus_connection_register_object(
        watcher.connection, kWatcherPath,
        g_dbus_node_info_lookup_interface(node, kWatcherInterface), &vtable, &watcher, nullptr,
        &error);
    if (object == 0) {
        std::fprintf(stderr, "vorda-fake-panel: cannot export the watcher: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    // Owned once the object answers, so that an item that sees the name can register at once.
    guint owner = g_bus_own_name_on_connection(
        watcher.connection, kWatcherName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const char*, gpointer) {
            std::printf("READY\n");
            std::fflush(stdout);
        },
        [](GDBusConnection*, const char* lost, gpointer data) {
            auto& w = *static_cast<Watcher*>(data);
            std::fprintf(stderr, "vorda-fake-panel: lost or could not own %s\n", lost);
            w.exit_code = 1;
            g_main_loop_quit(w.loop);
        },
        &watcher, nullptr);

    auto quit = [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_CONTINUE;
    };
    guint term = g_unix_signal_add(SIGTERM, quit, watcher.loop);
    guint interrupt = g_unix_signal_add(SIGINT, quit, watcher.loop);
    gulong closed =
        g_signal_connect(watcher.connection, "closed",
                         G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer loop) {
                             g_main_loop_quit(static_cast<GMainLoop*>(loop));
                         }),
                         watcher.loop);
    g_main_loop_run(watcher.loop);

    // Everything is handed back, the watches' data included, so that a sanitizer build of the
    // harness reports no leak of ours.
    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(watcher.connection, object);
    for (const auto& item : watcher.items) g_bus_unwatch_name(item->watch);
    watcher.items.clear();
    settle_watches(watcher);
    g_dbus_connection_flush_sync(watcher.connection, nullptr, nullptr);
    g_signal_handler_disconnect(watcher.connection, closed);
    g_source_remove(term);
    g_source_remove(interrupt);
    g_main_loop_unref(watcher.loop);
    g_dbus_node_info_unref(node);
    g_object_unref(watcher.connection);
    if (watcher.log_fd >= 0) close(watcher.log_fd);
    return watcher.exit_code;
}
