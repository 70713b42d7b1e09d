// The least a second start has to do: one session-bus connection and one ExecuteCallback call
// with this process's argument list and working directory, then exit.
//   vorda_handover_gio_call WELL_KNOWN_NAME OBJECT_PATH
// Forwards only argv[0], as a second start with no arguments does. Exit status 0 on a reply.
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s WELL_KNOWN_NAME OBJECT_PATH\n", argv[0]);
        return 2;
    }
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    char cwd[4096];
    const char* dir = getcwd(cwd, sizeof cwd) ? cwd : "";

    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_STRING_ARRAY);
    g_variant_builder_add(&args, "s", argv[0]);
    GVariant* reply = g_dbus_connection_call_sync(
        connection, argv[1], argv[2], "org.SingleInstance.DBus", "ExecuteCallback",
        g_variant_new("(ass)", &args, dir), G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        25000, nullptr, &error);
    if (!reply) {
        std::fprintf(stderr, "call failed: %s\n", error->message);
        return 1;
    }
    g_variant_unref(reply);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return 0;
}
