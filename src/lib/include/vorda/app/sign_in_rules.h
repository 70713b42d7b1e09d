#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vorda/url/url.h"

// The sign-in's rules for what comes from outside: the start address a page navigates to and the
// code a deep link brings back. Pure: no toolkit, no engine, no application state.
namespace vorda::app {

// The value of the first pair named `name` in the address's query, read as form data
// (percent-decoding, "+" as a space); nullopt without such a pair or without a query.
std::optional<std::string> first_query_value(const url::Url& url, std::string_view name);

// The site path to return to after a sign-in started at `start`: the first "next" pair of its
// query when that is a path on the site, "/app" otherwise.
std::string return_path(const url::Url& start, std::string_view site_origin);

// The RFC 7636 S256 challenge of a verifier: base64url(SHA-256(verifier)), no padding.
std::string challenge_for(std::string_view verifier);

// A code handed back by the deep link: 20 to 128 bytes of ASCII letters, digits, "-" and "_".
bool valid_code(std::string_view code);

}  // namespace vorda::app
