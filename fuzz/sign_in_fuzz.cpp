// Fuzzes the sign-in link handling: the return path taken from the start address a page
// navigates to, and the check of the code a deep link brings back.
//
// First byte: the site origin (from a table) and, in bit 7, whether the rest is the whole start
// address (set) or only its query (clear, after the site's sign-in start path). The rest is also
// the code candidate and the verifier.
//
// Checked: the return path is "/app" or the start's first "next" value, which is then a path
// ("/x", never "//") that stays on the site's origin when resolved against it, and an address
// that does not parse as the site gives "/app"; a code is valid exactly when it is 20 to 128
// letters, digits, '-' or '_'; a challenge is 43 base64url characters, the same for the same
// verifier and different for a different one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "vorda/app/sign_in_rules.h"
#include "vorda/url/form_urlencoded.h"
#include "vorda/url/url.h"

using namespace vorda;

namespace {

constexpr const char* kSites[] = {
    "https://site.example",
    "https://site.example:8443",
    "http://127.0.0.1:8080",
    "not an origin",
};

bool code_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string site = kSites[data[0] % std::size(kSites)];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string address =
        (data[0] & 0x80) ? std::string(rest) : "https://site.example/auth/google/start?" + std::string(rest);

    if (const auto start = url::parse(address)) {
        const std::string path = app::return_path(*start, site);
        if (path != "/app") {
            std::optional<std::string> next;
            for (const auto& [key, value] : url::parse_form_urlencoded(start->query().value_or(""))) {
                if (key == "next") {
                    next = value;
                    break;
                }
            }
            if (path != next) fail("the return path is not the first \"next\" value", address, path);
            if (path.empty() || path[0] != '/' || path.starts_with("//")) fail("the return path is no site path", address, path);
            const auto origin = url::parse(site);
            if (!origin) fail("a return path without a site", address, path);
            const auto resolved = url::parse(path, &*origin);
            if (!resolved || resolved->origin() != origin->origin()) fail("the return path leaves the site", address, path);
        }
    }

    const bool valid = app::valid_code(rest);
    bool expected = rest.size() >= 20 && rest.size() <= 128;
    for (const char c : rest) expected = expected && code_character(c);
    if (valid != expected) fail("the code check is not the stated rule", rest, valid ? "valid" : "invalid");

    const std::string challenge = app::challenge_for(rest);
    if (challenge.size() != 43) fail("a challenge is not 43 characters", rest, challenge);
    for (const char c : challenge)
        if (!code_character(c)) fail("a challenge is not base64url", rest, challenge);
    if (app::challenge_for(rest) != challenge) fail("a challenge changes", rest, challenge);
    if (app::challenge_for(std::string(rest) + "x") == challenge) fail("two verifiers share a challenge", rest, challenge);
    return 0;
}
