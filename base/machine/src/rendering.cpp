#include "vorda/machine/rendering.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace vorda::machine::rendering {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

std::string trimmed_lower(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return lower(text.substr(first, last - first + 1));
}

// Mesa reads its boolean variables this way: "1", "true", "y" and "yes" are true, anything else false.
bool mesa_true(const std::optional<std::string>& value) {
    if (!value) return false;
    const std::string v = trimmed_lower(*value);
    return v == "1" || v == "true" || v == "y" || v == "yes";
}

// Mesa's drivers that draw on the CPU.
bool software_driver(const std::optional<std::string>& value) {
    if (!value) return false;
    static constexpr std::array<std::string_view, 5> kSoftware = {"llvmpipe", "softpipe", "swrast", "kms_swrast", "swr"};
    const std::string v = trimmed_lower(*value);
    return std::find(kSoftware.begin(), kSoftware.end(), v) != kSoftware.end();
}

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

const char* mode_name(Mode mode) { return mode == Mode::Gpu ? "gpu" : "cpu"; }

Choice decide(const Inputs& inputs) {
    std::string note;
    if (inputs.override_mode) {
        const std::string forced = trimmed_lower(*inputs.override_mode);
        if (forced == "gpu") return {Mode::Gpu, "forced by VORDA_RENDERING=gpu"};
        if (forced == "cpu") return {Mode::Cpu, "forced by VORDA_RENDERING=cpu"};
        if (!forced.empty()) note = " (VORDA_RENDERING=" + *inputs.override_mode + " ignored: not gpu or cpu)";
    }
    if (mesa_true(inputs.libgl_always_software))
        return {Mode::Cpu, "software GL forced by LIBGL_ALWAYS_SOFTWARE=" + *inputs.libgl_always_software + note};
    if (software_driver(inputs.gallium_driver))
        return {Mode::Cpu, "software GL driver selected by GALLIUM_DRIVER=" + *inputs.gallium_driver + note};
    if (software_driver(inputs.mesa_loader_driver_override))
        return {Mode::Cpu, "software GL driver selected by MESA_LOADER_DRIVER_OVERRIDE=" +
                               *inputs.mesa_loader_driver_override + note};
    for (const auto& node : inputs.render_nodes)
        if (node.openable) return {Mode::Gpu, "the GPU render node " + node.path + " can be opened" + note};
    if (inputs.render_nodes.empty()) return {Mode::Cpu, "no GPU render node" + note};
    std::string paths;
    for (const auto& node : inputs.render_nodes) paths += (paths.empty() ? "" : ", ") + node.path;
    return {Mode::Cpu, "no GPU render node can be opened (" + paths + ")" + note};
}

Inputs read_inputs(const std::string& dri_folder) {
    Inputs inputs;
    inputs.override_mode = env(kOverrideVariable);
    inputs.libgl_always_software = env("LIBGL_ALWAYS_SOFTWARE");
    inputs.gallium_driver = env("GALLIUM_DRIVER");
    inputs.mesa_loader_driver_override = env("MESA_LOADER_DRIVER_OVERRIDE");
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dri_folder, error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("renderD")) continue;
        RenderNode node{entry.path().string(), false};
        // Opening a render node is cheap and makes no GL context; it answers for permissions,
        // access lists and device policies alike.
        const int fd = ::open(node.path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) {
            node.openable = true;
            ::close(fd);
        }
        inputs.render_nodes.push_back(std::move(node));
    }
    std::sort(inputs.render_nodes.begin(), inputs.render_nodes.end(),
              [](const RenderNode& a, const RenderNode& b) { return a.path < b.path; });
    return inputs;
}

}  // namespace vorda::machine::rendering

namespace vorda::machine::rendering {

std::vector<std::pair<std::string, std::string>> engine_environment(Mode mode) {
    if (mode == Mode::Cpu) return {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
    return {};
}

void prepare_engine_environment() {
    for (const auto& [name, value] : engine_environment(decide(read_inputs()).mode))
        setenv(name.c_str(), value.c_str(), 0);
}

const Choice& process_choice() {
    static const Choice choice = [] {
        Choice decided = decide(read_inputs());
        const char* debug = std::getenv(kDebugVariable);
        if (debug && *debug && std::string_view(debug) != "0")
            std::fprintf(stderr, "vorda: rendering on the %s: %s\n", mode_name(decided.mode), decided.reason.c_str());
        return decided;
    }();
    return choice;
}

}  // namespace vorda::machine::rendering
