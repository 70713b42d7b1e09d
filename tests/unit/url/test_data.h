// Loading the JSON case files: the web-platform-tests data read in place and our own cases.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace vorda::url::test {

// The folder holding the web-platform-tests URL data.
std::filesystem::path wpt_dir();
// The folder of our own case files, beside the tests.
std::filesystem::path own_cases_dir();

// Parses a JSON file. Lone UTF-16 surrogate escapes become U+FFFD first, as a browser's
// USVString conversion does before the URL parser sees them (the JSON library rejects them).
nlohmann::json load_json(const std::filesystem::path& file);

// Loads a web-platform-tests file. Returns nothing when the folder is absent; the caller then
// skips (or fails when CI=true, see WPT_LOAD_OR_SKIP).
std::optional<nlohmann::json> load_wpt(const std::string& name);

// The message naming the files a developer needs to place in the folder.
std::string missing_wpt_message(const std::string& name);

bool running_in_ci();

}  // namespace vorda::url::test

// Loads `name` into `var`, or skips the test with instructions (fails under CI=true).
#define WPT_LOAD_OR_SKIP(var, name)                                    \
    auto var##_loaded = ::vorda::url::test::load_wpt(name);            \
    if (!var##_loaded) {                                               \
        if (::vorda::url::test::running_in_ci()) {                     \
            FAIL() << ::vorda::url::test::missing_wpt_message(name);   \
        }                                                              \
        GTEST_SKIP() << ::vorda::url::test::missing_wpt_message(name); \
    }                                                                  \
    const nlohmann::json& var = *var##_loaded

namespace vorda::url::test {

// Checks one case in the shape of urltestdata.json (input, base, expected components or
// "failure"). Returns the reason when the parser disagrees, nothing when it agrees.
std::optional<std::string> check_url_case(const nlohmann::json& entry);

// Runs every object entry of a urltestdata-shaped array, prints the pass count and lists the
// failing inputs with their reasons. Returns the number of failures.
int run_url_cases(const nlohmann::json& cases, const std::string& label);

}  // namespace vorda::url::test
