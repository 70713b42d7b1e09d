#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "vorda/machine/rendering.h"

using namespace vorda::machine::rendering;
namespace fs = std::filesystem;

namespace {

RenderNode node(const char* path, bool openable) { return {path, openable}; }

// A machine whose GPU is usable. In a case built on it, a Cpu result has to come from a variable,
// not from missing hardware.
const std::vector<RenderNode> kGpu = {node("/dev/dri/renderD128", true)};

}  // namespace

TEST(RenderingMode, DecisionForEachMachine) {
    struct Case {
        const char* name;
        Inputs inputs;
        Mode mode;
        const char* reason;  // a part of the reason
    };
    // Fields that a case leaves out keep their defaults, so {} is a machine with no node. The
    // fields named must follow the order in which Inputs declares them, as C++20 demands. The
    // override is matched without regard to case or outer spaces: " CPU " gives Cpu with the
    // reason "VORDA_RENDERING=cpu". An unknown one such as "fast" leaves the decision to the other
    // inputs, but the reason still mentions it.
    const std::vector<Case> cases = {
        {"an openable render node and nothing forced", {.render_nodes = kGpu}, Mode::Gpu, "renderD128 can be opened"},
        {"the second node openable",
         {.render_nodes = {node("/dev/dri/renderD128", false), node("/dev/dri/renderD129", true)}},
         Mode::Gpu, "renderD129"},
        {"no render node", {}, Mode::Cpu, "no GPU render node"},
        {"render nodes the user cannot open",
         {.render_nodes = {node("/dev/dri/renderD128", false), node("/dev/dri/renderD129", false)}},
         Mode::Cpu, "(/dev/dri/renderD128, /dev/dri/renderD129)"},
        {"LIBGL_ALWAYS_SOFTWARE=1", {.libgl_always_software = "1", .render_nodes = kGpu}, Mode::Cpu,
         "LIBGL_ALWAYS_SOFTWARE=1"},
        {"LIBGL_ALWAYS_SOFTWARE=true", {.libgl_always_software = "TRUE", .render_nodes = kGpu}, Mode::Cpu,
         "LIBGL_ALWAYS_SOFTWARE"},
        {"LIBGL_ALWAYS_SOFTWARE=0 is not forced", {.libgl_always_software = "0", .render_nodes = kGpu}, Mode::Gpu,
         "can be opened"},
        {"LIBGL_ALWAYS_SOFTWARE empty is not forced", {.libgl_always_software = "", .render_nodes = kGpu}, Mode::Gpu,
         "can be opened"},
        {"GALLIUM_DRIVER=llvmpipe", {.gallium_driver = "llvmpipe", .render_nodes = kGpu}, Mode::Cpu,
         "GALLIUM_DRIVER=llvmpipe"},
        {"GALLIUM_DRIVER=softpipe", {.gallium_driver = "softpipe", .render_nodes = kGpu}, Mode::Cpu, "softpipe"},
        {"GALLIUM_DRIVER naming a GPU driver", {.gallium_driver = "radeonsi", .render_nodes = kGpu}, Mode::Gpu,
         "can be opened"},
        {"MESA_LOADER_DRIVER_OVERRIDE=swrast", {.mesa_loader_driver_override = "swrast", .render_nodes = kGpu},
         Mode::Cpu, "MESA_LOADER_DRIVER_OVERRIDE=swrast"},
        {"MESA_LOADER_DRIVER_OVERRIDE=kms_swrast", {.mesa_loader_driver_override = "kms_swrast", .render_nodes = kGpu},
         Mode::Cpu, "kms_swrast"},
        {"MESA_LOADER_DRIVER_OVERRIDE=iris", {.mesa_loader_driver_override = "iris", .render_nodes = kGpu}, Mode::Gpu,
         "can be opened"},
        {"forced gpu wins over software GL and no node",
         {.override_mode = "gpu", .libgl_always_software = "1"}, Mode::Gpu, "forced by VORDA_RENDERING=gpu"},
        {"forced cpu wins over a usable GPU", {.override_mode = " CPU ", .render_nodes = kGpu}, Mode::Cpu,
         "forced by VORDA_RENDERING=cpu"},
        {"an unknown override is ignored and said so", {.override_mode = "fast", .render_nodes = kGpu}, Mode::Gpu,
         "VORDA_RENDERING=fast ignored"},
        {"an empty override is no override", {.override_mode = ""}, Mode::Cpu, "no GPU render node"},
    };
    for (const auto& c : cases) {
        const Choice choice = decide(c.inputs);
        // Comparing names rather than enum values makes a failure print a readable word, and the
        // std::string makes it a comparison of text.
        EXPECT_EQ(mode_name(choice.mode), std::string(mode_name(c.mode))) << c.name;
        EXPECT_NE(choice.reason.find(c.reason), std::string::npos) << c.name << ": " << choice.reason;
    }
}

