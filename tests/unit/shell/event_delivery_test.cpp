#include <gtest/gtest.h>

#include "bridge/event_delivery_rules.h"
#include "js_sandbox.h"

using namespace vorda::shell;

// The delivery script posts exactly one message to the window, tagged for the page's callback
// registry, with the event as it was emitted and the subscriber's origin as the target. Text
// from the page or the desktop inside the event cannot end the argument early.
TEST(EventDelivery, PostsTheEventToTheDocumentOfItsOrigin) {
    struct Case {
        const char* name;
        Json message;
        Json delivered;  // the message as the page receives it
    };
    const Case cases[] = {
        {"plain", {{"event", "window://focus"}, {"id", 3}, {"payload", nullptr}},
         {{"event", "window://focus"}, {"id", 3}, {"payload", nullptr}}},
        {"quotes and a closing tag",
         {{"event", "x"}, {"payload", "\"); window.hacked = 1; (\"</script><!--"}},
         {{"event", "x"}, {"payload", "\"); window.hacked = 1; (\"</script><!--"}}},
        {"line and paragraph separators", {{"payload", "a\xe2\x80\xa8" "b\xe2\x80\xa9" "c\n\\"}},
         {{"payload", "a\xe2\x80\xa8" "b\xe2\x80\xa9" "c\n\\"}}},
        {"invalid UTF-8 becomes U+FFFD", {{"payload", {"ok", "bad\xff\xfe", "\xc3"}}},
         {{"payload", {"ok", "bad\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd"}}}},
        {"nested", {{"payload", {{"position", {{"x", -4}, {"y", 1e300}}}}}},
         {{"payload", {{"position", {{"x", -4}, {"y", 1e300}}}}}}},
    };
    for (const auto& c : cases) {
        vorda::test::JsSandbox js;
        ASSERT_EQ(js.run("var posted = []; var window = { postMessage(data, target) { posted.push([data, target]); } };"),
                  "");
        ASSERT_EQ(js.run(event_delivery_script(-9007199254740991LL, c.message, "https://site.example:8443")), "")
            << c.name;
        const Json expected = Json::array(
            {Json::array({{{"__vorda_ipc__", "event"}, {"handler", -9007199254740991LL}, {"message", c.delivered}},
                          "https://site.example:8443"})});
        EXPECT_EQ(js.json("posted"), expected) << c.name;
        EXPECT_EQ(js.json("typeof hacked"), "undefined") << c.name;
    }
}
