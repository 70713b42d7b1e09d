#pragma once

// The host's private script world: the bridge's relay lives there, and the host runs there the
// scripts that the page must not be able to watch or alter. The page's own world cannot see it.
namespace vorda::shell {

inline constexpr const char* kBridgeWorld = "vorda-bridge";
// Message handlers registered in the bridge world: command requests (with a reply) and the
// announcements of the top document's own navigations.
inline constexpr const char* kBridgeHandler = "vordaBridge";
inline constexpr const char* kNavigateHandler = "vordaNavigate";

}  // namespace vorda::shell
