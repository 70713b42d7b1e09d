#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Variables the app sets for the web engine's sake at start, and the user's own values of them,
// so that the programs it starts for the user (a browser, a file's handler, the desktop's tools)
// see the environment the user gave it.
namespace vorda::base {

// A variable's name and the user's value (nullopt: it was not set).
using UserValue = std::pair<std::string, std::optional<std::string>>;

// Sets `name` to `value` in this process's environment and remembers the user's value. Only
// while no other thread runs: the environment is not safe to change once others may read it.
void set_for_engine(const std::string& name, const std::string& value);

// What set_for_engine() changed, with the user's values; handed to remember_user_values() of
// another copy of this library (the application module has its own).
std::vector<UserValue> user_values();
void remember_user_values(std::vector<UserValue> values);

// `environment` ("NAME=value" entries) with the remembered variables given back their user's
// values (or removed when the user had none).
std::vector<std::string> with_user_values(const std::vector<std::string>& environment);

// This process's environment, with the user's values given back: what launched programs get.
std::vector<std::string> user_environment();

// The web engine's own cache folder, in place of the user's whole cache folder: the engine
// opens its cache folder to the sandboxed web process, which must not reach other programs'
// caches. `cache_home` is XDG_CACHE_HOME (ignored unless absolute), else HOME/.cache; nullopt
// without either.
std::optional<std::string> engine_cache_home(const char* cache_home, const char* home, const std::string& app_id);

}  // namespace vorda::base
