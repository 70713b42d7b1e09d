#include "vorda/app/navigation_rules.h"

#include "vorda/shell/access_table.h"

namespace vorda::app {

namespace {

constexpr std::string_view kSignInStart = "/auth/google/start";

bool self_contained(const url::Url& url) {
    const std::string& scheme = url.scheme();
    return scheme == "data" || scheme == "blob" || scheme == "about" || scheme == shell::kAssetScheme;
}

}  // namespace

NavigationVerdict decide_navigation(const url::Url& url, const url::Url& site, NavigationSource source) {
    // The sign-in start hands the site's secrets to whatever document the window shows when the
    // link comes back, and replaces a sign-in in progress: only the site's own top document may
    // start it. Anyone else gets nothing, not even the site's start page in the window.
    if (source.main_frame && url.pathname() == kSignInStart && url.origin() == site.origin())
        return source.site_document ? NavigationVerdict::SignInStart : NavigationVerdict::Block;
    if (url.scheme() == "https" && url.hostname() == site.hostname()) return NavigationVerdict::Allow;
    if (self_contained(url)) return NavigationVerdict::Allow;
    if (!opens_outside(url)) return NavigationVerdict::Block;
    if (source.user_gesture) return NavigationVerdict::Outside;
    return source.main_frame ? NavigationVerdict::OutsideUnasked : NavigationVerdict::Block;
}

NavigationVerdict decide_new_window(const url::Url& url, bool user_gesture) {
    return user_gesture && opens_outside(url) ? NavigationVerdict::Outside : NavigationVerdict::Block;
}

bool opens_outside(const url::Url& url) {
    const std::string& scheme = url.scheme();
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

bool opens_from_link_menu(const url::Url& url) {
    // A click on a tel: link reaches the opener through the page bridge; the menu does the same.
    return opens_outside(url) || url.scheme() == "tel";
}

}  // namespace vorda::app
