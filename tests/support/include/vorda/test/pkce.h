#pragma once

// The proof-key challenge as the tests compute it, apart from the product's own code (so that a
// test cannot share its bug): SHA-256 of the verifier's text, base64url without padding
// (RFC 7636 section 4.2, RFC 4648 section 5). The test site checks exchanges with it too.
#include <glib.h>

#include <string>

namespace vorda::test {

inline std::string base64url(const std::string& bytes) {
    gchar* standard = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out(standard);
    g_free(standard);
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

inline std::string s256(const std::string& verifier) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(verifier.data()), static_cast<gssize>(verifier.size()));
    std::string digest(32, '\0');
    gsize length = digest.size();
    g_checksum_get_digest(checksum, reinterpret_cast<guint8*>(digest.data()), &length);
    g_checksum_free(checksum);
    return base64url(digest.substr(0, length));
}

}  // namespace vorda::test
