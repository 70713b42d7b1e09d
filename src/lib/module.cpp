// The entry points of the application module, looked up by the program entry after loading it.
#include "vorda/app/early_start.h"
#include "vorda_build_identity.h"

// The identity this module was built with; the program entry compares it with its own before it
// runs anything else here. A literal, so that the executable's own symbols cannot stand in for it.
extern "C" __attribute__((visibility("default"))) const char* vorda_module_build_identity() {
    return VORDA_BUILD_IDENTITY;
}

extern "C" __attribute__((visibility("default"))) int vorda_module_main(const vorda::app::EarlyStart* early) {
    return vorda::app::run_with(*early);
}
