// vorda-fake-desktop: a desktop notification server and the settings part of the desktop portal,
// on the session bus of DBUS_SESSION_BUS_ADDRESS, driven by tests through a control interface.
//
//   vorda-fake-desktop [--notifications] [--portal] [--log FILE] [--color-scheme N]
//                      [--notify-delay-ms N] [--first-id N] [--hold-replies] [--no-control]
//                      [--start-delay-ms N]
//   --no-control: no control interface (a second daemon beside the one that has it, such as a
//   portal the bus starts on demand); --start-delay-ms: the time it takes to come up before it
//   owns its names (as a real portal's start takes).
//
// With --hold-replies a Notify call gets its answer only when the control interface's
// ReleaseHeld is called, as a server that is slow to answer; --first-id sets the id the first
// notification gets (later ones count up from it).
//
// Prints "READY" on standard output once every bus name it serves is owned.
#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
// A desktop without a proxy: every address is reached directly. GLib asks the portal instead of
// its own settings where it believes it runs sandboxed (a /.flatpak-info file, which a sandbox
// helper run as root can leave behind on the host).
constexpr const char* kProxyResolverInterface = "org.freedesktop.portal.ProxyResolver";
constexpr const char* kControlName = "org.vorda.Test.FakeDesktop";
constexpr const char* kControlPath = "/org/vorda/Test/FakeDesktop";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg type="u" name="id" direction="in"/>
    </method>
    <method name="GetCapabilities">
      <arg type="as" name="capabilities" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/>
      <arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/>
      <arg type="s" name="spec_version" direction="out"/>
    </method>
    <signal name="NotificationClosed">
      <arg type="u" name="id"/>
      <arg type="u" name="reason"/>
    </signal>
    <signal name="ActionInvoked">
      <arg type="u" name="id"/>
      <arg type="s" name="action_key"/>
    </signal>
  </interface>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{sa{sv}}" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.ProxyResolver">
    <method name="Lookup">
      <arg type="s" name="uri" direction="in"/>
      <arg type="as" name="proxies" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.vorda.Test.FakeDesktop">
    <method name="InvokeAction">
      <arg type="u" name="id" direction="in"/>
      <arg type="s" name="key" direction="in"/>
    </method>
    <method name="CloseNotification">
      <arg type="u" name="id" direction="in"/>
      <arg type="u" name="reason" direction="in"/>
    </method>
    <method name="InvokeActionWithToken">
      <arg type="u" name="id" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="s" name="token" direction="in"/>
    </method>
    <method name="SetColorScheme">
      <arg type="u" name="value" direction="in"/>
    </method>
    <method name="SetNotifyDelay">
      <arg type="u" name="ms" direction="in"/>
    </method>
    <method name="ReleaseHeld"/>
    <method name="HeldCount">
      <arg type="u" name="count" direction="out"/>
    </method>
  </interface>
</node>
)";

// Lives on main's stack and reaches the GDBus callbacks as a plain pointer, so it has to outlast
// the main loop.
struct Daemon {
    GDBusConnection* connection = nullptr;
    GMainLoop* loop = nullptr;
    int log_fd = -1;
    // Starts at 1 because 0 in replaces_id means "a new notification" and so cannot be an id.
    guint32 next_id = 1;
    guint32 color_scheme = 0;
    // 0 answers Notify at once, without a timer.
    guint notify_delay_ms = 0;
    // Takes precedence over notify_delay_ms: a held call gets no timer.
    bool hold_replies = false;
    // Notify calls waiting for ReleaseHeld, with the id each will be answered.
    std::vector<std::pair<GDBusMethodInvocation*, guint32>> held;
    // Names requested by own() and not acquired yet; READY is printed when it falls to 0.
    int names_pending = 0;
    // Set by a callback that ends the loop and returned by main after the cleanup.
    int exit_code = 0;
};

