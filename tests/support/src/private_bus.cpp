#include "vorda/test/private_bus.h"

#include <filesystem>
#include <stdexcept>

namespace vorda::test {

namespace {

// Like the stock session configuration, but without service directories: a name is owned only
// by a process the test started, never activated from the machine's installed services.
constexpr const char* kConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="reply_timeout">300000</limit>
@LIMITS@@SERVICES@</busconfig>
)";

}  // namespace

PrivateBus::PrivateBus(PrivateBusOptions options) {
    std::string config = kConfig;
    config.replace(config.find("@DIR@"), 5, m_dir.path().string());
    config.replace(config.find("@LIMITS@"), 8,
                   options.match_rules == MatchRules::Refused
                       ? "  <limit name=\"max_match_rules_per_connection\">0</limit>\n"
                       : "");
    std::string services;
    if (!options.activatable.empty()) {
        const auto folder = m_dir.path() / "services";
        std::filesystem::create_directories(folder);
        for (const auto& service : options.activatable) {
            // The bus gives the program its own address as the starter's; the program's session
            // bus is this one whatever the daemon's environment says.
            std::string exec = "/bin/sh -c 'DBUS_SESSION_BUS_ADDRESS=$DBUS_STARTER_ADDRESS exec";
            for (const auto& arg : service.argv) exec += " \"" + arg + "\"";
            exec += "'";
            m_dir.write("services/" + service.name + ".service",
                        "[D-BUS Service]\nName=" + service.name + "\nExec=" + exec + "\n");
        }
        services = "  <servicedir>" + folder.string() + "</servicedir>\n";
    }
    config.replace(config.find("@SERVICES@"), 10, services);
    auto config_path = m_dir.write("session.conf", config);

    m_daemon = std::make_unique<Child>(ChildOptions{
        .argv = {"dbus-daemon", "--config-file=" + config_path.string(), "--nofork",
                 "--print-address=1"},
        .env = {},
    });
    auto line = m_daemon->wait_for_stdout_line(
        [](const std::string& text) { return text.starts_with("unix:"); },
        std::chrono::seconds(10));
    if (!line) throw std::runtime_error("dbus-daemon did not start: " + m_daemon->stderr_text());
    m_address = *line;
}

PrivateBus::~PrivateBus() = default;

void PrivateBus::stop() {
    m_daemon->terminate();
}

DBusConnectionPtr PrivateBus::connect() const {
    GError* error = nullptr;
    // Opens a new connection on each call instead of GIO's shared one. The message-bus flag makes
    // it say Hello, without which it gets no unique name.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        m_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot connect to the private bus: " + message);
    }
    return DBusConnectionPtr(connection);
}

}  // namespace vorda::test
