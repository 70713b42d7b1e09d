#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorda::shell {

// What a page may ask the user for. Camera and microphone together are one question; the answer
// is kept for each of the two.
enum class PermissionKind { Camera, Microphone, CameraAndMicrophone, Location, Clipboard };

enum class PermissionAnswer { Allow, Deny };

enum class PermissionDecision { Allow, Deny, Ask };

// "camera", "microphone", "camera and microphone", "location", "clipboard": the words of the
// question and, for the single kinds, the keys of the answers file.
std::string_view permission_kind_name(PermissionKind kind);

// The question the dialog puts: "app.example.org wants to use your microphone".
std::string permission_question(std::string_view host, PermissionKind kind);

// The answers a user gave, per site origin and kind. Kept in a small JSON file that a user may
// edit or delete: {"https://app.example.org": {"microphone": "allow", "location": "deny"}}.
class PermissionStore {
public:
    // Text that is not such an object (too large, not JSON, an unknown kind or answer) gives an
    // empty store: a damaged file costs the answers, never the start.
    static PermissionStore parse(std::string_view text);
    std::string serialize() const;

    // The answer for `kind` at `origin`. Camera and microphone together: allowed when both are,
    // denied when either is, otherwise not answered.
    std::optional<PermissionAnswer> answer(const std::string& origin, PermissionKind kind) const;
    void remember(const std::string& origin, PermissionKind kind, PermissionAnswer answer);

    bool empty() const { return m_answers.empty(); }

private:
    std::map<std::string, std::map<PermissionKind, PermissionAnswer>> m_answers;
};

// Larger answer files are treated as damaged.
inline constexpr size_t kMaxPermissionFileSize = 64 * 1024;

// What to do with a request. `kind` is nullopt for what the app never grants (screen capture,
// device lists, anything new); `requesting_origin` is the origin of the document that asked.
// Only the site origin is ever asked; its earlier answer stands.
PermissionDecision decide_permission(std::optional<PermissionKind> kind, const std::string& requesting_origin,
                                     const std::string& site_origin, const PermissionStore& store);

}  // namespace vorda::shell
