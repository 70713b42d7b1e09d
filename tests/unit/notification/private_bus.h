#pragma once

#include <sys/types.h>

#include <string>

namespace vorda::notification::test {

enum class MatchRules { Allowed, Refused };

// A dbus-daemon of the test's own, on a Unix socket in a temporary folder. Stopped and cleaned
// up by the destructor, even when the test failed.
class PrivateBus {
public:
    PrivateBus() = default;
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Starts the daemon and reads its address. MatchRules::Refused makes every AddMatch fail
    // with the daemon's limit error. False, with error() set, when the daemon does not come up.
    bool start(MatchRules rules = MatchRules::Allowed);
    // Ends the daemon: every connection to it closes.
    void stop();

    const std::string& address() const { return m_address; }
    const std::string& error() const { return m_error; }

private:
    std::string m_dir;
    std::string m_address;
    std::string m_error;
    pid_t m_pid = -1;
    int m_stdout = -1;
};

}  // namespace vorda::notification::test
