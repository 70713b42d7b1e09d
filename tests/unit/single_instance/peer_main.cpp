// A second start for the tests: runs the single-instance start with this process's own
// arguments and working directory and prints the outcome. The application identifier comes
// from VORDA_TEST_APP_ID, the forwarding timeout (milliseconds) from
// VORDA_TEST_FORWARD_TIMEOUT_MS, so that the argument list stays the one forwarded. On standard
// error it prints "returned-at NS", the CLOCK_MONOTONIC time at which the start returned, so
// that a test can order it against events of its own.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vorda/single_instance/single_instance.h"

int main(int argc, char** argv) {
    using namespace vorda::single_instance;
    const char* app_id = std::getenv("VORDA_TEST_APP_ID");
    if (!app_id) {
        std::fprintf(stderr, "VORDA_TEST_APP_ID is not set\n");
        return 2;
    }
    SingleInstance::Options options;
    if (const char* timeout = std::getenv("VORDA_TEST_FORWARD_TIMEOUT_MS"))
        options.forward_timeout = std::chrono::milliseconds(std::atoi(timeout));

    SingleInstance instance(options);
    const auto outcome = instance.start(app_id, std::vector<std::string>(argv, argv + argc),
                                        current_dir(), [](auto, auto) {});
    timespec returned{};
    clock_gettime(CLOCK_MONOTONIC, &returned);
    std::fprintf(stderr, "returned-at %lld\n",
                 static_cast<long long>(returned.tv_sec) * 1'000'000'000LL + returned.tv_nsec);
    if (!outcome) {
        std::printf("error: %s\n", outcome.error().c_str());
        return 1;
    }
    switch (*outcome) {
        case StartOutcome::Owner:
            std::printf("owner\n");
            break;
        case StartOutcome::HandedOver:
            std::printf("handed-over\n");
            break;
        case StartOutcome::Inactive:
            std::printf("inactive\n");
            break;
    }
    return 0;
}
