#include "bridge/bridge_request_rules.h"

#include "vorda/base/text.h"

namespace vorda::shell {

namespace {

bool has_string(const Json& request, const char* name) {
    const auto it = request.find(name);
    return it != request.end() && it->is_string();
}

}  // namespace

ClassifiedRequest classify_request(std::string_view text, std::string_view key) {
    if (text.size() > kMaxRequestBytes) return RequestTooLarge{};
    const Json request = Json::parse(text, nullptr, false);
    if (!request.is_object() || !has_string(request, "key")) return MalformedRequest{};
    // The key is checked before anything else in the request: a sender without it learns
    // nothing, not even whether the rest would have been accepted.
    const auto& received = request["key"].get_ref<const std::string&>();
    if (received != key) return WrongKey{base::lossy_utf8(std::string_view(received).substr(0, kMaxShownKeyBytes))};

    const auto secure = request.find("secure");
    if (!has_string(request, "url") || !has_string(request, "origin") || !has_string(request, "cmd") ||
        !has_string(request, "payload") || secure == request.end() || !secure->is_boolean())
        return MalformedRequest{};
    Json args = Json::parse(request["payload"].get_ref<const std::string&>(), nullptr, false);
    if (args.is_discarded()) return MalformedRequest{};
    // The page's address is parsed here, once: the access decision and the origin check use it.
    return BridgeRequest{PageIdentity::of(request["url"].get<std::string>(), request["origin"].get<std::string>(),
                                          secure->get<bool>()),
                         request["cmd"].get<std::string>(), std::move(args)};
}

}  // namespace vorda::shell
