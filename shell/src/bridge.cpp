// The command bridge: requests from the top-level document of a window reach the host through a
// script message handler that lives in the bridge's own script world. Only the relay placed in
// that world (top frame only) can post to it, so frames and the page itself cannot bypass it.
#include <jsc/jsc.h>

#include <cstdio>

#include "app_core.h"
#include "bridge_request.h"
#include "host_world.h"
#include "scripts.h"
#include "vorda/base/glib_ptr.h"
#include "vorda/base/text.h"
#include "window_impl.h"

namespace vorda::shell {

namespace {

// Longer announced addresses are not kept; such a navigation is treated as a frame's.
constexpr size_t kMaxAnnouncedUrlBytes = 64 * 1024;

struct BridgeContext {
    AppCore* core;
    std::string window_label;
};

// Settles the page's promise on the main thread.
class Reply {
public:
    Reply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(WebKitScriptMessageReplyPtr::retain(reply)), m_context(base::GObjectPtr<JSCContext>::retain(context)) {}

    void send(const CommandResult& result) {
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

Plugin* find_plugin(AppCore& core, std::string_view name) {
    for (auto& plugin : core.plugins)
        if (plugin->name() == name) return plugin.get();
    return nullptr;
}

// The reply and its engine objects belong to the main thread: the worker hands its only
// reference over, so the last one is always dropped there.
void answer_on_main(std::shared_ptr<Reply>&& reply, CommandResult result) {
    base::post_to_main([reply = std::move(reply), result = std::move(result)] { reply->send(result); });
}

// Checks an accepted request against the access table and hands it to its service's worker.
void run_request(AppCore& core, const std::string& window_label, BridgeRequest request, std::shared_ptr<Reply> reply) {
    // The calling page's window and webview share the window's label.
    const AccessDecision decision =
        decide_access(core.settings.access_table, request.command, request.page, window_label, window_label);
    if (!decision.allowed) {
        reply->refuse(decision.error);
        return;
    }
    Plugin* plugin = find_plugin(core, decision.service);
    if (!plugin) {
        reply->refuse("Command " + decision.command + " not found");
        return;
    }

    InvokeContext context{window_label, window_label, request.page.url, request.page.origin};
    AppHandle app = core.handle();
    core.workers.post([app, plugin, command = decision.command, args = std::move(request.args),
                       context = std::move(context), reply = std::move(reply)]() mutable {
        std::optional<CommandResult> result;
        try {
            result = plugin->invoke(app, command, args, context);
        } catch (const std::exception& e) {
            result = CommandResult(base::make_error(e.what()));
        }
        if (!result) result = CommandResult(base::make_error("Command " + command + " not found"));
        answer_on_main(std::move(reply), std::move(*result));
    });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* raw_reply, gpointer data) {
    base::assert_main_thread();
    auto* bridge = static_cast<BridgeContext*>(data);
    AppCore& core = *bridge->core;

    ClassifiedRequest classified = MalformedRequest{};
    if (jsc_value_is_string(value)) {
        const base::GCharPtr text(jsc_value_to_string(value));
        classified = classify_request(text ? text.get() : "", core.bridge_key);
    }

    if (auto* wrong = std::get_if<WrongKey>(&classified)) {
        // No answer at all, and the expected key is the bridge's secret: it is never printed.
        std::fprintf(stderr, "vorda: dropped a bridge request with a wrong key (received \"%s\")\n",
                     wrong->received.c_str());
        core.held_replies.hold(raw_reply);
        return TRUE;
    }
    auto reply = std::make_shared<Reply>(raw_reply, jsc_value_get_context(value));
    if (std::holds_alternative<MalformedRequest>(classified))
        reply->refuse(MalformedRequest::kError);
    else if (std::holds_alternative<RequestTooLarge>(classified))
        reply->refuse(RequestTooLarge::kError);
    else
        run_request(core, bridge->window_label, std::get<BridgeRequest>(std::move(classified)), std::move(reply));
    return TRUE;
}

void on_navigation_announced(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    base::assert_main_thread();
    auto* bridge = static_cast<BridgeContext*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    const base::GCharPtr raw(jsc_value_to_string(value));
    std::string url = raw ? raw.get() : "";
    if (url.empty() || url.size() > kMaxAnnouncedUrlBytes) return;
    if (auto window = bridge->core->window(bridge->window_label)) window->note_main_navigation(std::move(url));
}

}  // namespace

void install_bridge(AppCore& core, WebKitUserContentManager* manager, const std::string& window_label) {
    std::string relay = base::replace_all(std::string(scripts::kRelay), "__BRIDGE_KEY__", core.bridge_key);
    relay = base::replace_all(std::move(relay), "__HANDLER_NAME__", kBridgeHandler);
    relay = base::replace_all(std::move(relay), "__NAVIGATE_HANDLER__", kNavigateHandler);
    base::assert_main_thread();
    const auto script = WebKitUserScriptPtr::adopt(webkit_user_script_new_for_world(
        relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kHostWorld,
        nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());

    const auto free_context = [](gpointer data, GClosure*) { delete static_cast<BridgeContext*>(data); };
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandler, kHostWorld);
    g_signal_connect_data(manager, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                          G_CALLBACK(on_message), new BridgeContext{&core, window_label}, free_context, GConnectFlags(0));

    webkit_user_content_manager_register_script_message_handler_in_world(manager, kNavigateHandler, kHostWorld);
    g_signal_connect_data(manager, (std::string("script-message-received::") + kNavigateHandler).c_str(),
                          G_CALLBACK(on_navigation_announced), new BridgeContext{&core, window_label}, free_context,
                          GConnectFlags(0));
}

}  // namespace vorda::shell
