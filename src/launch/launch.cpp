// The program entry's side of start-up. It holds no web engine: a second start that finds the
// application running hands its arguments over and ends here, without paying for loading the
// engine's libraries. Everything else is in the application module, loaded afterwards.
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "vorda/app/build_values.h"
#include "vorda/app/early_start.h"
#include "vorda/app/run.h"
#include "vorda/base/text.h"
#include "vorda/single_instance/single_instance.h"

namespace vorda::app {

namespace {

using SecondStart = std::function<void(std::vector<std::string>, std::string)>;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

// The hand-over may only come first when the toolkit would start: a start without a usable
// display must still end with the toolkit's own failure. Only the X11 case is decided here; any
// other setup takes the ordinary path.
bool display_usable() {
    const char* backend = std::getenv("GDK_BACKEND");
    if (backend && *backend && std::string(backend) != "x11") return false;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland && !(backend && std::string(backend) == "x11")) return false;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    Display* connection = XOpenDisplay(nullptr);
    if (!connection) return false;
    XCloseDisplay(connection);
    return true;
}

std::vector<std::string> own_arguments() {
    std::vector<std::string> args;
    FILE* file = std::fopen("/proc/self/cmdline", "rb");
    if (!file) return args;
    std::string all;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) all.append(buffer, n);
    std::fclose(file);
    size_t start = 0;
    while (start < all.size()) {
        const size_t end = all.find('\0', start);
        args.push_back(base::lossy_utf8(all.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return args;
}

struct Forwarder {
    std::mutex mutex;
    SecondStart target;
};

Forwarder& forwarder() {
    static Forwarder f;
    return f;
}

std::string module_path() {
    // Next to the executable first (an installed or moved build), then where the build made it.
    char exe[4096];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length > 0) {
        std::string path(exe, static_cast<size_t>(length));
        path = path.substr(0, path.rfind('/') + 1) + "libvorda-app.so";
        if (access(path.c_str(), R_OK) == 0) return path;
    }
    return VORDA_APP_MODULE;
}

}  // namespace

void run() {
    EarlyStart early;
    early.set_second_start = [](SecondStart callback) {
        std::lock_guard lock(forwarder().mutex);
        forwarder().target = std::move(callback);
    };

    static single_instance::SingleInstance instance;
    if (display_usable()) {
        auto outcome = instance.start(build_values().app_id, own_arguments(), single_instance::current_dir(),
                                      [](std::vector<std::string> argv, std::string cwd) {
                                          SecondStart target;
                                          {
                                              std::lock_guard lock(forwarder().mutex);
                                              target = forwarder().target;
                                          }
                                          if (target) target(std::move(argv), std::move(cwd));
                                      });
        if (!outcome) fail("error while running VORDA: " + outcome.error());
        switch (outcome.value()) {
            case single_instance::StartOutcome::HandedOver:
                std::fflush(stdout);
                std::exit(0);
            case single_instance::StartOutcome::Owner:
                early.state = EarlyStart::State::Owner;
                break;
            case single_instance::StartOutcome::Inactive:
                early.state = EarlyStart::State::Inactive;
                break;
        }
    }

    void* module = dlopen(module_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) fail(std::string("error while running VORDA: ") + dlerror());
    auto* entry = reinterpret_cast<void (*)(const EarlyStart*)>(dlsym(module, "vorda_module_main"));
    if (!entry) fail(std::string("error while running VORDA: ") + dlerror());
    entry(&early);
    std::abort();
}

}  // namespace vorda::app
