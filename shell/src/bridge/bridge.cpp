// The command bridge: requests from the top-level document of a window reach the host through a
// script message handler that lives in the bridge's own script world. Only the relay placed in
// that world (top frame only) can post to it, so frames and the page itself cannot bypass it.
#include "bridge/bridge.h"

#include <jsc/jsc.h>

#include <cstdio>

#include "bridge/bridge_world.h"
#include "bridge/scripts.h"
#include "vorda/base/glib_ptr.h"
#include "vorda/base/main_thread.h"
#include "vorda/base/text.h"

namespace vorda::shell {

namespace {

// Longer announced addresses are not kept; such a navigation is treated as a frame's.
constexpr size_t kMaxAnnouncedUrlBytes = 64 * 1024;

}  // namespace

struct Bridge::Context {
    Bridge* bridge;
    std::string window_label;

    gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* raw_reply);
    void on_navigation_announced(WebKitUserContentManager*, WebKitJavascriptResult* result);
};

// Settles the page's promise on the main thread.
class Bridge::Reply {
public:
    Reply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(WebKitScriptMessageReplyPtr::retain(reply)), m_context(base::GObjectPtr<JSCContext>::retain(context)) {}

    void send(const CommandResult& result) {
        base::assert_main_thread();
        Json answer = result ? Json{{"ok", true}, {"value", result.value()}} : Json{{"ok", false}, {"error", result.error()}};
        const std::string text = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
        const auto value = base::GObjectPtr<JSCValue>::adopt(jsc_value_new_string(m_context.get(), text.c_str()));
        webkit_script_message_reply_return_value(m_reply.get(), value.get());
    }
    void refuse(std::string_view error) { send(base::make_error(std::string(error))); }

private:
    WebKitScriptMessageReplyPtr m_reply;
    base::GObjectPtr<JSCContext> m_context;
};

Bridge::Bridge(Host& host, const AccessTable& table, std::string key)
    : m_host(host), m_table(table), m_key(std::move(key)) {}

// Checks an accepted request against the access table and hands it to its service.
void Bridge::run_request(const std::string& window_label, BridgeRequest request, std::shared_ptr<Reply> reply) {
    // The calling page's window and webview share the window's label.
    const AccessDecision decision = decide_access(m_table, request.command, request.page, window_label, window_label);
    if (!decision.allowed) {
        reply->refuse(decision.error);
        return;
    }
    Plugin* plugin = m_host.find_plugin(decision.service);
    if (!plugin) {
        reply->refuse("Command " + decision.command + " not found");
        return;
    }
    InvokeContext context{window_label, window_label, request.page.url, request.page.origin};
    // The reply and its engine objects belong to the main thread, where `done` runs.
    m_host.invoke(plugin, decision.command, std::move(request.args), std::move(context),
                  [reply = std::move(reply)](CommandResult result) { reply->send(result); });
}

gboolean Bridge::Context::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* raw_reply) {
    base::assert_main_thread();

    ClassifiedRequest classified = MalformedRequest{};
    if (jsc_value_is_string(value)) {
        const base::GCharPtr text(jsc_value_to_string(value));
        classified = classify_request(text ? text.get() : "", bridge->m_key);
    }

    if (auto* wrong = std::get_if<WrongKey>(&classified)) {
        // No answer at all, and the expected key is the bridge's secret: it is never printed.
        std::fprintf(stderr, "vorda: dropped a bridge request with a wrong key (received \"%s\")\n",
                     wrong->received.c_str());
        bridge->m_held.hold(raw_reply);
        return TRUE;
    }
    auto reply = std::make_shared<Reply>(raw_reply, jsc_value_get_context(value));
    if (std::holds_alternative<MalformedRequest>(classified))
        reply->refuse(MalformedRequest::kError);
    else if (std::holds_alternative<RequestTooLarge>(classified))
        reply->refuse(RequestTooLarge::kError);
    else
        bridge->run_request(window_label, std::get<BridgeRequest>(std::move(classified)), std::move(reply));
    return TRUE;
}

void Bridge::Context::on_navigation_announced(WebKitUserContentManager*, WebKitJavascriptResult* result) {
    base::assert_main_thread();
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    const base::GCharPtr raw(jsc_value_to_string(value));
    std::string url = raw ? raw.get() : "";
    if (url.empty() || url.size() > kMaxAnnouncedUrlBytes) return;
    bridge->m_host.main_navigation_announced(window_label, std::move(url));
}

void Bridge::install(WebKitUserContentManager* manager, const std::string& window_label) {
    base::assert_main_thread();
    std::string relay = base::replace_all(std::string(scripts::kRelay), "__BRIDGE_KEY__", m_key);
    relay = base::replace_all(std::move(relay), "__HANDLER_NAME__", kBridgeHandler);
    relay = base::replace_all(std::move(relay), "__NAVIGATE_HANDLER__", kNavigateHandler);
    relay = base::replace_all(std::move(relay), std::string(scripts::kIpcTagPlaceholder), std::string(scripts::kIpcTag));
    const auto script = WebKitUserScriptPtr::adopt(webkit_user_script_new_for_world(
        relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld,
        nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());

    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandler, kBridgeWorld);
    base::connect_owned<&Context::on_message>(
        manager, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
        std::make_unique<Context>(Context{this, window_label}));

    webkit_user_content_manager_register_script_message_handler_in_world(manager, kNavigateHandler, kBridgeWorld);
    base::connect_owned<&Context::on_navigation_announced>(
        manager, (std::string("script-message-received::") + kNavigateHandler).c_str(),
        std::make_unique<Context>(Context{this, window_label}));
}

}  // namespace vorda::shell
