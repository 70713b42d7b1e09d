// The command bridge: requests from the top-level document of a window reach the host through a
// script message handler that lives in the bridge's own script world. Only the relay placed in
// that world (top frame only) can post to it, so frames and the page itself cannot bypass it.
#include <jsc/jsc.h>

#include <cstdio>
#include <deque>

#include "app_core.h"
#include "host_world.h"
#include "scripts.h"
#include "vorda/base/text.h"
#include "window_impl.h"

namespace vorda::shell {

namespace {

// Page messages larger than this are refused before they are decoded.
constexpr size_t kMaxRequestBytes = 8 * 1024 * 1024;
// Requests with a wrong key get no answer; their replies are held (a bounded number of them)
// so that the engine does not settle them either.
constexpr size_t kMaxHeldReplies = 64;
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
        : m_reply(webkit_script_message_reply_ref(reply)), m_context(JSC_CONTEXT(g_object_ref(context))) {}
    ~Reply() {
        webkit_script_message_reply_unref(m_reply);
        g_object_unref(m_context);
    }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    void send(const CommandResult& result) {
        Json answer = result ? Json{{"ok", true}, {"value", result.value()}} : Json{{"ok", false}, {"error", result.error()}};
        const std::string text = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
        JSCValue* value = jsc_value_new_string(m_context, text.c_str());
        webkit_script_message_reply_return_value(m_reply, value);
        g_object_unref(value);
    }

private:
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
};

void hold_unanswered(WebKitScriptMessageReply* reply) {
    static std::deque<WebKitScriptMessageReply*> held;
    held.push_back(webkit_script_message_reply_ref(reply));
    if (held.size() > kMaxHeldReplies) {
        webkit_script_message_reply_unref(held.front());
        held.pop_front();
    }
}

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

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* raw_reply, gpointer data) {
    auto* bridge = static_cast<BridgeContext*>(data);
    AppCore& core = *bridge->core;
    auto reply = std::make_shared<Reply>(raw_reply, jsc_value_get_context(value));

    if (!jsc_value_is_string(value)) {
        reply->send(base::make_error("malformed bridge request"));
        return TRUE;
    }
    gchar* raw = jsc_value_to_string(value);
    const std::string text = raw ? raw : "";
    g_free(raw);
    if (text.size() > kMaxRequestBytes) {
        reply->send(base::make_error("bridge request too large"));
        return TRUE;
    }
    const Json request = Json::parse(text, nullptr, false);
    if (!request.is_object() || !request.contains("key") || !request["key"].is_string()) {
        reply->send(base::make_error("malformed bridge request"));
        return TRUE;
    }
    const std::string key = request["key"].get<std::string>();
    if (key != core.bridge_key) {
        // The expected key is the bridge's secret and is never printed.
        std::fprintf(stderr, "vorda: dropped a bridge request with a wrong key (received \"%s\")\n",
                     base::lossy_utf8(key.substr(0, 128)).c_str());
        hold_unanswered(raw_reply);
        return TRUE;
    }
    const auto is_string = [&](const char* key) { return request.contains(key) && request[key].is_string(); };
    if (!is_string("url") || !is_string("origin") || !is_string("cmd") || !is_string("payload") ||
        !request.contains("secure") || !request["secure"].is_boolean()) {
        reply->send(base::make_error("malformed bridge request"));
        return TRUE;
    }
    const std::string page_url = request["url"].get<std::string>();
    const PageIdentity page{page_url, request["origin"].get<std::string>(), request["secure"].get<bool>()};
    const std::string identifier = request["cmd"].get<std::string>();
    Json args = Json::parse(request["payload"].get<std::string>(), nullptr, false);
    if (args.is_discarded()) {
        reply->send(base::make_error("malformed bridge request"));
        return TRUE;
    }

    // The calling page's window and webview share the window's label.
    const AccessDecision decision =
        decide_access(core.settings.access_table, identifier, page, bridge->window_label, bridge->window_label);
    if (!decision.allowed) {
        reply->send(base::make_error(decision.error));
        return TRUE;
    }
    Plugin* plugin = find_plugin(core, decision.service);
    if (!plugin) {
        reply->send(base::make_error("Command " + decision.command + " not found"));
        return TRUE;
    }

    InvokeContext context{bridge->window_label, bridge->window_label, page_url, page.origin};
    AppHandle app = core.handle();
    core.workers.post([app, plugin, command = decision.command, args = std::move(args), context = std::move(context),
                       reply]() mutable {
        std::optional<CommandResult> result;
        try {
            result = plugin->invoke(app, command, args, context);
        } catch (const std::exception& e) {
            result = CommandResult(base::make_error(e.what()));
        }
        if (!result) result = CommandResult(base::make_error("Command " + command + " not found"));
        answer_on_main(std::move(reply), std::move(*result));
    });
    return TRUE;
}

void on_navigation_announced(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* bridge = static_cast<BridgeContext*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* raw = jsc_value_to_string(value);
    std::string url = raw ? raw : "";
    g_free(raw);
    if (url.empty() || url.size() > kMaxAnnouncedUrlBytes) return;
    if (auto window = bridge->core->window(bridge->window_label)) window->note_main_navigation(std::move(url));
}

}  // namespace

void install_bridge(AppCore& core, WebKitUserContentManager* manager, const std::string& window_label) {
    std::string relay = base::replace_all(std::string(scripts::kRelay), "__BRIDGE_KEY__", core.bridge_key);
    relay = base::replace_all(std::move(relay), "__HANDLER_NAME__", kBridgeHandler);
    relay = base::replace_all(std::move(relay), "__NAVIGATE_HANDLER__", kNavigateHandler);
    WebKitUserScript* script = webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kHostWorld,
                                                                nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);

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
