// A module linked as the application's modules are, which needs a function that no library has:
// the program entry must refuse it at load, before anything of it runs.
extern "C" void vorda_test_function_that_no_library_has();

extern "C" __attribute__((visibility("default"))) const char* vorda_module_build_identity() {
    vorda_test_function_that_no_library_has();
    return "";
}
