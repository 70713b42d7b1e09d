// Parser entry points the URL pattern code needs beyond the public API.
#pragma once

#include <string>
#include <string_view>

namespace vorda::url::detail {

// Runs the path state over `value` as the URL Pattern Standard's "canonicalize a pathname"
// does (https://urlpattern.spec.whatwg.org/#canonicalize-a-pathname): dot segments are resolved
// and code points percent-encoded with the path percent-encode set.
std::string canonicalize_pattern_pathname(std::string_view value);

}  // namespace vorda::url::detail
