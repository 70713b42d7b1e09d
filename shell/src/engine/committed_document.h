#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace vorda::shell {

// The top-level document a web view holds, as of its last committed load. While a new load is
// pending (a server redirect included) the view already shows the new address, but the old
// document still runs its script: what it asks for, or where it navigates, is decided by this
// document's origin, never by the view's address. Main thread only.
class CommittedDocument {
public:
    // Called by the view's owner when the view commits a load.
    void note_committed(WebKitWebView* view);

    // The committed document's origin: "https://host[:port]", or "null" for one of no origin
    // (before the first commit, the app's own pages, data: and about: documents).
    const std::string& origin() const { return m_origin; }

    // True while the view's address has the committed document's origin: no load of another
    // origin is pending. A document asking while it is not settled may be about to go.
    bool settled(WebKitWebView* view) const;

private:
    std::string m_origin = "null";
};

// The origin of an address; "null" when it has none we can name.
std::string origin_of(const char* address);

}  // namespace vorda::shell
