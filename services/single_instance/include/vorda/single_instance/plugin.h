#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vorda/shell/plugin.h"
#include "vorda/single_instance/single_instance.h"

namespace vorda::single_instance {

// The single-instance service in the shell. Registered first, so that a second start hands
// over before any other service starts or any window exists.
class SingleInstancePlugin : public shell::Plugin {
public:
    // What a forwarded start does in the running instance; runs on the main thread, soon after
    // the caller got its reply, and not at all once the main loop has ended.
    using Callback =
        std::function<void(shell::AppHandle& app, std::vector<std::string> argv, std::string cwd)>;

    // Installs the forwarded-start callback into an instance that claimed the name before the
    // shell was built (the program entry does that before it loads the web engine).
    using AdoptClaimed = std::function<void(SecondStartCallback)>;

    explicit SingleInstancePlugin(Callback callback, AdoptClaimed adopt = {});

    std::string_view name() const override { return "single-instance"; }

    // Claims the name, or hands this start over and ends the process with status 0.
    base::Result<void> setup(shell::AppHandle& app) override;

    std::optional<shell::CommandResult> invoke(shell::AppHandle&, std::string_view,
                                               const shell::Json&,
                                               const shell::InvokeContext&) override {
        return std::nullopt;
    }

private:
    Callback m_callback;
    AdoptClaimed m_adopt;
    SingleInstance m_instance;
};

}  // namespace vorda::single_instance
