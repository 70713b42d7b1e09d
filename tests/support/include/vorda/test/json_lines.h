#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorda::test {

// The complete JSON lines of a log that another process appends to. A last line without its
// newline is still being written and is left out; a line that does not parse is left out too.
std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& path);

// The same, read as the log grows: each call reads only what was appended since the last one and
// answers every complete line so far. For the waits that look at a log many times a second.
// Safe to call from several threads.
class JsonLinesReader {
public:
    explicit JsonLinesReader(std::filesystem::path path) : m_path(std::move(path)) {}

    std::vector<nlohmann::json> lines();

private:
    std::filesystem::path m_path;
    std::mutex m_mutex;
    std::uintmax_t m_offset = 0;  // bytes of the log taken so far (complete lines only)
    std::vector<nlohmann::json> m_lines;
};

}  // namespace vorda::test
