#include "vorda/shell/page_call.h"

namespace vorda::shell {

std::string page_call(std::string_view function_expression, const Json& argument) {
    // The call starts on a line of its own, so that a comment on the source's last line cannot
    // swallow it.
    std::string call(function_expression);
    call += "\n(";
    call += argument.dump(-1, ' ', true, Json::error_handler_t::replace);
    call += ");\n";
    return call;
}

}  // namespace vorda::shell
