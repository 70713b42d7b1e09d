#include "vorda/deep_link/plugin.h"

#include <glib.h>

#include <cstdlib>

#include "vorda/deep_link/registration.h"
#include "vorda/shell/app.h"

namespace vorda::deep_link {

extern const std::string_view kApiScript;

namespace {

// A variable that is set but empty yields an empty string, not nullopt. The value is copied
// because a later change to the environment may invalidate the pointer.
std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace

base::Result<void> DeepLinkPlugin::setup(shell::AppHandle& app) {
    std::vector<std::string> schemes;
    const auto& services = app.settings().services;
    if (const auto block = services.find(name()); block != services.end()) {
        VORDA_TRY(schemes, parse_desktop_schemes(block->second));
    }
    m_schemes = schemes;
    // The service belongs to the application: it holds it weakly.
    auto service = std::make_shared<DeepLinkService>(
        std::move(schemes), [weak = app.weak()](const std::string& event, const nlohmann::json& payload) {
            if (auto app = weak.lock()) app->emit(event, payload);
        });
    {
        std::lock_guard lock(m_mutex);
        m_service = service;
    }
    service->scan_arguments(app.env().args);
    return {};
}

const std::vector<std::string>& DeepLinkPlugin::configured_schemes() const {
    return m_schemes;
}

std::string_view DeepLinkPlugin::page_api_script() const {
    return kApiScript;
}

// The returned copy shares ownership, so the caller's service stays alive after the lock is
// released.
std::shared_ptr<DeepLinkService> DeepLinkPlugin::service() const {
    std::lock_guard lock(m_mutex);
    return m_service;
}

void DeepLinkPlugin::scan_arguments(const std::vector<std::string>& args) {
    if (auto current = service()) current->scan_arguments(args);
}

std::vector<url::Url> DeepLinkPlugin::current_links() const {
    auto current = service();
    return current ? current->current_links() : std::vector<url::Url>{};
}

RegistrationEnv DeepLinkPlugin::registration_env(shell::AppHandle& app) {
    const auto& settings = app.settings();
    RegistrationEnv env;
    env.executable = app.env().executable;
    env.appimage = app.env().appimage;
    // An empty product name stays unset, which makes register_scheme() use the desktop file's name
    // as the entry's name.
    if (!settings.product_name.empty()) env.product_name = settings.product_name;
    env.xdg_data_home = environment_value("XDG_DATA_HOME");
    // The same home as the web data folder's: HOME, else the password database.
    if (const char* home = g_get_home_dir(); home && *home) env.home = std::string(home);
    return env;
}

}  // namespace vorda::deep_link
