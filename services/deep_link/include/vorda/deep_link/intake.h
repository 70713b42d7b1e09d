#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorda/url/url.h"

namespace vorda::deep_link {

inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

// A start's argument is untrusted input; anything longer than this is no link of ours.
inline constexpr size_t kMaxLinkBytes = 1024 * 1024;

// The link a start's argument list carries: exactly the program path and one argument that
// parses as an absolute URL whose scheme is one of `schemes` (compared byte for byte after
// the parser has lower-cased it). nullopt for everything else.
std::optional<url::Url> accepted_link(const std::vector<std::string>& args,
                                      const std::vector<std::string>& schemes);

// The deep-link intake: accepts links from argument lists and announces them.
class DeepLinkService {
public:
    // Delivers an application-wide event to every listener, on the calling thread.
    using EmitFn = std::function<void(const std::string& event, const nlohmann::json& payload)>;

    DeepLinkService(std::vector<std::string> schemes, EmitFn emit);

    // Takes a link from `args` (program path first): replaces current_links() with it and
    // emits kNewUrlEvent with a JSON array of its serialization. Any other list is ignored.
    // Safe to call from any thread.
    void scan_arguments(const std::vector<std::string>& args);

    std::vector<url::Url> current_links() const;
    const std::vector<std::string>& schemes() const { return m_schemes; }

private:
    const std::vector<std::string> m_schemes;
    const EmitFn m_emit;
    mutable std::mutex m_mutex;
    std::vector<url::Url> m_current_links;
};

}  // namespace vorda::deep_link
