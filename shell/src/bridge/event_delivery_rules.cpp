#include "bridge/event_delivery_rules.h"

#include "bridge/scripts.h"
#include "vorda/shell/page_call.h"

namespace vorda::shell {

std::string event_delivery_script(int64_t handler, const Json& message, std::string_view origin) {
    return page_call(scripts::kDeliverEvent,
                     {{"handler", handler}, {"message", message}, {"origin", origin}, {"tag", scripts::kIpcTag}});
}

}  // namespace vorda::shell
