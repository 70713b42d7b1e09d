// Fuzzes the device answers file, which a user may edit by hand.
//
// Checked: a store written out reads back as the same store (its text written again is the same
// text), and its writing is a JSON object of origins to answer maps within the size the reader
// takes; each answer in the writing is what the store answers for that origin, and camera with
// microphone together follows the two; a store read from text is empty unless the text is a
// JSON object; only the site origin is ever allowed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "check.h"
#include "permissions/permission_store_rules.h"

using namespace vorda::shell;

namespace {

std::optional<PermissionAnswer> written_answer(const nlohmann::json& answers, const char* kind) {
    const auto it = answers.find(kind);
    if (it == answers.end()) return std::nullopt;
    return *it == "allow" ? PermissionAnswer::Allow : PermissionAnswer::Deny;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const PermissionStore store = PermissionStore::parse(input);
    const std::string written = store.serialize();
    const PermissionStore reread = PermissionStore::parse(written);
    const std::string rewritten = reread.serialize();
    if (rewritten != written) fail("parse(serialize(parse(x))) differs from parse(x)", input, rewritten);
    if (reread.empty() != store.empty()) fail("a written store reads back empty", input, written);
    if (written.size() > kMaxPermissionFileSize) fail("a written store is too large to be read", input, written);

    const auto json = nlohmann::json::parse(written, nullptr, false);
    if (!json.is_object()) fail("a written store is not a JSON object", input, written);
    if (!store.empty() && !nlohmann::json::parse(input, nullptr, false).is_object())
        fail("answers read from text that is not a JSON object", input, written);

    static constexpr std::pair<PermissionKind, const char*> kKinds[] = {
        {PermissionKind::Camera, "camera"},
        {PermissionKind::Microphone, "microphone"},
        {PermissionKind::Location, "location"},
        {PermissionKind::Clipboard, "clipboard"},
    };
    for (const auto& [origin, answers] : json.items()) {
        if (!answers.is_object() || answers.empty()) fail("an origin is written without answers", input, written);
        for (const auto& [kind, name] : kKinds) {
            const auto expected = written_answer(answers, name);
            if (store.answer(origin, kind) != expected) fail("a written answer differs from the store's", input, written);
            const auto decision = decide_permission(kind, origin, origin, store);
            if (decision != (!expected ? PermissionDecision::Ask
                             : *expected == PermissionAnswer::Allow ? PermissionDecision::Allow
                                                                    : PermissionDecision::Deny))
                fail("the site's decision differs from its answer", input, written);
            if (decide_permission(kind, origin + "x", origin, store) != PermissionDecision::Deny)
                fail("another origin than the site is allowed", input, written);
        }
        const auto camera = written_answer(answers, "camera");
        const auto microphone = written_answer(answers, "microphone");
        const auto together = store.answer(origin, PermissionKind::CameraAndMicrophone);
        const bool denied = camera == PermissionAnswer::Deny || microphone == PermissionAnswer::Deny;
        const bool allowed = camera == PermissionAnswer::Allow && microphone == PermissionAnswer::Allow;
        if (together != (denied ? std::optional(PermissionAnswer::Deny)
                         : allowed ? std::optional(PermissionAnswer::Allow)
                                   : std::nullopt))
            fail("camera and microphone together do not follow the two", input, written);
    }
    return 0;
}
