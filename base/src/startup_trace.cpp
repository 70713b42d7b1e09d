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

struct Trace {
    bool on = false;
    double start_ms = 0;
};

const Trace& trace() {
    static const Trace value = [] {
        Trace t;
        const char* flag = std::getenv("VORDA_DEBUG_STARTUP");
        t.on = flag && std::strcmp(flag, "1") == 0;
        if (t.on) t.start_ms = process_start_ms();
        return t;
    }();
    return value;
}

}  // namespace

void startup_moment(const char* moment) {
    const Trace& t = trace();
    if (!t.on) return;
    std::fprintf(stderr, "vorda: startup: %s %.1f ms\n", moment, boot_clock_ms() - t.start_ms);
}

}  // namespace vorda::base
