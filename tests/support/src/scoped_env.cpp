/*
 * Sets or unsets one environment variable for as long as an object lives, then puts back the
 * earlier value, or unsets the variable if it had none.
 */
#include "vorda/test/scoped_env.h"

#include <cstdlib>

namespace vorda::test {

namespace {

void put(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : m_name(std::move(name)) {
    if (const char* old = std::getenv(m_name.c_str())) m_old = old;
    put(m_name, value);
}

ScopedEnv::~ScopedEnv() {
    put(m_name, m_old);
}

}  // namespace vorda::test
