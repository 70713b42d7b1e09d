#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

#include "vorda/test/child.h"
#include "vorda/test/temp_dir.h"

namespace vorda::test {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using DBusConnectionPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;

// A private session bus: its own dbus-daemon with a configuration that activates no services,
// so that nothing from the machine answers on it unless a test starts it.
class PrivateBus {
public:
    PrivateBus();  // throws std::runtime_error when the daemon does not come up
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // The value for DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return m_address; }
    // A new client connection to the bus (registered with the bus daemon).
    DBusConnectionPtr connect() const;

private:
    TempDir m_dir{"vorda-bus"};
    std::unique_ptr<Child> m_daemon;
    std::string m_address;
};

}  // namespace vorda::test