TEST(RenderingMode, InputsReadTheEnvironmentAndTheRenderNodes) {
    const fs::path dri = fs::temp_directory_path() / ("vorda-dri-" + std::to_string(::getpid()));
    fs::create_directories(dri);
    // Ordinary files are enough here, since only names and permissions are tested. 129 is created
    // before 128, yet 128 is expected first below: the order of the list must not be the order of
    // creation.
    std::ofstream(dri / "renderD129").put('x');
    std::ofstream(dri / "renderD128").put('x');
    std::ofstream(dri / "card0").put('x');  // a primary node: not a render node
    ::chmod((dri / "renderD129").c_str(), 0);
    ::setenv("VORDA_RENDERING", "cpu", 1);
    ::setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    ::unsetenv("LIBGL_ALWAYS_SOFTWARE");
    ::unsetenv("MESA_LOADER_DRIVER_OVERRIDE");

    const Inputs inputs = read_inputs(dri.string());
    EXPECT_EQ(inputs.override_mode, "cpu");
    EXPECT_EQ(inputs.gallium_driver, "llvmpipe");
    // An unset variable has to arrive as no value, so that the decision can tell it from one the
    // user set.
    EXPECT_FALSE(inputs.libgl_always_software);
    EXPECT_FALSE(inputs.mesa_loader_driver_override);
    // ASSERT, because the lines below index both entries. Two and not three: card0 must have been
    // left out, while the node with mode 0 stays in the list, marked as not openable.
    ASSERT_EQ(inputs.render_nodes.size(), 2u);
    EXPECT_EQ(inputs.render_nodes[0].path, (dri / "renderD128").string());
    EXPECT_TRUE(inputs.render_nodes[0].openable);
    EXPECT_EQ(inputs.render_nodes[1].path, (dri / "renderD129").string());
    // Root opens anything: the permission check only tells for other users.
    if (::geteuid() != 0) {
        EXPECT_FALSE(inputs.render_nodes[1].openable);
    }

    // A machine without the folder is an ordinary case: the list is empty and nothing is thrown.
    EXPECT_TRUE(read_inputs((dri / "missing").string()).render_nodes.empty());
    ::unsetenv("VORDA_RENDERING");
    ::unsetenv("GALLIUM_DRIVER");
    // Removing a file needs write permission on its folder, not on the file, so the node with mode
    // 0 goes too.
    fs::remove_all(dri);
}

// The engine's environment follows the decision, and a value the user set stays.
TEST(RenderingEngineEnvironment, CpuTurnsTheDmabufRendererOffUnlessTheUserSaidOtherwise) {
    constexpr const char* kVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";
    // Copies the text into a string, because the pointer from getenv may not outlive the next
    // setenv or unsetenv of that variable.
    const auto value = [&]() -> std::optional<std::string> {
        const char* v = std::getenv(kVariable);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    // In before and after, nullopt means that the variable is not set at all.
    struct Case {
        const char* forced;
        std::optional<std::string> before;
        std::optional<std::string> after;
    };
    const Case cases[] = {
        {"cpu", std::nullopt, "1"},
        {"cpu", "0", "0"},
        {"gpu", std::nullopt, std::nullopt},
        {"gpu", "1", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.forced) + " with " + c.before.value_or("(unset)"));
        ::setenv("VORDA_RENDERING", c.forced, 1);
        // Each case starts from its own state, because the one before leaves the variable behind:
        // the second ends with "0", and the third expects it unset.
        if (c.before)
            ::setenv(kVariable, c.before->c_str(), 1);
        else
            ::unsetenv(kVariable);
        // Must come after VORDA_RENDERING is set: the forced mode makes the outcome the same on a
        // machine with a GPU and on one without.
        prepare_engine_environment();
        EXPECT_EQ(value(), c.after);
    }
    ::unsetenv("VORDA_RENDERING");
    ::unsetenv(kVariable);
}
