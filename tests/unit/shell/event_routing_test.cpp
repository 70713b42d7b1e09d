// Which listeners and page subscriptions hear an event: by name, and for pages by the emitter
// their target takes.
#include <gtest/gtest.h>

#include "app/event_routing_rules.h"

using namespace vorda::shell;

namespace {

// The id tells the subscriptions apart in the results; label and origin are the same for each, so
// a difference in routing comes from the event or the target.
PageSubscription page(uint64_t id, std::string event, EventTarget target) {
    PageSubscription s;
    s.id = id;
    s.event = std::move(event);
    s.target = std::move(target);
    s.window_label = "main";
    s.origin = "https://site.test";
    return s;
}

TEST(EventRouting, ByNameAndByTheEmittersLabel) {
    std::vector<std::string> heard;
    const std::vector<AppListener> listeners = {
        {1, "window://focus", [&](const std::string& p) { heard.push_back("focus " + p); }},
        {2, "deep-link://new-url", [&](const std::string& p) { heard.push_back("link " + p); }},
    };
    const EventTarget any{EventTarget::Kind::Any, ""};
    const EventTarget main{EventTarget::Kind::AnyLabel, "main"};
    const EventTarget other{EventTarget::Kind::AnyLabel, "other"};
    const std::vector<PageSubscription> pages = {
        page(10, "window://focus", any), page(11, "window://focus", main), page(12, "window://focus", other),
        page(13, "window://blur", any)};

    // The source is the label of the emitting window, and none stands for the app itself.
    // Listeners are counted by event name alone, whatever the source.
    const struct {
        const char* name;
        std::optional<std::string> source;
        std::string event;
        size_t listeners;
        std::vector<uint64_t> pages;
    } cases[] = {
        {"the main window's focus", "main", "window://focus", 1, {10, 11}},
        {"another window's focus", "other", "window://focus", 1, {10, 12}},
        {"an app event reaches only subscriptions for any emitter", std::nullopt, "window://focus", 1, {10}},
        {"no listener of that name", "main", "window://blur", 0, {13}},
        {"an event nobody hears", "main", "window://moved", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Routed routed = route_event(listeners, pages, c.source, c.event);
        EXPECT_EQ(routed.listeners.size(), c.listeners);
        std::vector<uint64_t> ids;
        for (const auto& s : routed.pages) ids.push_back(s.id);
        // Order counts in this comparison: the pages come back in the order they were listed. For
        // focus from other, 11 drops out and 10 and 12 stay.
        EXPECT_EQ(ids, c.pages);
    }
    // Routing hands back the callbacks without calling them. The loop calls the one that matched,
    // so heard holds a single entry with the payload, quotes included.
    heard.clear();
    for (const auto& l : route_event(listeners, pages, std::nullopt, "deep-link://new-url").listeners) l("\"x\"");
    EXPECT_EQ(heard, std::vector<std::string>{"link \"x\""});
}

}  // namespace
