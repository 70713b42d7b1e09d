/*
 * Reads logs of one JSON value per line that another process may still be writing.
 * read_json_lines() parses the whole file on each call, while JsonLinesReader remembers its offset
 * and parses only what was added. Both leave out an unfinished last line and skip lines that are
 * not valid JSON.
 */
#include "vorda/test/json_lines.h"

#include <fstream>

#include "vorda/test/temp_dir.h"

namespace vorda::test {

std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& path) {
    std::string text = read_file(path);
    std::vector<nlohmann::json> lines;
    size_t start = 0;
    while (true) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) break;
        auto value =
            nlohmann::json::parse(text.begin() + static_cast<ptrdiff_t>(start),
                                  text.begin() + static_cast<ptrdiff_t>(end), nullptr, false);
        if (!value.is_discarded()) lines.push_back(std::move(value));
        start = end + 1;
    }
    return lines;
}

std::vector<nlohmann::json> JsonLinesReader::lines() {
    // The lock covers the offset and the collected values, which must advance together.
    std::lock_guard lock(m_mutex);
    std::ifstream file(m_path, std::ios::binary);
    if (file) {
        file.seekg(static_cast<std::streamoff>(m_offset));
        std::string line;
        // A last line without its newline is still being written: it is read again next time.
        while (std::getline(file, line) && !file.eof()) {
            // The 1 is the newline that getline drops: a line of 7 bytes moves the offset by 8.
            m_offset += line.size() + 1;
            auto value = nlohmann::json::parse(line, nullptr, false);
            if (!value.is_discarded()) m_lines.push_back(std::move(value));
        }
    }
    return m_lines;
}

}  // namespace vorda::test
