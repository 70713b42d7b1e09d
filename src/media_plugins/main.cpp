// Makes the media framework's list of its plugins in the engine's cache folder (the folder this
// process is given as XDG_CACHE_HOME), so that the sandboxed web process finds it ready instead
// of making it itself the first time a page needs media, or gets an answer that is not a page,
// which holds the page for as long as the framework loads every plugin to list it.
//
// The framework comes with the engine: it is loaded by name, so that this program neither
// builds against it nor starts without it. Exit status: 0 when the list is there, 1 when the
// framework is missing or would not start; nothing is printed.
#include <dlfcn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

int main() {
    // The list serves the app's next pages: once the app has ended, this one's work has no use.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) return 1;
    // Whatever else the machine runs comes first.
    setpriority(PRIO_PROCESS, 0, 10);

    void* framework = dlopen("libgstreamer-1.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!framework) return 1;
    // int gst_init_check(int* argc, char*** argv, GError** error): writes the list where it is
    // missing or out of date.
    using InitCheck = int (*)(int*, char***, void**);
    auto* init_check = reinterpret_cast<InitCheck>(dlsym(framework, "gst_init_check"));
    if (!init_check) return 1;
    void* error = nullptr;
    return init_check(nullptr, nullptr, &error) ? 0 : 1;
}
