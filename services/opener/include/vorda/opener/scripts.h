#pragma once

#include <string_view>

namespace vorda::opener {

// js/link.js: opens clicked outward links (target "_blank", or Ctrl/Shift held) outside.
extern const std::string_view kLinkScript;
// js/api.js: the opener's part of the page-side API object.
extern const std::string_view kApiScript;

}  // namespace vorda::opener
