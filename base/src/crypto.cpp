#include "vorda/base/crypto.h"

#include <glib.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "vorda/base/glib_ptr.h"

namespace vorda::base {

std::string sha256(std::string_view data) {
    const GChecksumPtr checksum(g_checksum_new(G_CHECKSUM_SHA256));
    g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(data.data()),
                      static_cast<gssize>(data.size()));
    std::string digest(32, '\0');
    gsize length = digest.size();
    g_checksum_get_digest(checksum.get(), reinterpret_cast<guint8*>(digest.data()), &length);
    digest.resize(length);
    return digest;
}

std::string base64url_nopad(std::string_view data) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // Four characters for every three bytes, rounded up: 1 byte gives 2, 2 give 3, 3 give 4.
    out.reserve((data.size() * 4 + 2) / 3);
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const uint32_t n = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8) | uint8_t(data[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    const size_t rest = data.size() - i;
    if (rest == 1) {
        // The 8 bits are filled up with zeros to 12, hence two characters: 'M' (0x4D) becomes
        // "TQ".
        const uint32_t n = uint8_t(data[i]) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
    } else if (rest == 2) {
        const uint32_t n = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
    }
    return out;
}

Result<std::string> os_random_bytes(size_t count) {
    std::string out(count, '\0');
    size_t filled = 0;
    while (filled < count) {
        const ssize_t got = getrandom(out.data() + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Kept at once, because the calls that build the message may change errno.
            const int error = errno;
            return make_error(std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")");
        }
        // One call may deliver fewer bytes than asked for, so the loop goes on from where it
        // stopped.
        filled += static_cast<size_t>(got);
    }
    return out;
}

Result<std::string> random_hex(size_t count) {
    VORDA_TRY(const auto bytes, os_random_bytes(count));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * count);
    for (const char c : bytes) {
        text += kHex[static_cast<unsigned char>(c) >> 4];
        text += kHex[static_cast<unsigned char>(c) & 15];
    }
    return text;
}

}  // namespace vorda::base
