#pragma once

#include <string_view>

// The shell's page scripts, embedded at build time from the js/ folder of the room that installs
// them (bridge/js, window/js).
namespace vorda::shell::scripts {
// The tag that marks the bridge's messages between the page scripts: ipc.js and relay.js carry
// the placeholder __IPC_TAG__ in its place, deliver_event.js takes it as an argument.
inline constexpr std::string_view kIpcTag = "__vorda_ipc__";
inline constexpr std::string_view kIpcTagPlaceholder = "__IPC_TAG__";

extern const std::string_view kRelay;
extern const std::string_view kIpc;
extern const std::string_view kApi;
extern const std::string_view kDrag;
extern const std::string_view kHideNavigation;
extern const std::string_view kFramePermissions;
// Function expressions the host calls with one argument (see page_call).
extern const std::string_view kDeliverEvent;
}  // namespace vorda::shell::scripts
