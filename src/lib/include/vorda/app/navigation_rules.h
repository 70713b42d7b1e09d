#pragma once

#include <string_view>

#include "vorda/url/url.h"

namespace vorda::app {

enum class NavigationVerdict {
    Allow,        // stays in the window
    SignInStart,  // blocked; the desktop sign-in starts instead
    Outside,      // blocked; handed to open_outside
};

// The main window's rule for a navigation to `url`: the site's sign-in start is intercepted;
// https on the site host (any port) and the self-contained schemes stay; everything else leaves.
NavigationVerdict decide_navigation(const url::Url& url, std::string_view site_host);

// True for the schemes open_outside hands to the desktop: http, https and mailto.
bool opens_outside(const url::Url& url);

}  // namespace vorda::app
