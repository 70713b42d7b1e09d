#include "vorda/single_instance/plugin.h"

#include "vorda/shell/app.h"

namespace vorda::single_instance {

SingleInstancePlugin::SingleInstancePlugin(Callback callback, AdoptClaimed adopt)
    : m_callback(std::move(callback)), m_adopt(std::move(adopt)) {}

base::Result<void> SingleInstancePlugin::setup(shell::AppHandle& app) {
    // The handle is a cheap reference to the application, which outlives the bus thread.
    auto on_forwarded = [this, app](std::vector<std::string> argv, std::string cwd) mutable {
        if (m_callback) m_callback(app, std::move(argv), std::move(cwd));
    };

    if (m_adopt) {
        m_adopt(std::move(on_forwarded));
        return {};
    }
    auto started = m_instance.start(app.settings().app_id, app.env().args, current_dir(),
                                    std::move(on_forwarded));
    if (!started) return base::make_error(started.error());
    if (*started == StartOutcome::HandedOver) {
        app.exit_process(0);
    }
    return {};
}

}  // namespace vorda::single_instance
