// Bodies to download: any size, a known byte pattern, optionally marked as an attachment, and
// optionally cut off partway (the connection closes before the announced length arrived).
#include <charconv>
#include <memory>
#include <mutex>

#include "router.h"

namespace vorda::test_site {

namespace {

// The largest body served: room for the download benchmark's 200 MB.
constexpr size_t kMaxBytes = size_t(1) << 30;

std::optional<size_t> size_value(const Request& request, const std::string& name) {
    const auto text = query_value(request.query, name);
    if (!text) return std::nullopt;
    size_t value = 0;
    if (std::from_chars(text->data(), text->data() + text->size(), value).ptr != text->data() + text->size())
        return std::nullopt;
    return value;
}

// The most recent large body, kept for the next request of the same size (a benchmark fetches
// the same body twice).
std::shared_ptr<const std::string> pattern_body(size_t size) {
    static std::mutex mutex;
    static std::shared_ptr<const std::string> last;
    std::lock_guard lock(mutex);
    if (last && last->size() == size) return last;
    auto body = std::make_shared<std::string>(size, '\0');
    for (size_t i = 0; i < size; ++i) (*body)[i] = download_pattern_byte(i);
    last = body;
    return last;
}

void bytes(const Request& request, Response& response) {
    const auto size = size_value(request, "size");
    if (!size || *size > kMaxBytes) {
        response.status = 400;
        response.content_type = "text/plain; charset=utf-8";
        response.body = "expected ?size=N (at most 1 GiB)\n";
        return;
    }
    const auto status = size_value(request, "status");
    response.status = status && *status >= 200 && *status <= 599 ? static_cast<int>(*status) : 200;
    response.content_type = query_value(request.query, "type").value_or("application/octet-stream");
    if (const auto name = query_value(request.query, "name"))
        response.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + *name + "\"");
    response.shared_body = pattern_body(*size);
    if (const auto cut = size_value(request, "cut"); cut && *cut < *size) response.cut_after = *cut;
}

}  // namespace

char download_pattern_byte(size_t index) { return static_cast<char>('a' + (index * 7 + index / 26) % 26); }

void register_download_routes(Router& router) { router.add("GET", "/__bytes", bytes); }

}  // namespace vorda::test_site
