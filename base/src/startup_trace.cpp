#include "vorda/base/startup_trace.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace vorda::base {

namespace {

// The process's start in milliseconds of the boot clock, from /proc/self/stat (field 22, in clock
// ticks since boot); -1 when it cannot be read.
double process_start_ms() {
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return -1;
    // Fields after the command: 3 (state) onwards; the start time is field 22.
    const char* at = line.c_str() + close + 2;
    for (int field = 3; field < 22 && at; ++field) {
        at = std::strchr(at, ' ');
        if (at) ++at;
    }
    if (!at) return -1;
    const double ticks = std::strtod(at, nullptr);
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double boot_clock_ms() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// VORDA_DEBUG_STARTUP_ORIGIN: the moment the program was started, in milliseconds of the boot
// clock, as the program that started it read that clock just before (exact, where the kernel's
// own start time is in ticks of 10 ms); -1 when unset or not a time of the last minute.
double given_origin_ms() {
    const char* text = std::getenv("VORDA_DEBUG_STARTUP_ORIGIN");
    if (!text || !*text) return -1;
    char* end = nullptr;
    const double origin = std::strtod(text, &end);
    const double now = boot_clock_ms();
    if (*end != '\0' || !(origin <= now && origin > now - 60000)) return -1;
    return origin;
}

struct Trace {
    bool on = false;
    double start_ms = 0;
};

const Trace& trace() {
    static const Trace value = [] {
        Trace t;
        const char* flag = std::getenv("VORDA_DEBUG_STARTUP");
        t.on = flag && std::strcmp(flag, "1") == 0;
        if (t.on) {
            t.start_ms = given_origin_ms();
            if (t.start_ms < 0) t.start_ms = process_start_ms();
        }
        return t;
    }();
    return value;
}

}  // namespace

std::string startup_origin_now() {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", boot_clock_ms());
    return text;
}

void startup_moment(const char* moment) {
    const Trace& t = trace();
    if (!t.on) return;
    std::fprintf(stderr, "vorda: startup: %s %.1f ms\n", moment, boot_clock_ms() - t.start_ms);
}

}  // namespace vorda::base
