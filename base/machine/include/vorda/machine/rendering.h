#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Whether the window's pages are drawn with the desktop's GPU or on the CPU, decided once at start
// from facts that cost nothing to read: no GL context is made just to ask. Under software GL the
// engine's accelerated compositing costs about a second before the first paint and more memory
// for nothing, so a machine without a usable GPU gets the engine's CPU mode; a machine with one
// keeps the engine's default.
namespace vorda::machine::rendering {

enum class Mode { Gpu, Cpu };

// The environment variable that forces a mode: "gpu" or "cpu" (any case).
inline constexpr const char* kOverrideVariable = "VORDA_RENDERING";
// When set to a non-empty value other than "0", the decision and its reason go to standard error.
inline constexpr const char* kDebugVariable = "VORDA_DEBUG_RENDERING";

struct RenderNode {
    std::string path;  // "/dev/dri/renderD128"
    bool openable = false;  // the user may open it for reading and writing
};

// What the decision looks at. Environment variables are nullopt when unset.
struct Inputs {
    std::optional<std::string> override_mode{};               // VORDA_RENDERING
    std::optional<std::string> libgl_always_software{};       // LIBGL_ALWAYS_SOFTWARE
    std::optional<std::string> gallium_driver{};              // GALLIUM_DRIVER
    std::optional<std::string> mesa_loader_driver_override{};  // MESA_LOADER_DRIVER_OVERRIDE
    std::vector<RenderNode> render_nodes{};                    // the DRM render nodes present
};

struct Choice {
    Mode mode = Mode::Gpu;
    std::string reason;  // one line, for the diagnosis
};

// The mode for these inputs: the override when it names a mode; else CPU when software GL is
// forced (LIBGL_ALWAYS_SOFTWARE true, a software Gallium or loader driver) or no render node
// can be opened; else GPU.
Choice decide(const Inputs& inputs);

// The inputs of this process: its environment and the render nodes in `dri_folder`.
Inputs read_inputs(const std::string& dri_folder = "/dev/dri");

// "gpu" or "cpu".
const char* mode_name(Mode mode);

// The engine's settings for `mode` that only its environment carries, as (name, value): on the
// CPU its DMA-BUF renderer is turned off, so that the window process does not bring up EGL and
// software GL only to hand the pages' pixels over (about a fifth of the time to the first paint
// on such machines). Nothing for the GPU.
std::vector<std::pair<std::string, std::string>> engine_environment(Mode mode);

// Sets engine_environment() of this process's decision where the user has not set the variable
// already. It calls setenv(), so the program entry runs it before the process has a second thread.
void prepare_engine_environment();

}  // namespace vorda::machine::rendering

namespace vorda::machine::rendering {

// This process's choice, decided on the first call (main thread, before the first web view) and
// kept; the diagnosis is printed then when VORDA_DEBUG_RENDERING asks for it.
const Choice& process_choice();

}  // namespace vorda::machine::rendering
