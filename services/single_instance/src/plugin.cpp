#include "vorda/single_instance/plugin.h"

#include "vorda/base/main_thread.h"
#include "vorda/shell/app.h"

namespace vorda::single_instance {

SingleInstancePlugin::SingleInstancePlugin(Callback callback, AdoptClaimed adopt)
    : m_callback(std::move(callback)), m_adopt(std::move(adopt)) {}

base::Result<void> SingleInstancePlugin::setup(shell::AppHandle& app) {
    // The bus thread (this service's, or the program entry's, which outlives the application)
    // calls this. It holds neither this service nor the application, only a copy of the callback
    // and a weak handle, and hands the start to the main thread: the application is only ever
    // held there, so it always goes on the main thread, and a start forwarded once the main loop
    // has ended is dropped unrun.
    auto on_forwarded = [callback = m_callback, weak = app.weak()](std::vector<std::string> argv, std::string cwd) {
        if (!callback) return;
        base::post_to_main([callback, weak, argv = std::move(argv), cwd = std::move(cwd)]() mutable {
            if (auto app = weak.lock()) callback(*app, std::move(argv), std::move(cwd));
        });
    };

    if (m_adopt) {
        m_adopt(std::move(on_forwarded));
        return {};
    }
    VORDA_TRY(const StartOutcome started,
              m_instance.start(app.settings().instance_id(), app.env().args, current_dir(),
                               std::move(on_forwarded)));
    if (started == StartOutcome::HandedOver) {
        app.exit(0);
    }
    return {};
}

}  // namespace vorda::single_instance
