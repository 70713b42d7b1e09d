#pragma once

#include <chrono>
#include <string_view>

#include "vorda/base/rate_limit.h"
#include "vorda/url/url.h"

namespace vorda::app {

enum class NavigationVerdict {
    Allow,           // stays in the window
    SignInStart,     // blocked; the desktop sign-in starts instead, within the budget of unasked launches
    Outside,         // blocked; handed to open_outside, as the user asked
    OutsideUnasked,  // blocked; handed to open_outside only within the budget of unasked launches
    Block,           // blocked; nothing else happens
};

// Where a navigation comes from, as far as the window knows.
struct NavigationSource {
    bool main_frame = false;    // known to move the top-level document
    bool user_gesture = false;  // carries the user's gesture
    bool site_document = false; // the committed top document is the site's own (its origin exactly)
};

// The main window's rule for a navigation to `url`, for the site at `site` (its origin):
// - the site's sign-in start (exactly the site's origin, port compared) is intercepted for a
//   main-frame navigation while the committed top document is the site's own; a main-frame
//   navigation there from any other document is blocked and starts nothing;
// - https on the site host (any port) and the self-contained schemes stay;
// - everything else leaves the window; web and mail addresses go to the desktop when the user
//   asked (a gesture, from any frame) or, within a budget, when the top document moves there by
//   itself. A frame without a gesture launches nothing.
NavigationVerdict decide_navigation(const url::Url& url, const url::Url& site, NavigationSource source);

// A new window is never opened; its address goes to the desktop only when the user asked.
NavigationVerdict decide_new_window(const url::Url& url, bool user_gesture);

// True for the schemes open_outside hands to the desktop: http, https and mailto.
bool opens_outside(const url::Url& url);

// True for the addresses the link menu's "Open Link in Browser" offers to open: those the opener
// can open (http, https, mailto and tel), so that the entry is never offered on a link it would
// then drop (javascript:, data:, blob:, file:, about:, the app's own scheme).
bool opens_from_link_menu(const url::Url& url);

// The budget of launches that no user gesture asked for: 3 in any 10 s; the others are dropped.
inline base::RateLimit unasked_launch_budget() { return base::RateLimit(3, std::chrono::seconds(10)); }

}  // namespace vorda::app
