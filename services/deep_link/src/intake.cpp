#include "vorda/deep_link/intake.h"

#include <algorithm>
#include <utility>

namespace vorda::deep_link {
namespace {

// The one place that parses a start's argument as a URL.
std::optional<url::Url> parse_absolute_url(std::string_view text) {
    return url::parse(text);
}

}  // namespace

std::optional<url::Url> accepted_link(const std::vector<std::string>& args,
                                      const std::vector<std::string>& schemes) {
    // Exactly the program path and one argument; "--flag link" and the like are not links.
    if (args.size() != 2) return std::nullopt;
    const std::string& argument = args[1];
    if (argument.size() > kMaxLinkBytes) return std::nullopt;
    auto link = parse_absolute_url(argument);
    if (!link) return std::nullopt;
    if (std::find(schemes.begin(), schemes.end(), link->scheme()) == schemes.end())
        return std::nullopt;
    return link;
}

DeepLinkService::DeepLinkService(std::vector<std::string> schemes, EmitFn emit)
    : m_schemes(std::move(schemes)), m_emit(std::move(emit)) {}

void DeepLinkService::scan_arguments(const std::vector<std::string>& args) {
    auto link = accepted_link(args, m_schemes);
    if (!link) return;
    const nlohmann::json payload = nlohmann::json::array({link->href()});
    {
        std::lock_guard lock(m_mutex);
        m_current_links = {std::move(*link)};
    }
    // Listeners run here, on the caller's thread, and may call back into this service.
    if (m_emit) m_emit(std::string(kNewUrlEvent), payload);
}

std::vector<url::Url> DeepLinkService::current_links() const {
    std::lock_guard lock(m_mutex);
    return m_current_links;
}

}  // namespace vorda::deep_link
