#pragma once

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorda::test {

// The complete JSON lines of a log that another process appends to. A last line without its
// newline is still being written and is left out; a line that does not parse is left out too.
std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& path);

}  // namespace vorda::test
