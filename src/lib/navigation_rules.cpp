#include "vorda/app/navigation_rules.h"

#include "vorda/shell/access_table.h"

namespace vorda::app {

NavigationVerdict decide_navigation(const url::Url& url, std::string_view site_host) {
    const std::string& scheme = url.scheme();
    if (scheme == "https" && url.hostname() == site_host) {
        if (url.pathname() == "/auth/google/start") return NavigationVerdict::SignInStart;
        return NavigationVerdict::Allow;
    }
    if (scheme == "data" || scheme == "blob" || scheme == "about" || scheme == shell::kAssetScheme)
        return NavigationVerdict::Allow;
    return NavigationVerdict::Outside;
}

bool opens_outside(const url::Url& url) {
    const std::string& scheme = url.scheme();
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

}  // namespace vorda::app
