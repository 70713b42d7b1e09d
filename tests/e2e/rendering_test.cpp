// The rendering mode the app picks for the machine: said on standard error only when asked,
// forced by its environment variable, and the page drawn in either mode.
#include "desktop_session.h"

using namespace vorda;
using namespace vorda::e2e;

namespace {

// Reports once a frame after the load event has been drawn.
const std::string kPage = std::string("<!doctype html><html><head>") + kReportScript +
                          "<script>addEventListener('load', () => requestAnimationFrame(() => "
                          "requestAnimationFrame(() => report({painted: true}))));</script>"
                          "</head><body><h1>Drawn</h1></body></html>";

}  // namespace

TEST(Rendering, ModeIsSaidOnlyWhenAskedAndTheOverrideForcesIt) {
    struct Case {
        const char* name;
        std::map<std::string, std::optional<std::string>> env;
        std::optional<std::string> said;  // the diagnosis line; nullopt: none at all
    };
    // The session forces software GL, as a desktop without a GPU has it.
    const std::vector<Case> cases = {
        {"normal run", {{"VORDA_DEBUG_RENDERING", std::nullopt}, {"VORDA_RENDERING", std::nullopt}}, std::nullopt},
        {"asked",
         {{"VORDA_DEBUG_RENDERING", "1"}, {"VORDA_RENDERING", std::nullopt}},
         "vorda: rendering on the cpu: software GL forced by LIBGL_ALWAYS_SOFTWARE=1\n"},
        {"gpu forced",
         {{"VORDA_DEBUG_RENDERING", "1"}, {"VORDA_RENDERING", "gpu"}},
         "vorda: rendering on the gpu: forced by VORDA_RENDERING=gpu\n"},
        {"cpu forced with no software GL",
         {{"VORDA_DEBUG_RENDERING", "1"}, {"VORDA_RENDERING", "CPU"}, {"LIBGL_ALWAYS_SOFTWARE", std::nullopt}},
         "vorda: rendering on the cpu: forced by VORDA_RENDERING=cpu\n"},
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
        const auto window = session.main_window(*app);
        ASSERT_TRUE(window);
        EXPECT_TRUE(session.close_app(*app, *window));
    }
}
