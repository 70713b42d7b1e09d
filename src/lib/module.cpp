// The entry point of the application module, looked up by the program entry after loading it.
#include "vorda/app/early_start.h"

extern "C" __attribute__((visibility("default"))) void vorda_module_main(const vorda::app::EarlyStart* early) {
    vorda::app::run_with(*early);
}