// Each entry carries "time_ms", the wall-clock time it was logged (milliseconds since the epoch,
// with a fraction), so that tests can order it against other processes' logs. A Notify call is
// logged when it arrives, before any delayed reply.
void log_line(Daemon& daemon, nlohmann::json entry) {
    // Without --log there is no descriptor and logging does nothing, so callers need not ask
    // first.
    if (daemon.log_fd < 0) return;
    // The clock counts microseconds: 1500 of them become 1.5 ms.
    entry["time_ms"] = static_cast<double>(g_get_real_time()) / 1000.0;
    // The indent of -1 keeps an entry on one line, so the file can be read line by line. The
    // replace handler substitutes invalid UTF-8, where the default one would throw; text cut short
    // by variant_to_json can end in the middle of a character.
    std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    ssize_t written;
    // A write interrupted by a signal before it wrote anything is started again.
    do {
        written = write(daemon.log_fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
}

// Hint values as JSON: numbers and text as such, anything else as GVariant text (large values,
// such as image data, shortened).
nlohmann::json variant_to_json(GVariant* value) {
    switch (g_variant_classify(value)) {
        case G_VARIANT_CLASS_BOOLEAN:
            // gboolean is an int; without the cast the log would show 1 instead of true.
            return static_cast<bool>(g_variant_get_boolean(value));
        case G_VARIANT_CLASS_BYTE:
            return g_variant_get_byte(value);
        case G_VARIANT_CLASS_INT16:
            return g_variant_get_int16(value);
        case G_VARIANT_CLASS_UINT16:
            return g_variant_get_uint16(value);
        case G_VARIANT_CLASS_INT32:
            return g_variant_get_int32(value);
        case G_VARIANT_CLASS_UINT32:
            return g_variant_get_uint32(value);
        case G_VARIANT_CLASS_INT64:
            return g_variant_get_int64(value);
        case G_VARIANT_CLASS_UINT64:
            return g_variant_get_uint64(value);
        case G_VARIANT_CLASS_DOUBLE:
            return g_variant_get_double(value);
        case G_VARIANT_CLASS_STRING:
        case G_VARIANT_CLASS_OBJECT_PATH:
        case G_VARIANT_CLASS_SIGNATURE:
            return g_variant_get_string(value, nullptr);
        case G_VARIANT_CLASS_VARIANT: {
            // Unwraps a nested variant by recursion, so a boxed number is logged as the plain
            // number. g_variant_get_variant returns a new reference, which is released here.
            GVariant* inner = g_variant_get_variant(value);
            nlohmann::json result = variant_to_json(inner);
            g_variant_unref(inner);
            return result;
        }
        default: {
            // TRUE adds type annotations, so the text still tells, for example, a uint32 from an
            // int32.
            gchar* text = g_variant_print(value, TRUE);
            std::string printed = text;
            g_free(text);
            constexpr size_t kMax = 512;
            // The limit counts bytes: a text of 600 bytes is logged as its first 512 and three
            // dots, 515 in all.
            if (printed.size() > kMax) printed = printed.substr(0, kMax) + "...";
            return printed;
        }
    }
}

// Broadcasts a signal, as the null destination addresses no single client. A floating parameters
// value is consumed by the call, so callers pass a fresh g_variant_new and do not release it. A
// failure is reported on standard error and the daemon keeps running.
void emit(Daemon& daemon, const char* path, const char* interface, const char* signal,
          GVariant* parameters) {
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(daemon.connection, nullptr, path, interface, signal,
                                       parameters, &error)) {
        std::fprintf(stderr, "vorda-fake-desktop: cannot emit %s: %s\n", signal, error->message);
        g_error_free(error);
    }
}

// Shared by the client's CloseNotification and the control interface's. The id is not compared
// with the ids handed out, so a test can announce the closing of any id.
void emit_closed(Daemon& daemon, guint32 id, guint32 reason) {
    emit(daemon, kNotificationsPath, kNotificationsName, "NotificationClosed",
         g_variant_new("(uu)", id, reason));
}

// Sends the value stored in the daemon, so color_scheme has to be updated before this is called.
void emit_color_scheme(Daemon& daemon) {
    emit(daemon, kPortalPath, kSettingsInterface, "SettingChanged",
         g_variant_new("(ssv)", kAppearance, kColorScheme,
                       g_variant_new_uint32(daemon.color_scheme)));
}

// What the timer in notify needs for its answer. The id is stored because next_id may have moved
// on by then. Deleting the record does not release the invocation; answering it does.
struct DelayedReply {
    GDBusMethodInvocation* invocation;
    guint32 id;
};

// Logs the call with its id, then answers in one of three ways: later through ReleaseHeld, at
// once, or from a timer. With next_id at 5, a call with replaces_id 0 gets 5 and leaves 6 for the
// next one, while replaces_id 3 gets 3 and leaves the counter alone. Whether the replaced id was
// ever handed out is not checked.
void notify(Daemon& daemon, GDBusMethodInvocation* invocation, GVariant* parameters) {
    const char *app_name, *app_icon, *summary, *body;
    guint32 replaces_id;
    GVariantIter *actions_iter, *hints_iter;
    gint32 expire_timeout;
    // The &s strings point into parameters and must not be freed or kept beyond this call. The two
    // iterators are allocated and are freed below.
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &replaces_id, &app_icon, &summary,
                  &body, &actions_iter, &hints_iter, &expire_timeout);
    // Created as an array so that a call without actions is logged as [] and not as null; hints
    // gets an empty object for the same reason.
    nlohmann::json actions = nlohmann::json::array();
    const char* action;
    while (g_variant_iter_next(actions_iter, "&s", &action)) actions.push_back(action);
    g_variant_iter_free(actions_iter);
    nlohmann::json hints = nlohmann::json::object();
    const char* key;
    GVariant* value;
    // The key is borrowed but the value is a new reference, to be released in each round. A key
    // that appears twice keeps its last value.
    while (g_variant_iter_next(hints_iter, "{&sv}", &key, &value)) {
        hints[key] = variant_to_json(value);
        g_variant_unref(value);
    }
    g_variant_iter_free(hints_iter);

    // Like real servers: replacing a notification keeps its id.
    guint32 id = replaces_id != 0 ? replaces_id : daemon.next_id++;
    log_line(daemon, {{"call", "Notify"},
                      {"sender", g_dbus_method_invocation_get_sender(invocation)},
                      {"app_name", app_name},
                      {"replaces_id", replaces_id},
                      {"app_icon", app_icon},
                      {"summary", summary},
                      {"body", body},
                      {"actions", actions},
                      {"hints", hints},
                      {"expire_timeout", expire_timeout},
                      {"id", id}});
    // The invocation stays unanswered and its caller keeps waiting. The id is settled already, so
    // later calls do not change what this one will get.
    if (daemon.hold_replies) {
        daemon.held.emplace_back(invocation, id);
        return;
    }
    if (daemon.notify_delay_ms == 0) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
        return;
    }
    // A timer instead of a sleep keeps the loop serving other calls during the delay. The delay is
    // fixed when the call arrives: if one call waits 500 ms and SetNotifyDelay then sets 0, a
    // later call is answered first. GLib runs the last lambda when the source is removed, which
    // frees the record.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, daemon.notify_delay_ms,
        [](gpointer data) -> gboolean {
            auto* reply = static_cast<DelayedReply*>(data);
            g_dbus_method_invocation_return_value(reply->invocation,
                                                  g_variant_new("(u)", reply->id));
            // The timer must fire once: answering gives up the invocation, so a second run would
            // use it after its release.
            return G_SOURCE_REMOVE;
        },
        new DelayedReply{invocation, id},
        [](gpointer data) { delete static_cast<DelayedReply*>(data); });
}

