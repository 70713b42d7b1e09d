/*
 * Overrides environment variables and keeps the values they had before, so that an environment
 * without the overrides can be rebuilt for launched programs. set_for_engine() adds to one
 * remembered list, and with_user_values() applies that list to the entries it is given. The list
 * has no lock, so it must not change while another thread reads it.
 */
#include "vorda/base/user_environment.h"

#include <cstdlib>
#include <string_view>

extern char** environ;

namespace vorda::base {

namespace {

std::vector<UserValue>& remembered() {
    static std::vector<UserValue> values;
    return values;
}

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

void set_for_engine(const std::string& name, const std::string& value) {
    auto& values = remembered();
    bool known = false;
    // Only the first call for a name records a value: by the second, getenv() would return the
    // engine's value as if it were the user's.
    for (const auto& [known_name, user] : values) known = known || known_name == name;
    if (!known) {
        const char* user = std::getenv(name.c_str());
        values.emplace_back(name, user ? std::optional<std::string>(user) : std::nullopt);
    }
    setenv(name.c_str(), value.c_str(), 1);
}

std::vector<UserValue> user_values() { return remembered(); }

// Replaces the whole list; nothing is merged.
void remember_user_values(std::vector<UserValue> values) { remembered() = std::move(values); }

std::vector<std::string> with_user_values(const std::vector<std::string>& environment) {
    const auto& values = remembered();
    std::vector<std::string> entries;
    entries.reserve(environment.size() + values.size());
    for (const auto& entry : environment) {
        bool replaced = false;
        for (const auto& [name, user] : values) replaced = replaced || name_of(entry) == name;
        if (!replaced) entries.push_back(entry);
    }
    // Restored values go at the end, even for names that `environment` lacked; a name without a
    // user value stays out.
    for (const auto& [name, user] : values) {
        if (user) entries.push_back(name + "=" + *user);
    }
    return entries;
}

std::vector<std::string> user_environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
    return with_user_values(entries);
}

std::optional<std::string> engine_cache_home(const char* cache_home, const char* home, const std::string& app_id) {
    // "/" is trimmed to an empty string, so the "/" added below still gives a single leading
    // slash.
    const auto trimmed = [](std::string path) {
        while (!path.empty() && path.back() == '/') path.pop_back();
        return path;
    };
    if (cache_home && cache_home[0] == '/') return trimmed(cache_home) + "/" + app_id;
    if (home && *home) return trimmed(home) + "/.cache/" + app_id;
    return std::nullopt;
}

}  // namespace vorda::base
