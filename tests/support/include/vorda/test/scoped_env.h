#pragma once

#include <optional>
#include <string>

namespace vorda::test {

// Sets (or, with nullopt, removes) a variable of this process's environment for the lifetime of
// the object and puts the old value back afterwards. For code under test that reads the
// environment itself (PATH lookups, DBUS_SESSION_BUS_ADDRESS, XDG folders); a child process gets
// its environment through ChildOptions::env instead.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

}  // namespace vorda::test
