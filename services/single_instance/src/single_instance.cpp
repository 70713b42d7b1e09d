#include "vorda/single_instance/single_instance.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <future>
#include <thread>
#include <utility>

#include "vorda/base/glib_ptr.h"
#include "vorda/base/main_thread.h"
#include "vorda/base/text.h"

namespace vorda::single_instance {

// GDBus checks incoming calls against this text, so its argument types must agree with the tuple
// built in start() and the unpacking in on_method_call, and its names with kInterfaceName and
// kMethodName.
const std::string_view kIntrospectionXml =
    "<node>\n"
    "  <interface name=\"org.SingleInstance.DBus\">\n"
    "    <method name=\"ExecuteCallback\">\n"
    "      <arg name=\"argv\" type=\"as\" direction=\"in\"/>\n"
    "      <arg name=\"cwd\" type=\"s\" direction=\"in\"/>\n"
    "    </method>\n"
    "  </interface>\n"
    "</node>\n";

namespace {

constexpr const char* kForwardFailed = "failed to forward arguments to the running instance: ";
// DBUS_NAME_FLAG_DO_NOT_QUEUE alone: neither replace an owner nor allow being replaced.
constexpr uint32_t kDoNotQueue = 4;

using ConnectionPtr = base::GObjectPtr<GDBusConnection>;

// Opens a private connection rather than the process-wide one g_bus_get_sync shares, so closing it
// disturbs no other user of GDBus. The message-bus flag makes GDBus perform the Hello exchange a
// bus expects first.
base::Result<ConnectionPtr> connect(const std::string& address) {
    base::GErrorOut error;
    auto connection = ConnectionPtr::adopt(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (!connection) return base::make_error(error.message());
    return connection;
}

void close_connection(const ConnectionPtr& connection) {
    if (!connection || g_dbus_connection_is_closed(connection.get())) return;
    // What is still queued goes out first: a close takes precedence over the messages waiting to
    // be written, and the reply to the later start that asked the app to quit is among them.
    g_dbus_connection_flush_sync(connection.get(), nullptr, nullptr);
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
}

}  // namespace

BusNames bus_names(std::string_view app_id) {
    BusNames names;
    names.well_known_name = std::string(app_id) + ".SingleInstance";
    // Object paths allow no hyphen or dot within an element. "org.my-app" gives the name
    // "org.my-app.SingleInstance" and the path "/org/my_app/SingleInstance".
    names.object_path =
        base::replace_all(base::replace_all("/" + names.well_known_name, ".", "/"), "-", "_");
    return names;
}

NameClaim classify_request_name_reply(uint32_t reply) {
    switch (reply) {
        case 1:
            return NameClaim::Owner;  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
        case 3:
            return NameClaim::Taken;  // DBUS_REQUEST_NAME_REPLY_EXISTS
        // Also takes in the replies for "queued" and "already the owner", which a single request
        // with kDoNotQueue on a new connection does not expect.
        default:
            return NameClaim::Unusable;
    }
}

std::optional<std::string> current_dir() {
    std::string buffer(256, '\0');
    while (true) {
        if (getcwd(buffer.data(), buffer.size())) {
            buffer.resize(std::char_traits<char>::length(buffer.data()));
            return buffer;
        }
        // ERANGE means the buffer was too small, so it doubles from 256 bytes. The size is tested
        // before doubling: a buffer of exactly 1 MiB still grows, and the last attempt is made
        // with 2 MiB.
        if (errno != ERANGE || buffer.size() > (1u << 20)) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

// The thread that owns the first connection, its main context and the exported object. It
// lives for as long as this process holds the name.
struct SingleInstance::BusThread {
    struct Claim {
        // Starts as Unusable, so each early return in claim_name() reports a failed claim without
        // setting it.
        NameClaim claim = NameClaim::Unusable;
        std::string address;
    };

    BusThread(BusNames names, SecondStartCallback callback)
        : names(std::move(names)), callback(std::move(callback)) {}

    ~BusThread() {
        // The thread uses this object's members, so it must have ended before they are destroyed.
        // It is not joinable if start() was never called.
        if (thread.joinable()) {
            stop();
            thread.join();
        }
    }

    void start() {
        thread = std::thread([this] {
            base::name_this_thread("vorda:instance");
            run();
        });
    }

    // Ends the loop from any thread; works before the loop has started running too.
    void stop() {
        // Quitting goes through a source on the loop's own context because g_main_loop_run marks
        // the loop as running on entry, and a direct quit made before that would be lost. A queued
        // source waits until the loop dispatches it.
        const auto source = base::GSourcePtr::adopt(g_idle_source_new());
        g_source_set_callback(
            source.get(),
            [](gpointer data) -> gboolean {
                auto* loop = static_cast<GMainLoop*>(data);
                base::assert_on(g_main_loop_get_context(loop));
                g_main_loop_quit(loop);
                return G_SOURCE_REMOVE;
            },
            loop.get(), nullptr);
        g_source_attach(source.get(), context.get());
    }

    void run() {
        g_main_context_push_thread_default(context.get());
        // Signal and method dispatch of the connection follow the thread-default context at
        // the time it is created and the object is registered: both happen here.
        const Claim result = claim_name();
        const bool owner = result.claim == NameClaim::Owner;
        // Published before the loop runs: start() is blocked on this future, and an owner's loop
        // ends only when the BusThread is destroyed.
        claimed.set_value(result);
        // Calls that arrive after the name is granted but before this line wait on the context and
        // are dispatched once the loop runs.
        if (owner) g_main_loop_run(loop.get());

        // The object can be registered without the name being ours, since claim_name() registers
        // it first, so this depends on the id and not on the claim.
        if (registration_id != 0)
            g_dbus_connection_unregister_object(connection.get(), registration_id);
        // The bus releases a connection's names when it closes, so this also gives up the
        // well-known name.
        close_connection(connection);
        connection.reset();
        // Let GDBus finish the idle work it queued on this context before it goes away.
        while (g_main_context_iteration(context.get(), FALSE)) {
        }
        g_main_context_pop_thread_default(context.get());
    }

    // On failure, whatever was already set up stays in connection and registration_id for run() to
    // take down.
    Claim claim_name() {
        Claim result;
        base::GErrorOut error;
        base::GCharPtr address(
            g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
        if (!address) return result;
        result.address = address.get();

        auto connected = connect(result.address);
        if (!connected) return result;
        connection = std::move(connected.value());

        // The object is in place before the name is ours, so that no call finds it missing.
        static const GDBusInterfaceVTable kVTable = {
            &BusThread::on_method_call, nullptr, nullptr, {}};
        const auto node = base::GDBusNodeInfoPtr::adopt(
            g_dbus_node_info_new_for_xml(std::string(kIntrospectionXml).c_str(), nullptr));
        assert(node && node->interfaces && node->interfaces[0]);
        // GDBus passes `this` back as user_data without owning it, which is why run() unregisters
        // the object before the BusThread can go.
        registration_id = g_dbus_connection_register_object(
            connection.get(), names.object_path.c_str(), node->interfaces[0], &kVTable, this,
            nullptr, error.out());
        if (registration_id == 0) return result;

        base::GVariantPtr reply(g_dbus_connection_call_sync(
            connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", names.well_known_name.c_str(), kDoNotQueue),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
        if (!reply) return result;
        guint32 code = 0;
        g_variant_get(reply.get(), "(u)", &code);
        result.claim = classify_request_name_reply(code);
        return result;
    }

    // GDBus has checked the method name and the argument signature against the interface.
    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer user_data) {
        auto* self = static_cast<BusThread*>(user_data);
        base::assert_on(self->context.get());
        const gchar** raw_strv = nullptr;
        const gchar* cwd = nullptr;
        g_variant_get(parameters, "(^a&s&s)", &raw_strv, &cwd);
        // The array is ours, its strings are the parameters' own.
        const std::unique_ptr<const gchar*, base::GFreeDeleter> strv(raw_strv);
        std::vector<std::string> argv;
        // With the working directory "/tmp" and the arguments "app" and "-x", the total is 4 + (3
        // + 1) + (2 + 1) = 11. A total equal to the limit is still accepted.
        size_t total = std::char_traits<char>::length(cwd);
        for (const gchar** item = strv.get(); item && *item; ++item) {
            argv.emplace_back(*item);
            total += argv.back().size() + 1;
        }
        if (total > kMaxForwardedBytes) {
            g_dbus_method_invocation_return_dbus_error(invocation,
                                                       "org.freedesktop.DBus.Error.LimitsExceeded",
                                                       "the forwarded arguments are too large");
            return;
        }
        // Nothing may unwind into GDBus; a failing handler still lets the caller go on.
        try {
            // cwd points into the call's parameters; converting it to the callback's std::string
            // copies it, so the callback may keep both values after the call is answered.
            if (self->callback) self->callback(std::move(argv), cwd);
        } catch (...) {
        }
        // Answering consumes the invocation, so each path does it exactly once. The null value
        // stands for the empty tuple that start() expects as its reply type.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    const BusNames names;
    const SecondStartCallback callback;
    // Must be declared before loop, whose initialiser uses it. Both exist before the thread
    // starts, so stop() can use them from another thread.
    const base::GMainContextPtr context = base::GMainContextPtr::adopt(g_main_context_new());
    const base::GMainLoopPtr loop = base::GMainLoopPtr::adopt(g_main_loop_new(context.get(), FALSE));
    std::promise<Claim> claimed;
    std::thread thread;
    // Bus thread only.
    ConnectionPtr connection;
    // Zero means nothing is registered; GDBus returns it only on failure.
    guint registration_id = 0;
};

SingleInstance::SingleInstance() : SingleInstance(Options{}) {}
SingleInstance::SingleInstance(Options options) : m_options(options) {}
// Defined here because deleting m_bus needs the complete BusThread, which the header only
// declares.
SingleInstance::~SingleInstance() = default;

base::Result<StartOutcome> SingleInstance::start(std::string_view app_id,
                                                 const std::vector<std::string>& argv,
                                                 const std::optional<std::string>& cwd,
                                                 SecondStartCallback callback) {
    assert(!m_bus);
    const BusNames names = bus_names(app_id);
    auto bus = std::make_unique<BusThread>(names, std::move(callback));
    auto claimed = bus->claimed.get_future();
    bus->start();
    const BusThread::Claim claim = claimed.get();

    if (claim.claim == NameClaim::Owner) {
        m_bus = std::move(bus);
        return StartOutcome::Owner;
    }
    // The first connection is of no further use; closing it ends the bus thread.
    bus.reset();
    if (claim.claim == NameClaim::Unusable) return StartOutcome::Inactive;

    // A second start: hand this start's arguments over on a connection of its own.
    VORDA_TRY(auto connection, connect(claim.address).with_error_prefix(kForwardFailed));

    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
    for (const auto& arg : argv)
        g_variant_builder_add(&builder, "s", base::lossy_utf8(arg).c_str());
    const std::string cwd_text = cwd ? base::lossy_utf8(*cwd) : std::string();
    GVariant* parameters =
        g_variant_new("(as@s)", &builder, g_variant_new_string(cwd_text.c_str()));

    base::GErrorOut error;
    base::GVariantPtr reply(g_dbus_connection_call_sync(
        connection.get(), names.well_known_name.c_str(), names.object_path.c_str(),
        std::string(kInterfaceName).c_str(), std::string(kMethodName).c_str(), parameters,
        G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        static_cast<gint>(m_options.forward_timeout.count()), nullptr, error.out()));
    close_connection(connection);
    if (!reply) return base::make_error(kForwardFailed + error.message());
    return StartOutcome::HandedOver;
}

}  // namespace vorda::single_instance
