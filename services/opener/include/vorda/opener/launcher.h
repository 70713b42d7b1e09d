#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorda/base/result.h"
#include "vorda/opener/wsl.h"

namespace vorda::opener {

// One desktop program that can open a URL, looked up on PATH.
struct LauncherCandidate {
    std::string program;
    std::vector<std::string> fixed_args;  // placed before the URL
    bool takes_double_dash = false;       // "--" between the fixed arguments and the URL
    bool stop_on_failure = false;         // a non-zero exit ends the attempt
};

// The desktop launchers, in the order they are tried.
const std::vector<LauncherCandidate>& desktop_launchers();

// A fully formed launcher invocation.
struct LaunchCommand {
    std::string program;
    std::vector<std::string> args;                         // after the program name
    std::vector<std::pair<std::string, std::string>> env;  // set in the child over ours
    bool stop_on_failure = false;

    // `NAME="value" ... "program" "arg" ...`: the form used in launcher errors.
    std::string describe() const;
};

LaunchCommand command_for(const LauncherCandidate& candidate, std::string_view url);

// The child's environment variable that carries the URL to the Windows-side script.
inline constexpr std::string_view kWslTargetVariable = "VORDA_OPEN_TARGET";

// The Windows Subsystem for Linux launcher: PowerShell opening the URL with the Windows
// shell. `current_wslenv` is our own WSLENV (nullopt when unset).
LaunchCommand wsl_command(std::string_view url, std::optional<std::string_view> current_wslenv);

struct LaunchOptions {
    // Open with this program instead of the desktop default: it is the only one tried.
    std::optional<std::string> with;
    // Probe these files for Windows Subsystem for Linux instead of using the process-wide
    // answer.
    std::optional<WslProbePaths> wsl_probe;
};

// The commands open_url() tries for `url`, in order.
std::vector<LaunchCommand> launch_plan(std::string_view url, const LaunchOptions& options = {});

// Hands `url` to the first launcher that takes it. Blocks the calling thread for up to about
// 250 ms per launcher started. A launcher still running after that is left running and
// reaped in the background.
base::Result<void> open_url(std::string_view url, const LaunchOptions& options = {});

// "<system description> (os error N)".
std::string os_error_text(int error_number);

}  // namespace vorda::opener
