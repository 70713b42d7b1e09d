#pragma once

#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/bridge_request_rules.h"
#include "engine/webkit_ptr.h"
#include "vorda/shell/access_table.h"
#include "vorda/shell/plugin.h"

namespace vorda::shell {

// Replies to bridge requests that get no answer (a wrong key). Holding a reply keeps the engine
// from settling the page's promise itself; only the newest few are held. Main thread only.
class HeldReplies {
public:
    static constexpr size_t kMaxHeld = 64;

    void hold(WebKitScriptMessageReply* reply) {
        m_replies.push_back(WebKitScriptMessageReplyPtr::retain(reply));
        if (m_replies.size() > kMaxHeld) m_replies.pop_front();
    }
    void clear() { m_replies.clear(); }

private:
    std::deque<WebKitScriptMessageReplyPtr> m_replies;
};

// The command bridge of every window: the relay in the bridge's script world, the key that proves
// a request came through it, the access table's decision, and the hand-over of allowed commands
// to the app, whose answer settles the page's promise. Main thread only, except what the host
// runs on its workers.
class Bridge {
public:
    // What the bridge asks of the app that owns it.
    class Host {
    public:
        virtual ~Host() = default;
        // The service registered under `name`, or null.
        virtual Plugin* find_plugin(std::string_view name) = 0;
        // Runs `command` of `plugin` off the main thread and calls `done` with its answer on the
        // main thread. `done` is dropped unanswered when the app is shutting down.
        virtual void invoke(Plugin* plugin, std::string command, Json args, InvokeContext context,
                            std::function<void(CommandResult)> done) = 0;
        // The top document of window `window_label` announced that it moves to `url`.
        virtual void main_navigation_announced(const std::string& window_label, std::string url) = 0;
    };

    Bridge(Host& host, const AccessTable& table, std::string key);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Places the relay and registers the bridge's message handlers on a window's content manager.
    void install(WebKitUserContentManager* manager, const std::string& window_label);
    // Lets go of the replies held for wrong keys (at shutdown, while the engine is still there).
    void release_held_replies() { m_held.clear(); }

    const std::string& key() const { return m_key; }

private:
    // What a window's message handlers know of it; each handler owns its own.
    struct Context;
    class Reply;
    void run_request(const std::string& window_label, BridgeRequest request, std::shared_ptr<Reply> reply);

    Host& m_host;
    const AccessTable& m_table;
    std::string m_key;
    HeldReplies m_held;
};

}  // namespace vorda::shell
