// Reads the desktop's accessibility tree as an assistive program does (through the
// accessibility bus the session bus names) and prints the name of the application that process
// PID shows in it, waiting up to TIMEOUT_MS for it to appear. Exits 1 when it does not.
//
//   vorda-a11y-app-name PID TIMEOUT_MS
#include <atspi/atspi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PID TIMEOUT_MS\n", argv[0]);
        return 2;
    }
    const unsigned pid = static_cast<unsigned>(std::atoi(argv[1]));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[2]));
    if (atspi_init() < 0) {
        std::fprintf(stderr, "cannot reach the accessibility bus\n");
        return 1;
    }
    do {
        AtspiAccessible* desktop = atspi_get_desktop(0);
        const int count = desktop ? atspi_accessible_get_child_count(desktop, nullptr) : 0;
        for (int i = 0; i < count; ++i) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (!app) continue;
            GError* error = nullptr;
            const unsigned app_pid = atspi_accessible_get_process_id(app, &error);
            if (!error && app_pid == pid) {
                gchar* name = atspi_accessible_get_name(app, nullptr);
                std::printf("%s\n", name ? name : "");
                g_free(name);
                g_object_unref(app);
                g_object_unref(desktop);
                return 0;
            }
            g_clear_error(&error);
            g_object_unref(app);
        }
        if (desktop) g_object_unref(desktop);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    std::fprintf(stderr, "process %u shows no application in the accessibility tree\n", pid);
    return 1;
}
