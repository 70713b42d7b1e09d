#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "vorda/shell/access_table.h"
#include "vorda/shell/plugin.h"

// What the command bridge makes of one message from its relay, decided before anything is run.
namespace vorda::shell {

// Page messages larger than this are refused before they are decoded.
inline constexpr size_t kMaxRequestBytes = 8 * 1024 * 1024;
// At most this much of a wrong key is repeated on standard error.
inline constexpr size_t kMaxShownKeyBytes = 128;

// Not a request the relay could have written: answered with `kError`.
struct MalformedRequest {
    static constexpr std::string_view kError = "malformed bridge request";
};

// Longer than kMaxRequestBytes: answered with `kError`, never decoded.
struct RequestTooLarge {
    static constexpr std::string_view kError = "bridge request too large";
};

// Carries a key other than this run's: gets no answer at all. `received` is the start of the
// key that came (valid UTF-8, at most kMaxShownKeyBytes of it), for the line on standard error.
struct WrongKey {
    std::string received;
};

// A well-formed request with the right key. The page identity is what the relay read in the
// calling document; the access table has not been asked yet.
struct BridgeRequest {
    PageIdentity page;
    std::string command;
    Json args;
};

using ClassifiedRequest = std::variant<MalformedRequest, RequestTooLarge, WrongKey, BridgeRequest>;

// Classifies the text of a bridge message against this run's `key`.
ClassifiedRequest classify_request(std::string_view text, std::string_view key);

}  // namespace vorda::shell
