#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "vorda/test/child.h"
#include "vorda/test/temp_dir.h"

namespace vorda::test {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using DBusConnectionPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;

enum class MatchRules {
    Allowed,
    // The daemon refuses every AddMatch (its per-connection limit is 0), so that a client which
    // needs signals cannot subscribe to them.
    Refused,
};

// A name the bus starts a program for when a call that allows it is sent to the name (D-Bus
// activation), as a desktop's session bus starts its portal.
struct ActivatableName {
    std::string name;
    std::vector<std::string> argv;  // the program runs with DBUS_SESSION_BUS_ADDRESS of this bus
};

struct PrivateBusOptions {
    MatchRules match_rules = MatchRules::Allowed;
    std::vector<ActivatableName> activatable{};
};

// A private session bus: its own dbus-daemon with a configuration that activates none of the
// machine's services, so that nothing from the machine answers on it unless a test starts it
// (or names it activatable).
class PrivateBus {
public:
    // Throws std::runtime_error when the daemon does not come up.
    explicit PrivateBus(PrivateBusOptions options = {});
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // The value for DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return m_address; }
    // A new client connection to the bus (registered with the bus daemon).
    DBusConnectionPtr connect() const;
    // Ends the daemon before the fixture goes away, as a bus that is lost: every connection to
    // it closes.
    void stop();

private:
    TempDir m_dir{"vorda-bus"};
    std::unique_ptr<Child> m_daemon;
    std::string m_address;
};

}  // namespace vorda::test
