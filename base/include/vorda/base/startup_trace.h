#pragma once

#include <string>

namespace vorda::base {

// With VORDA_DEBUG_STARTUP=1 in the environment, each call prints one line on standard error:
//
//   vorda: startup: <moment> <ms> ms
//
// where <ms> is the time since the process was started (its exec; the kernel keeps that start in
// clock ticks, so the whole column may be off by up to a tick, 10 ms, while the differences
// between the lines are exact). A program that starts this one can give the start exactly:
// VORDA_DEBUG_STARTUP_ORIGIN, the boot clock (CLOCK_BOOTTIME) in milliseconds just before it
// started it. Without VORDA_DEBUG_STARTUP, a call costs one load of a flag. Any thread.
void startup_moment(const char* moment);

// The value of VORDA_DEBUG_STARTUP_ORIGIN for a program started right after this call.
std::string startup_origin_now();

}  // namespace vorda::base
