#include "desktop/autostart_rules.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <memory>

#include "vorda/base/files.h"
#include "vorda/base/glib_ptr.h"
#include "vorda/base/process.h"
#include "vorda/base/text.h"

namespace vorda::shell {

std::optional<std::string> autostart_entry_path(std::string_view app_id, const char* xdg_config_home,
                                               const char* home) {
    auto folder = base::config_home(xdg_config_home, home);
    if (!folder) return std::nullopt;
    return *folder + "/autostart/" + std::string(app_id) + ".desktop";
}

std::string autostart_entry_text(std::string_view name, std::string_view icon, std::string_view executable,
                                 const std::vector<std::string>& arguments) {
    // The key file does the string escaping of each value (a leading space, line breaks); the
    // Exec quoting comes first, inside it.
    base::GKeyFilePtr file(g_key_file_new());
    constexpr const char* kGroup = "Desktop Entry";
    std::string exec = base::desktop_exec_argument(executable);
    for (const auto& argument : arguments) exec += " " + base::desktop_exec_argument(argument);
    exec += " " + std::string(kHiddenArgument);
    g_key_file_set_string(file.get(), kGroup, "Type", "Application");
    g_key_file_set_string(file.get(), kGroup, "Name", std::string(name).c_str());
    g_key_file_set_string(file.get(), kGroup, "Exec", exec.c_str());
    g_key_file_set_string(file.get(), kGroup, "Icon", std::string(icon).c_str());
    g_key_file_set_string(file.get(), kGroup, "Terminal", "false");
    g_key_file_set_string(file.get(), kGroup, "X-GNOME-Autostart-enabled", "true");
    gsize length = 0;
    base::GCharPtr data(g_key_file_to_data(file.get(), &length, nullptr));
    return std::string(data.get(), length);
}

base::Result<void> write_autostart_entry(const std::string& path, const std::string& text) {
    return base::write_file_whole(path, text, 0644, 0700);
}

base::Result<void> remove_autostart_entry(const std::string& path) {
    if (g_unlink(path.c_str()) != 0 && errno != ENOENT)
        return base::make_error("cannot remove " + path + ": " + g_strerror(errno));
    return {};
}

bool autostart_entry_exists(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR); }

}  // namespace vorda::shell
