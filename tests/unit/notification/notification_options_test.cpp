#include <gtest/gtest.h>

#include <set>

#include "vorda/notification/notification_options.h"
#include "vorda/notification/notify_request.h"

namespace vorda::notification {
namespace {

// The record's keys as the page and the action event know them.
const std::vector<std::string> kAllKeys = {"id",
                                           "channelId",
                                           "title",
                                           "body",
                                           "schedule",
                                           "largeBody",
                                           "summary",
                                           "actionTypeId",
                                           "group",
                                           "groupSummary",
                                           "sound",
                                           "inboxLines",
                                           "icon",
                                           "largeIcon",
                                           "iconColor",
                                           "attachments",
                                           "extra",
                                           "ongoing",
                                           "autoCancel",
                                           "silent",
                                           "when",
                                           "usesChronometer",
                                           "chronometerCountDown"};

// Each row breaks one key, and the whole error text is compared, so a change of wording in the
// decoder has to be repeated here.
TEST(NotificationOptions, WrongTypesAreRefusedWithAReasonNamingTheKey) {
    struct Case {
        const char* options;
        const char* reason;
    };
    // A value of the wrong kind is an "invalid type", while an integer outside the range is an
    // "invalid value". The range rows sit one step past the limits: 2147483648 and -2147483649 for
    // 32 bits, 9223372036854775808 for 64 bits. There is no coercion, so 0 is not taken as false
    // nor "7" as a number. Errors inside a list carry a zero-based index, as in inboxLines[1].
    const Case cases[] = {
        {R"({"id": 1.5})",
         "`id`: invalid type: floating point `1.5`, expected a 32-bit signed integer"},
        {R"({"id": 2147483648})",
         "`id`: invalid value: integer `2147483648`, expected a 32-bit signed integer"},
        {R"({"id": -2147483649})",
         "`id`: invalid value: integer `-2147483649`, expected a 32-bit signed integer"},
        {R"({"id": "7"})", "`id`: invalid type: string \"7\", expected a 32-bit signed integer"},
        {R"({"body": 5})", "`body`: invalid type: integer `5`, expected a string"},
        {R"({"title": true})", "`title`: invalid type: boolean `true`, expected a string"},
        {R"({"icon": ["a"]})", "`icon`: invalid type: sequence, expected a string"},
        {R"({"groupSummary": "yes"})",
         "`groupSummary`: invalid type: string \"yes\", expected a boolean"},
        {R"({"silent": 0})", "`silent`: invalid type: integer `0`, expected a boolean"},
        {R"({"inboxLines": "a"})",
         "`inboxLines`: invalid type: string \"a\", expected a sequence of strings"},
        {R"({"inboxLines": ["a", 1]})",
         "`inboxLines[1]`: invalid type: integer `1`, expected a string"},
        {R"({"schedule": []})", "`schedule`: invalid type: sequence, expected a map"},
        {R"({"extra": "x"})", "`extra`: invalid type: string \"x\", expected a map"},
        {R"({"attachments": {}})", "`attachments`: invalid type: map, expected a sequence"},
        {R"({"when": 1.25})",
         "`when`: invalid type: floating point `1.25`, expected a 64-bit signed integer"},
        {R"({"when": 9223372036854775808})",
         "`when`: invalid value: integer `9223372036854775808`, expected a 64-bit signed integer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const auto decoded = decode_options(Json::parse(c.options));
        // Stops the test here if decoding succeeded, as there would be no error to read in the
        // next check.
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.error(), c.reason);
    }
}

// All four texts are valid JSON, so the refusal comes from decode_options and not from the parser.
// Null is refused as well, although a null field inside an object is accepted.
TEST(NotificationOptions, NonObjectIsRefused) {
    for (const char* text : {"[]", "\"x\"", "3", "null"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decode_options(Json::parse(text)).ok());
    }
}

// Sets every known key, decodes the object and expects options_to_json to give back an equal one.
// The false values matter: they must come back as false and not as null, which stands for a
// missing field.
TEST(NotificationOptions, EveryKeyOfTheRightTypeRoundTripsThroughTheStoredCopy) {
    // The id is the lowest 32-bit value and `when` the highest 64-bit one, so both limits are
    // shown to be inside the range. The nested braces build JSON by shape: {{"at", 1}} is an
    // object, {"one", "two"} an array. The attachments mix an object with the number 2, so their
    // elements are expected to pass through whatever their type.
    const Json full = {
        {"id", -2147483648},
        {"channelId", "c"},
        {"title", "T"},
        {"body", "<b>B</b>"},
        {"schedule", {{"at", 1}}},
        {"largeBody", "L"},
        {"summary", "S"},
        {"actionTypeId", "A"},
        {"group", "G"},
        {"groupSummary", true},
        {"sound", "ding"},
        {"inboxLines", {"one", "two"}},
        {"icon", "i"},
        {"largeIcon", "li"},
        {"iconColor", "#fff"},
        {"attachments", {{{"id", "x"}}, 2}},
        {"extra", {{"k", {1, 2}}}},
        {"ongoing", false},
        {"autoCancel", true},
        {"silent", false},
        {"when", 9223372036854775807LL},
        {"usesChronometer", true},
        {"chronometerCountDown", false},
    };
    // Ties this object to kAllKeys: a key added to only one of them fails here, before the round
    // trip is judged.
    ASSERT_EQ(full.size(), kAllKeys.size());
    const auto decoded = decode_options(full);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(options_to_json(*decoded), full);
    EXPECT_EQ(decoded->id, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(decoded->body, "<b>B</b>");
    EXPECT_EQ(decoded->inbox_lines, (std::vector<std::string>{"one", "two"}));
}

// An explicit null (title) and a missing key (channelId, for one) must end up the same: no value
// in the record, null in the copy. The unknown "colour" causes no error and does not reach the
// copy. The id is the highest 32-bit value, which completes the limits tested above.
TEST(NotificationOptions, AbsentAndNullFieldsAreNullInTheStoredCopyAndUnknownKeysAreDropped) {
    const auto decoded = decode_options(
        Json::parse(R"({"title": null, "body": "b", "colour": 5, "id": 2147483647})"));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_FALSE(decoded->title.has_value());
    const Json copy = options_to_json(*decoded);
    std::set<std::string> keys;
    for (const auto& [key, value] : copy.items()) keys.insert(key);
    // Comparing whole sets catches a key missing from the copy as well as an extra one such as
    // "colour".
    EXPECT_EQ(keys, std::set<std::string>(kAllKeys.begin(), kAllKeys.end()));
    for (const auto& key : kAllKeys) {
        // These two were given values and are checked after the loop.
        if (key == "id" || key == "body") continue;
        EXPECT_TRUE(copy[key].is_null()) << key;
    }
    EXPECT_EQ(copy["id"], 2147483647);
    EXPECT_EQ(copy["body"], "b");
}

// Decoding must leave a missing id empty rather than fill in a number; drawing one is a separate
// call.
TEST(NotificationOptions, AbsentIdStaysAbsentUntilTheServiceDrawsOne) {
    const auto decoded = decode_options(Json::object());
    ASSERT_TRUE(decoded.ok());
    EXPECT_FALSE(decoded->id.has_value());
    // Drawn ids cover the whole 32-bit range, negative values included.
    bool negative = false, positive = false;
    // Stops as soon as both signs have been seen. With evenly spread ids, 200 draws of the same
    // sign have a chance of about 1 in 2^199, so the random input does not make the test flaky. A
    // zero counts for neither side.
    for (int i = 0; i < 200 && !(negative && positive); ++i) {
        const int32_t id = random_notification_id();
        negative |= id < 0;
        positive |= id > 0;
    }
    EXPECT_TRUE(negative && positive);
}

TEST(NotifyRequestTest, ArgumentsFollowTheOptionsAndTheIdentity) {
    const AppIdentity identity{"vorda", "VORDA"};
    struct Case {
        const char* name;
        const char* options;
        AppIdentity identity;
        ListenForActions listen;
        NotifyRequest expected;
    };
    const Case cases[] = {
        {"id, title and body",
         R"({"id": 3, "title": "Hi", "body": "b"})",
         identity,
         ListenForActions::Yes,
         {"vorda", 0, "vorda", "Hi", "b", {"default", "Open"}, std::nullopt, -1}},
        {"no title: product name",
         R"({"body": "b"})",
         identity,
         ListenForActions::Yes,
         {"vorda", 0, "vorda", "VORDA", "b", {"default", "Open"}, std::nullopt, -1}},
        {"no title, no product name",
         R"({})",
         AppIdentity{"vorda", ""},
         ListenForActions::Yes,
         {"vorda", 0, "vorda", "", "", {"default", "Open"}, std::nullopt, -1}},
        {"icon and sound",
         R"({"title": "t", "icon": "mail", "sound": "ding"})",
         identity,
         ListenForActions::Yes,
         {"vorda", 0, "mail", "t", "", {"default", "Open"}, "ding", -1}},
        {"markup unchanged",
         R"({"title": "t", "body": "<b>x</b> &amp; <a href='y'>z</a>"})",
         identity,
         ListenForActions::Yes,
         {"vorda",
          0,
          "vorda",
          "t",
          "<b>x</b> &amp; <a href='y'>z</a>",
          {"default", "Open"},
          std::nullopt,
          -1}},
        {"nobody listening",
         R"({"title": "t"})",
         identity,
         ListenForActions::No,
         {"vorda", 0, "vorda", "t", "", {}, std::nullopt, -1}},
        {"action type named but none registered",
         R"({"title": "t", "actionTypeId": "chat"})",
         identity,
         ListenForActions::Yes,
         {"vorda", 0, "vorda", "t", "", {"default", "Open"}, std::nullopt, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto options = decode_options(Json::parse(c.options));
        ASSERT_TRUE(options.ok()) << options.error();
        EXPECT_EQ(build_notify_request(*options, c.identity, c.listen), c.expected);
    }
}

TEST(NotifyRequestTest, OnlyTheDefaultKeyBecomesTap) {
    // The match is exact: other case ("Default"), a trailing space ("default ") and an empty key
    // all pass through unchanged.
    const std::pair<const char*, const char*> cases[] = {{"default", "tap"},
                                                         {"reply", "reply"},
                                                         {"Default", "Default"},
                                                         {"default ", "default "},
                                                         {"", ""}};
    for (const auto& [key, id] : cases) {
        SCOPED_TRACE(key);
        const Json event = make_action_event(key, Json{{"id", 1}});
        // The event always has inputValue, here null, and carries the given notification
        // unchanged. The parentheses around the expected value keep the macro from splitting it at
        // its commas.
        EXPECT_EQ(event,
                  (Json{{"actionId", id}, {"inputValue", nullptr}, {"notification", {{"id", 1}}}}));
    }
}

}  // namespace
}  // namespace vorda::notification
