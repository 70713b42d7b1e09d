// The shell's toolkit and engine entry points refuse to run off the main thread in builds with
// thread checks: the process ends at the faulty call with one line that names it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "app/app_core.h"
#include "vorda/base/main_thread.h"

using namespace vorda;

TEST(ShellThreadChecks, EntryPointsCalledOffTheMainThreadAbort) {
    if (!base::kThreadChecks) GTEST_SKIP() << "thread checks are compiled out of this build (release, no sanitizer)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // As AppBuilder::build does once the toolkit is up; no display is needed, since each call
    // stops at its check before it reaches the toolkit or the engine.
    base::mark_main_thread();
    auto core = std::make_shared<shell::AppCore>(shell::Settings{}, shell::ProcessEnv{},
                                                 std::vector<std::unique_ptr<shell::Plugin>>{},
                                                 std::map<std::type_index, std::any>{}, shell::SetupHook{}, nullptr);
    core->self = core;

    struct Case {
        const char* name;  // as the failure line names the function
        std::function<void()> call;
    };
    const Case cases[] = {
        {"AppCore::web_context", [&] { core->web_context(); }},
        {"run_event_loop", [&] {
             auto app = core->handle();
             shell::run_event_loop(app);
         }},
    };
    for (const auto& c : cases) {
        EXPECT_DEATH(std::thread(c.call).join(),
                     std::string("vorda: [^\n]*") + c.name + "[^\n]* called off the main thread\n")
            << c.name;
    }
}
