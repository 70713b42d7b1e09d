#include "vorda/base/glob.h"

#include <fnmatch.h>

#include <string>

namespace vorda::base {

bool glob_match(std::string_view pattern, std::string_view text) {
    // fnmatch without FNM_PATHNAME or FNM_PERIOD is exactly the rule we want: "*" crosses
    // "/", a leading "." is ordinary, and the match is on the whole text, case-sensitively.
    // A NUL inside either text cannot be represented, so such a text never matches.
    if (pattern.find('\0') != std::string_view::npos || text.find('\0') != std::string_view::npos)
        return false;
    return fnmatch(std::string(pattern).c_str(), std::string(text).c_str(), 0) == 0;
}

}  // namespace vorda::base