// Tests one ReadAll pattern. An empty pattern matches everything, and a trailing star makes it a
// prefix: "org.freedesktop.*" matches "org.freedesktop.appearance", while "org.freedesktop"
// without the star does not, as it must then be equal.
bool namespace_matches(const std::string& pattern, const std::string& name) {
    if (pattern.empty()) return true;
    if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
    return pattern == name;
}

// Answers ReadAll, Read and ReadOne from the one setting there is. What is not ReadAll is unpacked
// as a namespace and a key, which holds as long as the other methods of this interface in
// kIntrospection take two strings.
void settings_call(Daemon& daemon, const char* method, GDBusMethodInvocation* invocation,
                   GVariant* parameters) {
    if (std::strcmp(method, "ReadAll") == 0) {
        GVariantIter* iter;
        g_variant_get(parameters, "(as)", &iter);
        bool wanted = false;
        const char* pattern;
        gsize count = g_variant_iter_n_children(iter);
        nlohmann::json patterns = nlohmann::json::array();
        while (g_variant_iter_next(iter, "&s", &pattern)) {
            patterns.push_back(pattern);
            wanted = wanted || namespace_matches(pattern, kAppearance);
        }
        g_variant_iter_free(iter);
        // An empty list asks for all namespaces, but the loop above never ran for it and left
        // wanted false.
        wanted = wanted || count == 0;
        log_line(daemon, {{"call", "ReadAll"},
                          {"sender", g_dbus_method_invocation_get_sender(invocation)},
                          {"namespaces", patterns}});
        GVariantBuilder all;
        g_variant_builder_init(&all, G_VARIANT_TYPE("a{sa{sv}}"));
        // If no pattern fits, the reply is an empty dictionary and not an error.
        if (wanted) {
            GVariantBuilder appearance;
            g_variant_builder_init(&appearance, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&appearance, "{sv}", kColorScheme,
                                  g_variant_new_uint32(daemon.color_scheme));
            // Passing a builder for a container type ends it and takes its contents, so neither
            // builder gets a g_variant_builder_end call; the reply below consumes the outer one in
            // the same way.
            g_variant_builder_add(&all, "{sa{sv}}", kAppearance, &appearance);
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sa{sv}})", &all));
        return;
    }
    const char *name_space, *key;
    g_variant_get(parameters, "(&s&s)", &name_space, &key);
    // Logged before the lookup, so requests for settings that do not exist show up as well.
    log_line(daemon, {{"call", method},
                      {"sender", g_dbus_method_invocation_get_sender(invocation)},
                      {"namespace", name_space},
                      {"key", key}});
    if (std::strcmp(name_space, kAppearance) != 0 || std::strcmp(key, kColorScheme) != 0) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
        return;
    }
    // The "(v)" of the reply adds one variant layer itself. For scheme 1, ReadOne therefore gives
    // <uint32 1> and Read gives <<uint32 1>>.
    GVariant* value = g_variant_new_uint32(daemon.color_scheme);
    // The deprecated Read wraps the value in one more variant; ReadOne does not.
    if (std::strcmp(method, "Read") == 0) value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

