#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "permissions/permission_store_rules.h"

using namespace vorda::shell;

namespace {

// Origins are compared whole, scheme and port included.
const std::string kSite = "https://app.example.org";

}  // namespace

TEST(Permissions, QuestionNamesTheHostAndWhatItWants) {
    EXPECT_EQ(permission_question("app.example.org", PermissionKind::Microphone),
              "app.example.org wants to use your microphone");
    EXPECT_EQ(permission_question("app.example.org", PermissionKind::Camera), "app.example.org wants to use your camera");
    EXPECT_EQ(permission_question("a.test", PermissionKind::CameraAndMicrophone),
              "a.test wants to use your camera and microphone");
    EXPECT_EQ(permission_question("a.test", PermissionKind::Location), "a.test wants to use your location");
    EXPECT_EQ(permission_question("a.test", PermissionKind::Clipboard), "a.test wants to use your clipboard");
}

TEST(Permissions, OnlyTheSiteIsAskedAndItsAnswersStand) {
    PermissionStore store;
    store.remember(kSite, PermissionKind::Microphone, PermissionAnswer::Allow);
    store.remember(kSite, PermissionKind::Location, PermissionAnswer::Deny);
    // Answers of another origin count for nothing at the site.
    store.remember("https://other.example", PermissionKind::Camera, PermissionAnswer::Allow);
    struct Case {
        std::optional<PermissionKind> kind;
        std::string origin;
        PermissionDecision expected;
    };
    // An origin other than the site is denied whatever the store holds; at the site, a missing
    // answer means Ask.
    const Case cases[] = {
        {PermissionKind::Microphone, kSite, PermissionDecision::Allow},
        {PermissionKind::Location, kSite, PermissionDecision::Deny},
        {PermissionKind::Camera, kSite, PermissionDecision::Ask},
        {PermissionKind::Clipboard, kSite, PermissionDecision::Ask},
        // Camera with microphone: asked while the camera is unanswered.
        {PermissionKind::CameraAndMicrophone, kSite, PermissionDecision::Ask},
        // Kinds the app never grants.
        {std::nullopt, kSite, PermissionDecision::Deny},
        // Any other origin, even one with an allowing answer in the file, or the site's host on
        // another port or scheme.
        {PermissionKind::Camera, "https://other.example", PermissionDecision::Deny},
        {PermissionKind::Microphone, "https://app.example.org:8443", PermissionDecision::Deny},
        {PermissionKind::Microphone, "http://app.example.org", PermissionDecision::Deny},
        {PermissionKind::Microphone, "null", PermissionDecision::Deny},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decide_permission(c.kind, c.origin, kSite, store), c.expected)
            << (c.kind ? permission_kind_name(*c.kind) : "other") << " from " << c.origin;
    }
}

TEST(Permissions, CameraAndMicrophoneTogetherAreAnsweredForEach) {
    PermissionStore store;
    // The pair is stored as two answers, which is why each kind can be read alone afterwards.
    store.remember(kSite, PermissionKind::CameraAndMicrophone, PermissionAnswer::Allow);
    EXPECT_EQ(store.answer(kSite, PermissionKind::Camera), PermissionAnswer::Allow);
    EXPECT_EQ(store.answer(kSite, PermissionKind::Microphone), PermissionAnswer::Allow);
    EXPECT_EQ(store.answer(kSite, PermissionKind::CameraAndMicrophone), PermissionAnswer::Allow);
    // Either one denied denies both together; the other alone keeps its answer.
    store.remember(kSite, PermissionKind::Camera, PermissionAnswer::Deny);
    // The pair is worked out from both answers when read: camera denied and microphone allowed
    // give Deny.
    EXPECT_EQ(store.answer(kSite, PermissionKind::CameraAndMicrophone), PermissionAnswer::Deny);
    EXPECT_EQ(store.answer(kSite, PermissionKind::Microphone), PermissionAnswer::Allow);
    // A later answer replaces the earlier one.
    store.remember(kSite, PermissionKind::Camera, PermissionAnswer::Allow);
    EXPECT_EQ(store.answer(kSite, PermissionKind::CameraAndMicrophone), PermissionAnswer::Allow);
}

