#include "vorda/test/wait.h"

#include <glib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include <thread>

namespace vorda::test {

bool unix_socket_accepts(const std::string& path) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    // An abstract name is exactly its bytes; a file's path ends at its terminating zero.
    const bool abstract = path[0] == '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 0 : 1));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    close(fd);
    return ok;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (condition()) return true;
        const auto now = std::chrono::steady_clock::now();
        // The last check may have begun before the deadline, so the condition is asked once more.
        if (now >= deadline) return condition();
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(interval, deadline - now));
    }
}

bool wait_until_dispatching(const std::function<bool()>& condition,
                            std::chrono::milliseconds timeout, std::chrono::milliseconds interval) {
    GMainContext* context = g_main_context_ref_thread_default();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool held = false;
    while (true) {
        // Runs whatever is ready first, so that condition sees its effects.
        while (g_main_context_iteration(context, FALSE)) {
        }
        if ((held = condition())) break;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(interval, deadline - now));
    }
    g_main_context_unref(context);
    return held;
}

}  // namespace vorda::test
