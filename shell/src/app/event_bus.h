#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/event_routing_rules.h"

namespace vorda::shell {

// The app's events: listeners of the app, and subscriptions of pages. Subscribing and emitting
// work from any thread. App listeners always run on the main thread: an event emitted elsewhere
// (a worker, a bus thread) reaches them through the main loop, in the order emitted, and is
// dropped once the loop has ended. Pages get their copy through `deliver`, from the emitting
// thread (the window posts the script to the main thread itself).
class EventBus {
public:
    using Deliver = std::function<void(const PageSubscription& to, const Json& message)>;

    explicit EventBus(Deliver deliver) : m_deliver(std::move(deliver)) {}

    uint64_t listen(std::string event, EventListener listener);
    uint64_t subscribe_page(PageSubscription subscription);
    bool unsubscribe_page(const std::string& window_label, uint64_t id);
    void drop_page_subscriptions(const std::string& window_label);
    // Forgets every listener and subscription (at shutdown: what they hold is released).
    void clear();

    void emit(const std::optional<std::string>& source_label, const std::string& event, const Json& payload);

private:
    Deliver m_deliver;
    std::mutex m_mutex;
    std::vector<AppListener> m_listeners;
    std::vector<PageSubscription> m_subscriptions;
    std::atomic<uint64_t> m_next_id{1};
};

}  // namespace vorda::shell
