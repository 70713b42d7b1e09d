// Fuzzes what the command bridge does with a page's message before a service runs: the
// classification against the run's key, the access decision for the command, and the decoding
// of the arguments with the services' accessors.
//
// First byte, bit 0 clear: the rest is the whole message as the relay would post it.
// Bit 0 set: the rest is "cmd\npayload" put into a message with the right key, from the page
// picked by bits 1-2, secure when bit 3 is set; so the access and argument checks are reached
// without the fuzzer having to find the key first.
//
// Checked: a message is too large exactly when it is; a wrong key is reported as valid UTF-8 of
// bounded size and is never the run's key; an accepted request carries exactly its fields, and
// the relay's writing of it is accepted again as the same request; an allowed command has a
// grant, a secure page of its own origin, and the service and command its identifier names;
// every accessor succeeds exactly when the argument has the type it asks for, returns that
// value, and otherwise fails with the refusal text for that key and command.
#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge_request_rules.h"
#include "vorda/shell/access_table.h"
#include "vorda/shell/plugin.h"

using namespace vorda::shell;

namespace {

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kLabel = "main";

[[noreturn]] void fail(const char* what, std::string_view input) {
    std::fprintf(stderr, "%s\n  input: %.*s\n", what, static_cast<int>(input.size()), input.data());
    std::abort();
}

void check(bool holds, const char* what, std::string_view input) {
    if (!holds) fail(what, input);
}

const AccessTable& table() {
    static const AccessTable built = [] {
        AccessTable t;
        Grant remote;
        remote.context = PageKind::Remote;
        remote.remote_pattern = "https://site.example/*";
        remote.window_patterns = {"main"};
        Grant any_subdomain;
        any_subdomain.context = PageKind::Remote;
        any_subdomain.remote_pattern = "https://*.site.example/*";
        any_subdomain.webview_patterns = {"ma*"};
        Grant local;
        local.context = PageKind::Local;
        local.window_patterns = {"*"};
        if (!t.grant("plugin:window|minimize", remote) || !t.grant("plugin:event|listen", remote) ||
            !t.grant("plugin:event|listen", local) || !t.grant("plugin:opener|open_url", any_subdomain))
            std::abort();
        return t;
    }();
    return built;
}

struct Page {
    const char* url;
    const char* origin;
};
constexpr Page kPages[] = {
    {"https://site.example/app?x=1", "https://site.example"},
    {"https://mail.site.example/inbox", "https://mail.site.example"},
    {"vorda-shell://localhost/index.html", "vorda-shell://localhost"},
    {"https://evil.example/", "null"},
};

std::string relay_message(std::string_view key, const std::string& url, const std::string& origin, bool secure,
                          const std::string& cmd, const std::string& payload) {
    const Json message = {{"key", key}, {"url", url}, {"origin", origin}, {"secure", secure}, {"cmd", cmd}, {"payload", payload}};
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

void check_refusal(const std::string& error, const std::string& key, std::string_view command, std::string_view input) {
    check(starts_with(error, "invalid args `" + key + "` for command `" + std::string(command) + "`: "),
          "an argument refusal does not name its key and command", input);
}

void check_accessors(const Json& args, const std::string& key, std::string_view command, std::string_view input) {
    const Args decoded(args, command);
    const bool object = args.is_object();
    const auto it = object ? args.find(key) : args.end();
    const bool present = object && it != args.end();
    const Json* value = present ? &*it : nullptr;

    const auto text = decoded.required_string(key);
    check(text.ok() == (present && value->is_string()), "required_string accepts the wrong type", input);
    if (text) check(text.value() == value->get_ref<const std::string&>(), "required_string changes the value", input);
    else check_refusal(text.error(), key, command, input);

    const auto optional_text = decoded.optional_string(key);
    check(optional_text.ok() == (object && (!present || value->is_null() || value->is_string())),
          "optional_string accepts the wrong type", input);
    if (optional_text) check(optional_text.value().has_value() == (present && value->is_string()), "optional_string invents a value", input);
    else check_refusal(optional_text.error(), key, command, input);

    const auto map = decoded.required_object(key);
    check(map.ok() == (present && value->is_object()), "required_object accepts the wrong type", input);
    if (map) check(map.value() == *value, "required_object changes the value", input);
    else check_refusal(map.error(), key, command, input);

    const auto integer = decoded.required_integer(key);
    const bool fits = present && ((value->is_number_integer() && !value->is_number_unsigned()) ||
                                  (value->is_number_unsigned() && value->get<uint64_t>() <= uint64_t(INT64_MAX)));
    check(integer.ok() == fits, "required_integer accepts the wrong value", input);
    if (integer) {
        const bool same = value->is_number_unsigned() ? uint64_t(integer.value()) == value->get<uint64_t>()
                                                      : integer.value() == value->get<int64_t>();
        check(same, "required_integer changes the value", input);
    } else {
        check_refusal(integer.error(), key, command, input);
    }
    if (present) check(!Args::describe(*value).empty(), "a value has no description", input);
}

void check_request(const BridgeRequest& request, std::string_view input) {
    const AccessDecision decision = decide_access(table(), request.command, request.page, kLabel, kLabel);
    const auto identifiers = table().identifiers();
    const bool granted = std::find(identifiers.begin(), identifiers.end(), request.command) != identifiers.end();
    if (decision.allowed) {
        check(granted, "a command without a grant is allowed", input);
        check(request.page.secure_context && origin_is_its_address(request.page),
              "a page that is not of its own origin is allowed", input);
        check("plugin:" + decision.service + "|" + decision.command == request.command,
              "the service and command are not those of the identifier", input);
    } else {
        check(!decision.error.empty() && decision.error.find(request.command) != std::string::npos,
              "a refusal does not name the command", input);
    }

    // The accessors, with the command the service would see, on the keys the built-in services
    // read and on the keys the page sent.
    const std::string_view command = decision.allowed ? std::string_view(decision.command) : "listen";
    std::vector<std::string> keys = {"event", "target", "handler", "eventId", "label", "url", "with", ""};
    if (request.args.is_object()) {
        size_t taken = 0;
        for (const auto& [key, value] : request.args.items()) {
            (void)value;
            if (++taken > 16) break;
            keys.push_back(key);
        }
    }
    for (const auto& key : keys) check_accessors(request.args, key, command, input);
    if (request.args.is_object())
        if (const auto target = request.args.find("target"); target != request.args.end())
            for (const char* key : {"kind", "label"}) check_accessors(*target, key, command, input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t form = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string text;
    if (form & 1) {
        const Page& page = kPages[(form >> 1) % std::size(kPages)];
        const size_t line = rest.find('\n');
        const std::string cmd(rest.substr(0, line));
        const std::string payload(line == std::string_view::npos ? std::string_view() : rest.substr(line + 1));
        text = relay_message(kKey, page.url, page.origin, (form >> 3) & 1, cmd, payload);
    } else {
        text = std::string(rest);
    }

    const ClassifiedRequest classified = classify_request(text, kKey);
    check(std::holds_alternative<RequestTooLarge>(classified) == (text.size() > kMaxRequestBytes),
          "the size limit is not where it should be", text);

    if (const auto* wrong = std::get_if<WrongKey>(&classified)) {
        check(g_utf8_validate(wrong->received.data(), static_cast<gssize>(wrong->received.size()), nullptr),
              "a wrong key is shown as invalid UTF-8", text);
        check(wrong->received.size() <= 3 * kMaxShownKeyBytes, "too much of a wrong key is shown", text);
        check(wrong->received != kKey, "the run's key is reported as a wrong one", text);
    }

    if (const auto* request = std::get_if<BridgeRequest>(&classified)) {
        const Json message = Json::parse(text, nullptr, false);
        check(message.is_object() && message.value("key", "") == kKey, "a request without the key is accepted", text);
        check(message["url"] == request->page.url && message["origin"] == request->page.origin &&
                  message["cmd"] == request->command && message["secure"] == request->page.secure_context,
              "an accepted request does not carry its message's fields", text);

        // The relay writing the accepted request again gives the same request.
        const std::string again_text = relay_message(kKey, request->page.url, request->page.origin,
                                                     request->page.secure_context, request->command,
                                                     request->args.dump());
        const ClassifiedRequest again = classify_request(again_text, kKey);
        const auto* same = std::get_if<BridgeRequest>(&again);
        check(same != nullptr, "a rewritten request is not accepted", text);
        check(same->page.url == request->page.url && same->page.origin == request->page.origin &&
                  same->page.secure_context == request->page.secure_context && same->command == request->command &&
                  same->args == request->args,
              "a rewritten request differs", text);

        check_request(*request, text);
    }
    return 0;
}
