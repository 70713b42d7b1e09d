/*
 * Stores an origin at each commit and compares the origin of the view's current address against
 * it.
 */
#include "engine/committed_document.h"

#include "vorda/url/url.h"

namespace vorda::shell {

std::string origin_of(const char* address) {
    const auto parsed = address ? url::parse(address) : std::nullopt;
    return parsed ? parsed->origin() : "null";
}

void CommittedDocument::note_committed(WebKitWebView* view) { m_origin = origin_of(webkit_web_view_get_uri(view)); }

bool CommittedDocument::settled(WebKitWebView* view) const {
    // Two addresses without an origin both give "null" and would otherwise match.
    return m_origin != "null" && origin_of(webkit_web_view_get_uri(view)) == m_origin;
}

}  // namespace vorda::shell
