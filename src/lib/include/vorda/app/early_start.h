#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vorda/base/main_thread.h"
#include "vorda/base/user_environment.h"
#include "vorda/machine/color_scheme.h"
#include "vorda/machine/sandbox.h"

namespace vorda::single_instance {
class SingleInstance;
}

namespace vorda::app {

// What the program entry settled before it loaded the web engine: whether this start already
// holds the single-instance name. A later start that finds the name taken has handed over and
// ended before the engine was ever loaded.
struct EarlyStart {
    enum class State { NotTried, Owner, Inactive } state = State::NotTried;
    // Installs what a forwarded start does; until then forwarded starts get their reply and
    // nothing else happens (the instance is still starting).
    std::function<void(std::function<void(std::vector<std::string>, std::string)>)> set_second_start;
    // The variables the program entry set for the engine, with the user's own values, which the
    // programs the app starts get back.
    std::vector<base::UserValue> user_values;
    // The profile this start runs (from --profile, or the one a sign-in's return was brought to);
    // empty for the default profile.
    std::string profile;
    // Whether the web content sandbox can start here, found out beside the loading of the module
    // (the probe's trial run takes a few hundred milliseconds on some machines).
    std::shared_ptr<machine::SandboxProbe> sandbox_probe;
    // The desktop's light or dark, asked of the portal meanwhile, for the first window's first frame.
    std::shared_ptr<machine::ColorSchemeQuestion> color_scheme;
    // The entry's record of the app's own threads, which the module's threads join, so that the
    // entry's check at exit sees them all.
    base::OwnThreads* own_threads = nullptr;
};

// The option that ends the running app (the launcher entry's Quit action); a start with it
// never starts the app itself.
inline constexpr std::string_view kQuitOption = "--quit";

// The exit status of a run whose shutdown left the app or one of its threads behind.
inline constexpr int kShutdownFault = 70;

// The application proper, in the module the program entry loads. `early` is never null. Returns
// the exit status once the app has shut down and gone.
int run_with(const EarlyStart& early);

}  // namespace vorda::app

// The module's entry point, looked up by name after the module is loaded.
extern "C" int vorda_module_main(const vorda::app::EarlyStart* early);
