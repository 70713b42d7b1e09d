#include "app/event_routing_rules.h"

namespace vorda::shell {

Routed route_event(const std::vector<AppListener>& listeners, const std::vector<PageSubscription>& subscriptions,
                   const std::optional<std::string>& source_label, const std::string& event) {
    Routed routed;
    for (const auto& l : listeners)
        if (l.event == event) routed.listeners.push_back(l.listener);
    for (const auto& s : subscriptions) {
        if (s.event != event) continue;
        if (s.target.kind == EventTarget::Kind::AnyLabel && (!source_label || *source_label != s.target.label)) continue;
        routed.pages.push_back(s);
    }
    return routed;
}

}  // namespace vorda::shell
