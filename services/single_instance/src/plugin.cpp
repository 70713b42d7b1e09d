#include "vorda/single_instance/plugin.h"

#include "vorda/shell/app.h"

namespace vorda::single_instance {

SingleInstancePlugin::SingleInstancePlugin(Callback callback, AdoptClaimed adopt)
    : m_callback(std::move(callback)), m_adopt(std::move(adopt)) {}

base::Result<void> SingleInstancePlugin::setup(shell::AppHandle& app) {
    // The bus thread ends with this service, which the application owns: it holds the
    // application weakly, and a start forwarded while the application goes is let go.
    auto on_forwarded = [this, weak = app.weak()](std::vector<std::string> argv, std::string cwd) {
        auto app = weak.lock();
        if (app && m_callback) m_callback(*app, std::move(argv), std::move(cwd));
    };

    if (m_adopt) {
        m_adopt(std::move(on_forwarded));
        return {};
    }
    auto started = m_instance.start(app.settings().app_id, app.env().args, current_dir(),
                                    std::move(on_forwarded));
    if (!started) return base::make_error(started.error());
    if (*started == StartOutcome::HandedOver) {
        app.exit(0);
    }
    return {};
}

}  // namespace vorda::single_instance
