#include <gtest/gtest.h>

#include "bridge/bridge_request_rules.h"

using namespace vorda::shell;

namespace {

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

// A request as the relay writes it, with `change` applied to it.
std::string request(const std::function<void(Json&)>& change = {}) {
    // The payload is JSON text inside a JSON string, not a nested object, so it is parsed a second
    // time to become the arguments; a row below sends a real object and is malformed.
    Json r = {{"key", kKey},
              {"url", "https://site.example/app?x=1"},
              {"origin", "https://site.example"},
              {"secure", true},
              {"cmd", "plugin:window|minimize"},
              {"payload", R"({"a":[1,2]})"}};
    // Calling an empty std::function throws, and the default argument is an empty one.
    if (change) change(r);
    return r.dump();
}

std::string describe(const ClassifiedRequest& c) {
    // An alternative added to the variant needs its own branch here, or the lambda would reach its
    // end without returning a string.
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, MalformedRequest>) return "malformed";
            if constexpr (std::is_same_v<T, RequestTooLarge>) return "too large";
            if constexpr (std::is_same_v<T, WrongKey>) return "wrong key";
            if constexpr (std::is_same_v<T, BridgeRequest>) return "request";
        },
        c);
}

}  // namespace

TEST(BridgeRequest, AcceptsTheRelaysRequestWithItsPageAndArguments) {
    const auto c = classify_request(request(), kKey);
    ASSERT_TRUE(std::holds_alternative<BridgeRequest>(c)) << describe(c);
    const auto& r = std::get<BridgeRequest>(c);
    EXPECT_EQ(r.page.url, "https://site.example/app?x=1");
    EXPECT_EQ(r.page.origin, "https://site.example");
    EXPECT_TRUE(r.page.secure_context);
    EXPECT_EQ(r.command, "plugin:window|minimize");
    EXPECT_EQ(r.args, Json::parse(R"({"a":[1,2]})"));

    // An opaque, insecure document is passed on as it is: refusing it is the access table's job.
    const auto opaque = classify_request(request([](Json& j) {
                                             // Both values are strings holding the word null. The
                                             // origin stays that text, while the payload is parsed
                                             // and gives null arguments; a JSON null as origin is
                                             // malformed, as a row below shows.
                                             j["origin"] = "null";
                                             j["secure"] = false;
                                             j["payload"] = "null";
                                         }),
                                         kKey);
    ASSERT_TRUE(std::holds_alternative<BridgeRequest>(opaque)) << describe(opaque);
    EXPECT_EQ(std::get<BridgeRequest>(opaque).page.origin, "null");
    EXPECT_FALSE(std::get<BridgeRequest>(opaque).page.secure_context);
    EXPECT_TRUE(std::get<BridgeRequest>(opaque).args.is_null());
}

TEST(BridgeRequest, ClassifiesEveryOtherMessage) {
    struct Case {
        const char* name;
        std::string text;
        const char* expected;
    };
    // "largest accepted" fills the message to the limit exactly: adding the member costs 9 bytes
    // besides its x's, one for the comma, five for "pad" with its quotes, one for the colon and
    // two for the value's quotes. The right side of the assignment is evaluated first, so dump()
    // measures the object without the pad. "one byte over" is all spaces and no JSON, yet counts
    // as too large, so the size is judged before any parsing.
    const Case cases[] = {
        {"empty", "", "malformed"},
        {"not JSON", "{key:", "malformed"},
        {"array", "[1,2]", "malformed"},
        {"string", R"("key")", "malformed"},
        {"no key", request([](Json& j) { j.erase("key"); }), "malformed"},
        {"key not a string", request([](Json& j) { j["key"] = 7; }), "malformed"},
        {"empty key", request([](Json& j) { j["key"] = ""; }), "wrong key"},
        {"other key", request([](Json& j) { j["key"] = "ffffffffffffffffffffffffffffffff"; }), "wrong key"},
        {"key's prefix", request([](Json& j) { j["key"] = kKey.substr(0, 31); }), "wrong key"},
        {"key in upper case", request([](Json& j) { j["key"] = "0123456789ABCDEF0123456789ABCDEF"; }), "wrong key"},
        // The key is checked first: a wrong one is never told that the rest is malformed.
        {"wrong key, rest missing", R"({"key":"nope"})", "wrong key"},
        {"no url", request([](Json& j) { j.erase("url"); }), "malformed"},
        {"origin not a string", request([](Json& j) { j["origin"] = nullptr; }), "malformed"},
        {"no cmd", request([](Json& j) { j.erase("cmd"); }), "malformed"},
        {"cmd not a string", request([](Json& j) { j["cmd"] = Json::array({"x"}); }), "malformed"},
        {"payload an object", request([](Json& j) { j["payload"] = Json::object(); }), "malformed"},
        {"payload not JSON", request([](Json& j) { j["payload"] = "{"; }), "malformed"},
        {"no secure flag", request([](Json& j) { j.erase("secure"); }), "malformed"},
        {"secure flag a string", request([](Json& j) { j["secure"] = "true"; }), "malformed"},
        {"largest accepted", request([](Json& j) { j["pad"] = std::string(kMaxRequestBytes - j.dump().size() - 9, 'x'); }),
         "request"},
        {"one byte over", std::string(kMaxRequestBytes + 1, ' '), "too large"},
        {"far over", request([](Json& j) { j["pad"] = std::string(kMaxRequestBytes, 'x'); }), "too large"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(classify_request(c.text, kKey)), c.expected) << c.name;
}

TEST(BridgeRequest, WrongKeyShowsOnlyTheStartOfWhatCame) {
    struct Case {
        std::string sent;
        std::string shown;
    };
    // In the cut row the limit falls after the first byte of the two-byte character. That byte is
    // replaced by the three-byte U+FFFD, so the shown text can be two bytes longer than
    // kMaxShownKeyBytes.
    const Case cases[] = {
        {"guess", "guess"},
        {std::string(500, 'k'), std::string(kMaxShownKeyBytes, 'k')},
        // Cut inside a two-byte character: what is shown stays valid text.
        {std::string(kMaxShownKeyBytes - 1, 'a') + "\xc3\xa9", std::string(kMaxShownKeyBytes - 1, 'a') + "\xef\xbf\xbd"},
        {"quote\" and \\ and \n", "quote\" and \\ and \n"},
    };
    for (const auto& c : cases) {
        const auto classified = classify_request(request([&](Json& j) { j["key"] = c.sent; }), kKey);
        // Asserted first, since std::get throws when the variant holds another alternative.
        ASSERT_TRUE(std::holds_alternative<WrongKey>(classified)) << c.sent;
        const auto& shown = std::get<WrongKey>(classified).received;
        EXPECT_EQ(shown, c.shown);
        // What is shown must not carry the expected key along with the one received.
        EXPECT_EQ(shown.find(kKey), std::string::npos);
    }
}

TEST(BridgeRequest, RefusalTextsAreThePagesErrors) {
    EXPECT_EQ(MalformedRequest::kError, "malformed bridge request");
    EXPECT_EQ(RequestTooLarge::kError, "bridge request too large");
}
