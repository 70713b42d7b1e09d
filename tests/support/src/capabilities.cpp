/*
 * Loads the JSON file at VORDA_MAIN_WINDOW_CAPABILITY and returns its "commands" array, throwing
 * when the file cannot be opened, parsed or converted.
 */
#include "vorda/test/capabilities.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace vorda::test {

std::vector<std::string> main_window_commands() {
    std::ifstream file(VORDA_MAIN_WINDOW_CAPABILITY);
    if (!file) throw std::runtime_error("cannot read " + std::string(VORDA_MAIN_WINDOW_CAPABILITY));
    const auto capability = nlohmann::json::parse(file);
    return capability.at("commands").get<std::vector<std::string>>();
}

}  // namespace vorda::test
