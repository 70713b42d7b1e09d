#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vorda/shell/app.h"

namespace vorda::shell {

// A page's subscription to an app event, made through "plugin:event|listen".
struct PageSubscription {
    uint64_t id = 0;
    std::string event;
    EventTarget target;
    std::string window_label;  // the subscribing page's window
    std::string origin;        // the subscribing document's origin: events reach only that origin
    int64_t handler = 0;       // the page's callback number
};

struct AppListener {
    uint64_t id = 0;
    std::string event;
    EventListener listener;
};

// Who hears one event: the app listeners of that name, and the page subscriptions of that name
// whose target takes this source (any emitter, or only the window labelled so; an event of no
// window reaches only the subscriptions for any emitter). Pure.
struct Routed {
    std::vector<EventListener> listeners;
    std::vector<PageSubscription> pages;
};
Routed route_event(const std::vector<AppListener>& listeners, const std::vector<PageSubscription>& subscriptions,
                   const std::optional<std::string>& source_label, const std::string& event);

}  // namespace vorda::shell
