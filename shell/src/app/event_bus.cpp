/*
 * Keeps the app's listeners and the pages' subscriptions under one mutex and sends events to both.
 * emit copies the matching receivers while it holds the lock and calls them after letting it go,
 * so a receiver may use the bus again. A receiver removed after that copy was taken still gets the
 * event under way.
 */
#include "app/event_bus.h"

#include <cstdio>

#include "vorda/base/main_thread.h"

namespace vorda::shell {

uint64_t EventBus::listen(std::string event, EventListener listener) {
    std::lock_guard lock(m_mutex);
    // Listeners and page subscriptions draw from the same counter, so an id is never shared
    // between the two lists.
    const uint64_t id = m_next_id++;
    m_listeners.push_back({id, std::move(event), std::move(listener)});
    return id;
}

uint64_t EventBus::subscribe_page(PageSubscription subscription) {
    std::lock_guard lock(m_mutex);
    subscription.id = m_next_id++;
    m_subscriptions.push_back(subscription);
    return subscription.id;
}

bool EventBus::unsubscribe_page(const std::string& window_label, uint64_t id) {
    std::lock_guard lock(m_mutex);
    const auto before = m_subscriptions.size();
    // Id and label must both match, so a page cannot end another window's subscription by guessing
    // its number.
    std::erase_if(m_subscriptions, [&](const PageSubscription& s) { return s.id == id && s.window_label == window_label; });
    return m_subscriptions.size() != before;
}

void EventBus::drop_page_subscriptions(const std::string& window_label) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_subscriptions, [&](const PageSubscription& s) { return s.window_label == window_label; });
}

void EventBus::clear() {
    std::vector<AppListener> listeners;
    {
        std::lock_guard lock(m_mutex);
        // The mutex is not recursive: a captured object whose destructor called the bus would
        // deadlock if it were destroyed under the lock.
        listeners.swap(m_listeners);
        m_subscriptions.clear();
    }
    // The listeners (and what they captured) go outside the lock.
}

namespace {

void run_listeners(const std::vector<EventListener>& listeners, const std::string& payload) {
    for (const auto& listener : listeners) {
        // One listener's failure must not keep the event from the others; it is said once.
        try {
            listener(payload);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vorda: an event listener failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "vorda: an event listener failed\n");
        }
    }
}

}  // namespace

void EventBus::emit(const std::optional<std::string>& source_label, const std::string& event, const Json& payload) {
    Routed routed;
    {
        std::lock_guard lock(m_mutex);
        routed = route_event(m_listeners, m_subscriptions, source_label, event);
    }
    std::string text = payload.dump();
    if (!routed.listeners.empty()) {
        // Without any lock held: a listener may emit or listen itself.
        if (base::is_main_thread())
            run_listeners(routed.listeners, text);
        else
            base::post_to_main([listeners = std::move(routed.listeners), text] { run_listeners(listeners, text); });
    }
    // On the main thread the app's listeners have finished by now; from another thread they are
    // only queued, so pages may be served first.
    for (const auto& s : routed.pages) m_deliver(s, {{"event", event}, {"id", s.id}, {"payload", payload}});
}

}  // namespace vorda::shell
