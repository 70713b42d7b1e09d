// Whether a start would find a display, decided before the engine is loaded: the toolkit's order
// of backends, and where its Wayland connection would go.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "display_check.h"

using namespace vorda::app;

TEST(DisplayCheck, BackendOrderFollowsTheToolkit) {
    using K = DisplayKind;
    const struct {
        const char* value;
        std::vector<DisplayKind> order;
    } cases[] = {
        {nullptr, {K::Wayland, K::X11}},
        {"", {}},
        {",", {}},
        {"*", {K::Wayland, K::X11}},
        {"x11", {K::X11}},
        {"wayland", {K::Wayland}},
        {"x11,wayland", {K::X11, K::Wayland}},
        {"wayland,,x11", {K::Wayland, K::X11}},
        {"x11,*", {K::X11, K::Wayland, K::X11}},
        {"broadway", {K::Other}},
        {"x11,broadway,wayland", {K::X11, K::Other}},
        {"X11", {K::Other}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(backend_order(c.value), c.order);
    }
}

TEST(DisplayCheck, WaylandSocketPath) {
    const struct {
        const char* display;
        const char* runtime;
        std::optional<std::string> path;
    } cases[] = {
        {"wayland-1", "/run/user/1000", "/run/user/1000/wayland-1"},
        {"wayland-1", "/run/user/1000/", "/run/user/1000/wayland-1"},
        {nullptr, "/run/user/1000", "/run/user/1000/wayland-0"},
        {"", "/run/user/1000", "/run/user/1000/wayland-0"},
        {"/tmp/w/socket", "/run/user/1000", "/tmp/w/socket"},
        {"/tmp/w/socket", "relative", "/tmp/w/socket"},
        // Without a runtime folder the toolkit does not try Wayland, even with an absolute name.
        {"/tmp/w/socket", nullptr, std::nullopt},
        {"wayland-1", nullptr, std::nullopt},
        {"wayland-1", "relative", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.display ? c.display : "(unset)") + " in " + (c.runtime ? c.runtime : "(unset)"));
        EXPECT_EQ(wayland_socket_path(c.display, c.runtime), c.path);
    }
}

// A socket file with nobody listening (a compositor that died) is not a display; a listening one is.
TEST(DisplayCheck, SocketAcceptsOnlyWhenSomeoneListens) {
    char folder[] = "/tmp/vorda-display-check-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/wayland-test";
    EXPECT_FALSE(socket_accepts(path));  // no file
    const int server = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_FALSE(socket_accepts(path));  // bound, not listening
    ASSERT_EQ(listen(server, 4), 0);
    EXPECT_TRUE(socket_accepts(path));
    close(server);
    EXPECT_FALSE(socket_accepts(path));  // the file stays, the listener is gone
    EXPECT_FALSE(socket_accepts(std::string(200, 'x')));  // longer than a socket address holds
    std::filesystem::remove_all(folder);
}