void method_call(GDBusConnection*, const char*, const char*, const char* interface,
                 const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                 gpointer data) {
    Daemon& daemon = *static_cast<Daemon*>(data);
    std::string iface = interface;
    if (iface == kNotificationsName) {
        if (std::strcmp(method, "Notify") == 0) return notify(daemon, invocation, parameters);
        if (std::strcmp(method, "GetCapabilities") == 0) {
            const char* capabilities[] = {"body", "actions", "body-markup", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
            return;
        }
        if (std::strcmp(method, "GetServerInformation") == 0) {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(ssss)", "vorda-fake-desktop", "vorda", "1.0", "1.2"));
            return;
        }
        if (std::strcmp(method, "CloseNotification") == 0) {
            guint32 id;
            g_variant_get(parameters, "(u)", &id);
            log_line(daemon, {{"call", "CloseNotification"},
                              {"sender", g_dbus_method_invocation_get_sender(invocation)},
                              {"id", id}});
            g_dbus_method_invocation_return_value(invocation, nullptr);
            // 3: closed by a call to CloseNotification.
            emit_closed(daemon, id, 3);
            return;
        }
    } else if (iface == kSettingsInterface) {
        return settings_call(daemon, method, invocation, parameters);
    } else if (iface == kProxyResolverInterface) {
        if (std::strcmp(method, "Lookup") == 0) {
            const char* direct[] = {"direct://", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", direct));
            return;
        }
    } else if (iface == kControlName) {
        if (std::strcmp(method, "InvokeAction") == 0) {
            guint32 id;
            const char* key;
            g_variant_get(parameters, "(u&s)", &id, &key);
            emit(daemon, kNotificationsPath, kNotificationsName, "ActionInvoked",
                 g_variant_new("(us)", id, key));
        } else if (std::strcmp(method, "InvokeActionWithToken") == 0) {
            // As servers of the Desktop Notifications protocol 1.2 do: the token for the user's
            // action first, then the action.
            guint32 id;
            const char *key, *token;
            g_variant_get(parameters, "(u&s&s)", &id, &key, &token);
            emit(daemon, kNotificationsPath, kNotificationsName, "ActivationToken", g_variant_new("(us)", id, token));
            emit(daemon, kNotificationsPath, kNotificationsName, "ActionInvoked", g_variant_new("(us)", id, key));
        } else if (std::strcmp(method, "CloseNotification") == 0) {
            guint32 id, reason;
            g_variant_get(parameters, "(uu)", &id, &reason);
            emit_closed(daemon, id, reason);
        } else if (std::strcmp(method, "SetColorScheme") == 0) {
            g_variant_get(parameters, "(u)", &daemon.color_scheme);
            emit_color_scheme(daemon);
        } else if (std::strcmp(method, "SetNotifyDelay") == 0) {
            g_variant_get(parameters, "(u)", &daemon.notify_delay_ms);
        } else if (std::strcmp(method, "ReleaseHeld") == 0) {
            for (auto& [held, id] : daemon.held)
                g_dbus_method_invocation_return_value(held, g_variant_new("(u)", id));
            daemon.held.clear();
        } else if (std::strcmp(method, "HeldCount") == 0) {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(u)", static_cast<guint32>(daemon.held.size())));
            return;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", "No such method");
}

// GDBus calls this for properties declared in kIntrospection, where the Settings interface alone
// has one. A null result must come with the error set, which becomes the reply to the caller.
GVariant* get_property(GDBusConnection*, const char*, const char*, const char*,
                       const char* property, GError** error, gpointer) {
    if (std::strcmp(property, "version") == 0) return g_variant_new_uint32(2);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property");
    return nullptr;
}

// Exports one interface at a path, with the daemon as the callbacks' user data. GDBus reports
// failure by the id 0, in which case error is set. The vtable has no setter, as the declared
// property is read-only.
bool register_object(Daemon& daemon, GDBusNodeInfo* node, const char* path, const char* interface) {
    static const GDBusInterfaceVTable vtable = {method_call, get_property, nullptr, {}};
    GError* error = nullptr;
    guint id = g_dbus_connection_register_object(daemon.connection, path,
                                                 g_dbus_node_info_lookup_interface(node, interface),
                                                 &vtable, &daemon, nullptr, &error);
    if (id == 0) {
        std::fprintf(stderr, "vorda-fake-desktop: cannot register %s: %s\n", interface,
                     error->message);
        g_error_free(error);
        return false;
    }
    return true;
}

// Requests a bus name and counts it as pending. The callbacks come later from the main loop, so
// main has counted all its names before the first is acquired. With --notifications and --portal
// there are three, and the third one acquired prints READY.
void own(Daemon& daemon, const char* name) {
    ++daemon.names_pending;
    // Without DO_NOT_QUEUE a name held by another process would leave this one waiting in the
    // queue; with it the request fails and the second callback ends the program.
    g_bus_own_name_on_connection(
        daemon.connection, name, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const char*, gpointer data) {
            auto& d = *static_cast<Daemon*>(data);
            if (--d.names_pending == 0) {
                std::printf("READY\n");
                // Standard output to a pipe is buffered, so without the flush a waiting test would
                // not see the line.
                std::fflush(stdout);
            }
        },
        [](GDBusConnection*, const char* lost, gpointer data) {
            auto& d = *static_cast<Daemon*>(data);
            std::fprintf(stderr, "vorda-fake-desktop: lost or could not own %s\n", lost);
            d.exit_code = 1;
            g_main_loop_quit(d.loop);
        },
        &daemon, nullptr);
}

int usage(const char* message) {
    std::fprintf(stderr,
                 "vorda-fake-desktop: %s\n"
                 "usage: vorda-fake-desktop [--notifications] [--portal] [--log FILE] "
                 "[--color-scheme N] [--notify-delay-ms N] [--first-id N] [--hold-replies] [--no-control] [--start-delay-ms N]\n",
                 message);
    return 2;
}

bool parse_uint(const char* text, guint32& out) {
    char* end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(text, &end, 10);
    // Refuses empty text, trailing characters as in "12x", overflow, and values such as 4294967296
    // that do not fit 32 bits. The minus sign needs its own test because strtoul accepts it and
    // wraps the number around. On failure out is left untouched.
    if (!*text || *end || errno || value > G_MAXUINT32 || text[0] == '-') return false;
    out = static_cast<guint32>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Daemon daemon;
    bool notifications = false, portal = false, control = true;
    guint32 start_delay_ms = 0;
    std::string log_file;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--notifications") {
            notifications = true;
            continue;
        }
        if (arg == "--portal") {
            portal = true;
            continue;
        }
        if (arg == "--no-control") {
            control = false;
            continue;
        }
        if (arg == "--hold-replies") {
            daemon.hold_replies = true;
            continue;
        }
        if (i + 1 >= argc) return usage(("missing value for " + arg).c_str());
        const char* value = argv[++i];
        guint32 number = 0;
        if (arg == "--log") {
            log_file = value;
        } else if (arg == "--color-scheme") {
            if (!parse_uint(value, number)) return usage("--color-scheme takes a number");
            daemon.color_scheme = number;
        } else if (arg == "--start-delay-ms") {
            if (!parse_uint(value, number)) return usage("--start-delay-ms takes a number");
            start_delay_ms = number;
        } else if (arg == "--notify-delay-ms") {
            if (!parse_uint(value, number)) return usage("--notify-delay-ms takes a number");
            daemon.notify_delay_ms = number;
        } else if (arg == "--first-id") {
            if (!parse_uint(value, number) || number == 0)
                return usage("--first-id takes a number above 0");
            daemon.next_id = number;
        } else {
            return usage(("unknown option " + arg).c_str());
        }
    }
    if (!log_file.empty()) {
        daemon.log_fd = open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (daemon.log_fd < 0) {
            std::fprintf(stderr, "vorda-fake-desktop: cannot open %s: %s\n", log_file.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }

    GError* error = nullptr;
    daemon.connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!daemon.connection) {
        std::fprintf(stderr, "vorda-fake-desktop: no session bus: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    g_dbus_connection_set_exit_on_close(daemon.connection, FALSE);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    daemon.loop = g_main_loop_new(nullptr, FALSE);

    bool ok = !control || register_object(daemon, node, kControlPath, kControlName);
    if (notifications)
        ok = ok && register_object(daemon, node, kNotificationsPath, kNotificationsName);
    if (portal) ok = ok && register_object(daemon, node, kPortalPath, kSettingsInterface);
    if (portal) ok = ok && register_object(daemon, node, kPortalPath, kProxyResolverInterface);
    if (!ok) return 1;
    if (start_delay_ms > 0) g_usleep(static_cast<gulong>(start_delay_ms) * 1000);
    // Owned last, so that callers see the name only once the objects answer.
    if (control) own(daemon, kControlName);
    if (notifications) own(daemon, kNotificationsName);
    if (portal) own(daemon, kPortalName);

    auto quit = [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_CONTINUE;
    };
    g_unix_signal_add(SIGTERM, quit, daemon.loop);
    g_unix_signal_add(SIGINT, quit, daemon.loop);
    g_signal_connect(daemon.connection, "closed",
                     G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer loop) {
                         g_main_loop_quit(static_cast<GMainLoop*>(loop));
                     }),
                     daemon.loop);
    g_main_loop_run(daemon.loop);

    g_main_loop_unref(daemon.loop);
    g_dbus_node_info_unref(node);
    g_object_unref(daemon.connection);
    if (daemon.log_fd >= 0) close(daemon.log_fd);
    return daemon.exit_code;
}
