// The rendering mode the app picks for the machine: said on standard error only when asked,
// forced by its environment variable, the engine's environment set to match, and the page drawn
// in either mode.
#include <fstream>
#include <iterator>

#include "desktop_session.h"

using namespace vorda;
using namespace vorda::e2e;

namespace {

// Reports once a frame after the load event has been drawn.
const std::string kPage = std::string("<!doctype html><html><head>") + kReportScript +
                          "<script>addEventListener('load', () => requestAnimationFrame(() => "
                          "requestAnimationFrame(() => report({painted: true}))));</script>"
                          "</head><body><h1>Drawn</h1></body></html>";

// The value of `name` in the environment the process `pid` was started with; nullopt when unset.
std::optional<std::string> started_with(pid_t pid, const std::string& name) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string key = name + "=";
    for (size_t at = 0; at < all.size();) {
        const size_t end = std::min(all.find('\0', at), all.size());
        if (all.compare(at, key.size(), key) == 0) return all.substr(at + key.size(), end - at - key.size());
        at = end + 1;
    }
    return std::nullopt;
}

}  // namespace

TEST(Rendering, ModeIsSaidOnlyWhenAskedAndTheOverrideForcesIt) {
    struct Case {
        const char* name;
        std::map<std::string, std::optional<std::string>> env;
        std::optional<std::string> said;  // the diagnosis line; nullopt: none at all
        // WEBKIT_DISABLE_DMABUF_RENDERER as the engine's processes see it; nullopt: unset.
        std::optional<std::string> dmabuf_off;
    };
    // The session forces software GL, as a desktop without a GPU has it.
    const std::vector<Case> cases = {
        {"normal run", {{"VORDA_DEBUG_RENDERING", std::nullopt}, {"VORDA_RENDERING", std::nullopt}}, std::nullopt,
         "1"},
        {"asked",
         {{"VORDA_DEBUG_RENDERING", "1"}, {"VORDA_RENDERING", std::nullopt}},
         "vorda: rendering on the cpu: software GL forced by LIBGL_ALWAYS_SOFTWARE=1\n", "1"},
        {"gpu forced",
         {{"VORDA_DEBUG_RENDERING", "1"}, {"VORDA_RENDERING", "gpu"}},
         "vorda: rendering on the gpu: forced by VORDA_RENDERING=gpu\n", std::nullopt},
        {"cpu forced with no software GL",
         {{"VORDA_DEBUG_RENDERING", "1"}, {"VORDA_RENDERING", "CPU"}, {"LIBGL_ALWAYS_SOFTWARE", std::nullopt}},
         "vorda: rendering on the cpu: forced by VORDA_RENDERING=cpu\n", "1"},
        {"the user's own setting kept",
         {{"VORDA_RENDERING", std::nullopt}, {"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}}, std::nullopt, "0"},
    };
    DesktopSession session;
    session.page("/app", kPage);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = session.site().reports().size();
        auto app = session.start_app({}, c.env);
        // The page is drawn in every mode; the decision was made before its web view existed.
        std::optional<nlohmann::json> painted;
        test::wait_until(
            [&] {
                const auto reports = session.site().reports();
                for (size_t i = before; i < reports.size(); ++i)
                    if (reports[i].contains("painted")) painted = reports[i];
                return painted.has_value();
            },
            30s);
        ASSERT_TRUE(painted) << app->stderr_text();
        const std::string err = app->stderr_text();
        if (c.said) {
            EXPECT_NE(err.find(*c.said), std::string::npos) << err;
        } else {
            EXPECT_EQ(err.find("rendering on the"), std::string::npos) << err;
        }
        const auto web = web_processes_of(app->pid());
        ASSERT_FALSE(web.empty());
        EXPECT_EQ(started_with(web.front(), "WEBKIT_DISABLE_DMABUF_RENDERER"), c.dmabuf_off);
        const auto window = session.main_window(*app);
        ASSERT_TRUE(window);
        EXPECT_TRUE(session.close_app(*app, *window));
    }
}
