// The application/x-www-form-urlencoded parser of the WHATWG URL Standard.
// https://url.spec.whatwg.org/#application/x-www-form-urlencoded
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorda::url {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Splits on "&", turns "+" into a space, percent-decodes and UTF-8 decodes (invalid sequences
// become U+FFFD). Pairs keep their order; duplicate names are kept.
[[nodiscard]] FormPairs parse_form_urlencoded(std::string_view input);

}  // namespace vorda::url