TEST(Permissions, StoreSurvivesItsFileAndReadsWhatAUserWrites) {
    PermissionStore store;
    store.remember(kSite, PermissionKind::Microphone, PermissionAnswer::Deny);
    // Replaces the microphone's earlier Deny as well, so the text below says allow for both and
    // has no entry for the pair.
    store.remember(kSite, PermissionKind::CameraAndMicrophone, PermissionAnswer::Allow);
    store.remember(kSite, PermissionKind::Clipboard, PermissionAnswer::Deny);
    const std::string text = store.serialize();
    // Comparing parsed values leaves key order and indentation out of the check.
    EXPECT_EQ(nlohmann::json::parse(text),
              nlohmann::json::parse(R"({"https://app.example.org":
                  {"camera": "allow", "microphone": "allow", "clipboard": "deny"}})"));
    const auto read = PermissionStore::parse(text);
    EXPECT_EQ(read.answer(kSite, PermissionKind::Camera), PermissionAnswer::Allow);
    EXPECT_EQ(read.answer(kSite, PermissionKind::Clipboard), PermissionAnswer::Deny);
    EXPECT_EQ(read.answer(kSite, PermissionKind::Location), std::nullopt);

    // Edited by hand: an answer taken out is asked again.
    const auto edited = PermissionStore::parse(R"({"https://app.example.org": {"location": "allow"}, "x": {}})");
    // The origin x, with no answers at all, does not spoil the file.
    EXPECT_EQ(edited.answer(kSite, PermissionKind::Location), PermissionAnswer::Allow);
    EXPECT_EQ(edited.answer(kSite, PermissionKind::Microphone), std::nullopt);
}

TEST(Permissions, AFileNearTheSizeLimitReadsBackOnceWritten) {
    // A compact file just within the limit: indenting it would take it past the limit, and the
    // store would read back empty.
    nlohmann::json file = nlohmann::json::object();
    const nlohmann::json answers = {{"camera", "allow"}, {"microphone", "deny"}, {"location", "allow"}, {"clipboard", "deny"}};
    for (int i = 0;; ++i) {
        file["https://a" + std::to_string(i) + ".example"] = answers;
        // An origin adds about 100 bytes, so the first size above the limit minus 200 is still
        // within the limit.
        if (file.dump().size() > kMaxPermissionFileSize - 200) break;
    }
    const std::string text = file.dump();
    ASSERT_LE(text.size(), kMaxPermissionFileSize);
    const auto store = PermissionStore::parse(text);
    // Guards the rest: a refused text would give an empty store, whose output is small and would
    // pass the size check untested.
    ASSERT_FALSE(store.empty());
    const std::string written = store.serialize();
    EXPECT_LE(written.size(), kMaxPermissionFileSize);
    const auto reread = PermissionStore::parse(written);
    // Writing what was read gives the same text, so the choice of layout is stable from one save
    // to the next.
    EXPECT_EQ(reread.serialize(), written);
    for (const auto& item : file.items()) {
        const std::string& origin = item.key();
        EXPECT_EQ(reread.answer(origin, PermissionKind::Camera), PermissionAnswer::Allow) << origin;
        EXPECT_EQ(reread.answer(origin, PermissionKind::Microphone), PermissionAnswer::Deny) << origin;
        EXPECT_EQ(reread.answer(origin, PermissionKind::CameraAndMicrophone), PermissionAnswer::Deny) << origin;
    }
    // A small store stays indented for whoever edits it.
    PermissionStore small;
    small.remember(kSite, PermissionKind::Camera, PermissionAnswer::Allow);
    // Two-space indentation and a closing newline, in contrast to the compact form needed near the
    // limit.
    EXPECT_EQ(small.serialize(), "{\n  \"https://app.example.org\": {\n    \"camera\": \"allow\"\n  }\n}\n");
}

TEST(Permissions, DamagedFileIsAnEmptyStore) {
    // The padding alone is as long as the limit, so the whole text is past it by the length of the
    // rest.
    const std::string too_large = "{\"" + kSite + "\": {\"camera\": \"allow\"}, \"pad\": \"" +
                                  std::string(kMaxPermissionFileSize, 'x') + "\"}";
    // One bad part empties the whole store: an unknown kind, an answer that is not allow or deny,
    // or text after the JSON. The row with the zero byte builds it as a std::string with a count,
    // so the byte and what follows stay part of the text.
    const std::string damaged[] = {
        "",
        "not json",
        "{\"https://app.example.org\": {\"camera\": \"allow\"}",  // cut short
        "[]",
        "\"allow\"",
        R"({"https://app.example.org": "allow"})",
        R"({"https://app.example.org": {"camera": "yes"}})",
        R"({"https://app.example.org": {"camera": true}})",
        R"({"https://app.example.org": {"microphone": "allow", "speakers": "allow"}})",
        R"({"https://app.example.org": {"camera and microphone": "allow"}})",
        std::string(R"({"https://app.example.org": {"camera": "allow"}})") + std::string(1, '\0') + "garbage",
        too_large,
    };
    for (const auto& text : damaged) {
        const auto store = PermissionStore::parse(text);
        // Cut for the message, since one row is longer than the size limit.
        EXPECT_TRUE(store.empty()) << text.substr(0, 80);
        // The speakers row allows the microphone, so a store that kept its readable half would
        // decide Allow here; Ask shows that nothing was kept.
        EXPECT_EQ(decide_permission(PermissionKind::Microphone, kSite, kSite, store), PermissionDecision::Ask);
    }
}
