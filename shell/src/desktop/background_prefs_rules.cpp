#include "desktop/background_prefs_rules.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>

#include "vorda/base/files.h"
#include "vorda/base/glib_ptr.h"
#include "vorda/base/process.h"

namespace vorda::shell {

namespace {

constexpr const char* kGroup = "Background";
constexpr const char* kKeepRunning = "KeepRunningWhenClosed";
constexpr const char* kStartAtLogin = "StartAtLogin";

// The key's value; nullopt when it holds something other than a boolean.
std::optional<bool> boolean(GKeyFile* file, const char* key, bool fallback) {
    if (!g_key_file_has_key(file, kGroup, key, nullptr)) return fallback;
    base::GErrorOut error;
    const gboolean value = g_key_file_get_boolean(file, kGroup, key, error.out());
    if (error) return std::nullopt;
    return value != FALSE;
}

}  // namespace

std::optional<std::string> background_prefs_path(std::string_view app_id, const char* xdg_config_home,
                                                 const char* home) {
    auto folder = base::config_home(xdg_config_home, home);
    if (!folder) return std::nullopt;
    return *folder + "/" + std::string(app_id) + "/preferences.ini";
}

BackgroundPrefs parse_background_prefs(std::string_view text) {
    base::GKeyFilePtr file(g_key_file_new());
    if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) return {};
    const BackgroundPrefs defaults;
    const auto keep_running = boolean(file.get(), kKeepRunning, defaults.keep_running);
    const auto start_at_login = boolean(file.get(), kStartAtLogin, defaults.start_at_login);
    if (!keep_running || !start_at_login) return {};
    return {*keep_running, *start_at_login};
}

std::string background_prefs_text(const BackgroundPrefs& prefs) {
    base::GKeyFilePtr file(g_key_file_new());
    g_key_file_set_boolean(file.get(), kGroup, kKeepRunning, prefs.keep_running);
    g_key_file_set_boolean(file.get(), kGroup, kStartAtLogin, prefs.start_at_login);
    gsize length = 0;
    base::GCharPtr data(g_key_file_to_data(file.get(), &length, nullptr));
    return std::string(data.get(), length);
}

BackgroundPrefs read_background_prefs(const std::string& path) {
    const auto file = base::read_small_file(path, base::kSmallFileCap);
    if (!file.read()) return {};
    return parse_background_prefs(file.text);
}

base::Result<void> write_background_prefs(const std::string& path, const BackgroundPrefs& prefs) {
    const std::string text = background_prefs_text(prefs);
    return base::write_file_whole(path, text, 0600, 0700);
}

}  // namespace vorda::shell
