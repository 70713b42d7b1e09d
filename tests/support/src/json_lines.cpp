#include "vorda/test/json_lines.h"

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

}  // namespace vorda::test
