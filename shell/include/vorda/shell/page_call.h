#pragma once

#include <string>
#include <string_view>

#include "vorda/shell/plugin.h"

namespace vorda::shell {

// The text of a call of `function_expression` (a page script's source that is one function
// expression, `(function (arg) { ... })`) with `argument` as its only argument. The argument is
// written as JSON with every non-ASCII character escaped and invalid UTF-8 replaced, so nothing
// in it, whoever wrote it, can end the argument or the call early.
std::string page_call(std::string_view function_expression, const Json& argument);

}  // namespace vorda::shell
