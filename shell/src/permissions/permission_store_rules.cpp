#include "permissions/permission_store_rules.h"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

#include "vorda/base/i18n.h"

namespace vorda::shell {

namespace {

// The kinds kept in the file, under these keys.
constexpr std::array<std::pair<PermissionKind, std::string_view>, 4> kStoredKinds{{
    {PermissionKind::Camera, "camera"},
    {PermissionKind::Microphone, "microphone"},
    {PermissionKind::Location, "location"},
    {PermissionKind::Clipboard, "clipboard"},
}};

std::optional<PermissionKind> stored_kind(std::string_view key) {
    for (const auto& [kind, name] : kStoredKinds)
        if (name == key) return kind;
    return std::nullopt;
}

std::optional<PermissionAnswer> parse_answer(std::string_view text) {
    if (text == "allow") return PermissionAnswer::Allow;
    if (text == "deny") return PermissionAnswer::Deny;
    return std::nullopt;
}

}  // namespace

std::string_view permission_kind_name(PermissionKind kind) {
    switch (kind) {
        case PermissionKind::Camera:
            return "camera";
        case PermissionKind::Microphone:
            return "microphone";
        case PermissionKind::CameraAndMicrophone:
            return "camera and microphone";
        case PermissionKind::Location:
            return "location";
        case PermissionKind::Clipboard:
            return "clipboard";
    }
    return "";
}

std::string permission_question(std::string_view host, PermissionKind kind) {
    // Whole sentences, one a kind: a translation may need to put the words in another order.
    struct Question {
        PermissionKind kind;
        const char* text;
    };
    static constexpr Question kQuestions[] = {
        // Translators: %s is the site's host name, such as "app.example.org".
        {PermissionKind::Camera, N_("%s wants to use your camera")},
        {PermissionKind::Microphone, N_("%s wants to use your microphone")},
        {PermissionKind::CameraAndMicrophone, N_("%s wants to use your camera and microphone")},
        {PermissionKind::Location, N_("%s wants to use your location")},
        {PermissionKind::Clipboard, N_("%s wants to use your clipboard")},
    };
    for (const auto& question : kQuestions)
        if (question.kind == kind) return base::fill(base::tr(question.text), {host});
    return {};
}

PermissionStore PermissionStore::parse(std::string_view text) {
    PermissionStore store;
    // The JSON reader would stop at a NUL byte and take what came before it for the whole file.
    if (text.size() > kMaxPermissionFileSize || text.find('\0') != std::string_view::npos) return store;
    const auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return store;
    for (const auto& [origin, answers] : json.items()) {
        if (!answers.is_object()) return {};
        for (const auto& [key, value] : answers.items()) {
            const auto kind = stored_kind(key);
            const auto answer = value.is_string() ? parse_answer(value.get<std::string>()) : std::nullopt;
            if (!kind || !answer) return {};
            store.m_answers[origin][*kind] = *answer;
        }
    }
    return store;
}

std::string PermissionStore::serialize() const {
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [origin, answers] : m_answers) {
        auto& entry = json[origin] = nlohmann::json::object();
        for (const auto& [kind, answer] : answers)
            entry[std::string(permission_kind_name(kind))] = answer == PermissionAnswer::Allow ? "allow" : "deny";
    }
    // Indented for whoever edits the file. A store read from a compact file close to the size
    // limit would not fit indented: written compact it does (never larger than the text it was
    // read from), so whatever parse() took is read back.
    std::string text = json.dump(2) + "\n";
    if (text.size() > kMaxPermissionFileSize) text = json.dump();
    return text;
}

std::optional<PermissionAnswer> PermissionStore::answer(const std::string& origin, PermissionKind kind) const {
    const auto site = m_answers.find(origin);
    if (site == m_answers.end()) return std::nullopt;
    const auto find = [&](PermissionKind single) -> std::optional<PermissionAnswer> {
        const auto found = site->second.find(single);
        if (found == site->second.end()) return std::nullopt;
        return found->second;
    };
    if (kind != PermissionKind::CameraAndMicrophone) return find(kind);
    const auto camera = find(PermissionKind::Camera);
    const auto microphone = find(PermissionKind::Microphone);
    if (camera == PermissionAnswer::Deny || microphone == PermissionAnswer::Deny) return PermissionAnswer::Deny;
    if (camera == PermissionAnswer::Allow && microphone == PermissionAnswer::Allow) return PermissionAnswer::Allow;
    return std::nullopt;
}

void PermissionStore::remember(const std::string& origin, PermissionKind kind, PermissionAnswer answer) {
    auto& answers = m_answers[origin];
    if (kind == PermissionKind::CameraAndMicrophone) {
        answers[PermissionKind::Camera] = answer;
        answers[PermissionKind::Microphone] = answer;
        return;
    }
    answers[kind] = answer;
}

PermissionDecision decide_permission(std::optional<PermissionKind> kind, const std::string& requesting_origin,
                                     const std::string& site_origin, const PermissionStore& store) {
    if (!kind || requesting_origin != site_origin) return PermissionDecision::Deny;
    const auto answer = store.answer(site_origin, *kind);
    if (!answer) return PermissionDecision::Ask;
    return *answer == PermissionAnswer::Allow ? PermissionDecision::Allow : PermissionDecision::Deny;
}

}  // namespace vorda::shell
