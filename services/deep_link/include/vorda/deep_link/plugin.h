#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vorda/base/result.h"
#include "vorda/deep_link/intake.h"
#include "vorda/deep_link/registration.h"
#include "vorda/shell/plugin.h"

namespace vorda::deep_link {

// The deep-link service in the shell: the start-up intake, what the scheme registration
// needs of the application, and the page's `deepLink` API.
class DeepLinkPlugin : public shell::Plugin {
public:
    std::string_view name() const override { return "deep-link"; }

    // Reads the configured schemes and takes a link from the start's own arguments.
    base::Result<void> setup(shell::AppHandle& app) override;

    // The service's own page commands are not callable by the site; the bridge answers for
    // them.
    std::optional<shell::CommandResult> invoke(shell::AppHandle&, std::string_view,
                                               const shell::Json&,
                                               const shell::InvokeContext&) override {
        return std::nullopt;
    }

    std::string_view page_api_script() const override;

    // Intake of a (forwarded) start's arguments; announces a link through the application's
    // event bus on the calling thread. Ignored before setup() has run.
    void scan_arguments(const std::vector<std::string>& args);

    // The schemes of the service's settings, read by setup(); empty before.
    const std::vector<std::string>& configured_schemes() const;

    // What deep_link::register_scheme() needs of the application, read on the main thread, so
    // that the desktop's tools can run on another thread without the application's handle.
    static RegistrationEnv registration_env(shell::AppHandle& app);

    std::vector<url::Url> current_links() const;

private:
    std::shared_ptr<DeepLinkService> service() const;

    // Set by setup(); the single-instance bus thread may call scan_arguments() at any time.
    mutable std::mutex m_mutex;
    std::shared_ptr<DeepLinkService> m_service;
    std::vector<std::string> m_schemes;  // written once by setup(), on the main thread
};

}  // namespace vorda::deep_link
