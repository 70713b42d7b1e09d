#include "vorda/base/entry_path.h"

#include <glib.h>

#include "vorda/base/i18n.h"

namespace vorda::base {

std::optional<std::string> entry_path_problem(std::string_view path) {
    if (path.empty() || path.front() != '/') return std::string(tr("the program's path is not absolute"));
    if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr) ||
        path.find("\xEF\xBF\xBD") != std::string_view::npos)
        return std::string(tr("the program's path holds bytes that are not UTF-8"));
    for (const unsigned char c : path) {
        if (c < 0x20 || c == 0x7f) return std::string(tr("the program's path holds a control character"));
        if (c == '%') return std::string(tr("the program's path holds a \"%\""));
    }
    return std::nullopt;
}

}  // namespace vorda::base
