// Xvfb with openbox, and the window helpers on a real (Xt) window.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vorda/test/temp_dir.h"
#include "vorda/test/virtual_display.h"
#include "vorda/test/wait.h"
#include "vorda/test/x11.h"

namespace vorda::test {
namespace {

// The abstract socket name an X server of display `number` listens on, which servers of other
// roots (a /tmp of their own, the same network) share with this one.
std::string abstract_server_name(int number) {
    return std::string(1, '\0') + "/tmp/.X11-unix/X" + std::to_string(number);
}

// A socket bound to the abstract `name`, not listening; -1 with errno set when it cannot be bound.
int bind_abstract(const std::string& name) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// A claimed display number whose abstract name this process has bound (not listening), for a
// case that plays another root's server. The name is bound while the number is still claimed, so
// that no case running beside this one starts a server on it in between. A server of another
// root may still have bound a claimed number's name first (claims do not reach into other
// roots): that number stays claimed in `elsewhere` and the next one is tried.
struct BoundNumber {
    std::unique_ptr<DisplayNumber> claim;
    std::vector<std::unique_ptr<DisplayNumber>> elsewhere;
    std::string name;
    int fd = -1;
};

void claim_and_bind(BoundNumber& bound) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        bound.claim = std::make_unique<DisplayNumber>();
        bound.name = abstract_server_name(bound.claim->number());
        bound.fd = bind_abstract(bound.name);
        if (bound.fd >= 0) return;
        ASSERT_EQ(errno, EADDRINUSE) << std::strerror(errno);
        bound.elsewhere.push_back(std::move(bound.claim));
    }
    FAIL() << "every claimed number was bound by another root's server";
}

using namespace std::chrono_literals;

TEST(VirtualDisplay, RunsAWindowManagerAndShowsWindows) {
    VirtualDisplay display;
    ASSERT_TRUE(display.display().starts_with(":"));
    EXPECT_TRUE(display.window_manager_running());
    auto check = root_window_property(display.display(), "_NET_SUPPORTING_WM_CHECK");
    ASSERT_TRUE(check);
    EXPECT_FALSE(root_window_property(display.display(), "_VORDA_NO_SUCH_PROPERTY"));
    // The window manager's client list is there, empty, before any window is shown.
    EXPECT_TRUE(root_has_property(display.display(), "_NET_CLIENT_LIST"));
    EXPECT_FALSE(root_window_property(display.display(), "_NET_CLIENT_LIST"));
    EXPECT_FALSE(root_has_property(display.display(), "_VORDA_NO_SUCH_PROPERTY"));

    Child probe(ChildOptions{
        .argv = {"xmessage", "-title", "vorda probe window", "-geometry", "300x200+10+20", "hello"},
        .env = {{"DISPLAY", display.display()}},
    });
    // A bound, not a wait: on a machine's very first display start the client can take seconds.
    auto window = find_window(display.display(), {.name = "^vorda probe window$"}, 30s);
    // Whether the client made its window and the window manager did not show it, or it made none.
    ASSERT_TRUE(window) << "probe window made but not shown: "
                        << !search_windows(display.display(), {.name = "^vorda probe window$", .only_visible = false})
                                .empty()
                        << "; window manager running: " << display.window_manager_running()
                        << "; probe running: " << probe.running() << "; probe's errors: " << probe.stderr_text();
    // Criteria combine: xmessage sets no _NET_WM_PID, so adding its pid must match nothing.
    EXPECT_TRUE(search_windows(display.display(), {.pid = probe.pid()}).empty());
    EXPECT_TRUE(
        search_windows(display.display(), {.name = "^vorda probe window$", .pid = probe.pid()})
            .empty());
    EXPECT_EQ(search_windows(display.display(),
                             {.name = "^vorda probe window$", .window_class = "^Xmessage$"}),
              std::vector<WindowId>{*window});
    // Patterns match anywhere and regardless of case; a class alone is matched on WM_CLASS's class.
    EXPECT_EQ(search_windows(display.display(), {.name = "PROBE WIN"}), std::vector<WindowId>{*window});
    EXPECT_EQ(search_windows(display.display(), {.window_class = "^xmessage$"}), std::vector<WindowId>{*window});
    EXPECT_TRUE(search_windows(display.display(), {.name = "^probe"}).empty());
    EXPECT_TRUE(search_windows(display.display(), {}).empty());

    EXPECT_EQ(text_property(display.display(), *window, "WM_NAME"), "vorda probe window");
    EXPECT_FALSE(text_property(display.display(), *window, "WM_WINDOW_ROLE"));
    auto geometry = window_geometry(display.display(), *window);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 300);
    EXPECT_EQ(geometry->height, 200);
    // The window manager manages it: it focuses the new window and keeps its state list.
    EXPECT_TRUE(wait_until([&] { return active_window(display.display()) == window; }, 5s));
    EXPECT_FALSE(net_wm_state(display.display(), *window).contains("_NET_WM_STATE_HIDDEN"));

    RunResult moved =
        xdotool(display.display(), {"windowsize", window_id_hex(*window), "400", "250"});
    EXPECT_TRUE(moved.ok()) << moved.err;
    EXPECT_TRUE(wait_until(
        [&] {
            auto g = window_geometry(display.display(), *window);
            return g && g->width == 400 && g->height == 250;
        },
        5s));

    // Closed through the window manager, the client ends on its own. Closed as a user does when
    // a close went nowhere (pressing again): on a loaded machine the key can reach the window
    // manager before it has made the window active, and the single close this case sent then
    // left the probe running (seen in a fresh root beside another root's run).
    EXPECT_TRUE(close_until_gone(display.display(), *window));
    auto closed = probe.wait_for_exit(10s);
    ASSERT_TRUE(closed);
    EXPECT_FALSE(closed->kind == ExitStatus::Kind::Signaled) << closed->describe();
    // A window that is gone answers nothing, and asking does not end the asking process.
    EXPECT_TRUE(wait_until([&] { return !window_geometry(display.display(), *window); }, 5s));
    EXPECT_TRUE(net_wm_state(display.display(), *window).empty());
    EXPECT_FALSE(text_property(display.display(), *window, "WM_NAME"));
    EXPECT_FALSE(normal_hints(display.display(), *window));
    EXPECT_TRUE(search_windows(display.display(), {.name = "^vorda probe window$"}).empty());

    TempDir shots;
    ASSERT_TRUE(screenshot(display.display(), shots / "screen.png"));
    std::string png = read_file(shots / "screen.png");
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // IHDR width and height, big-endian, at bytes 16..23.
    auto be32 = [&](size_t at) {
        return (static_cast<unsigned char>(png[at]) << 24) |
               (static_cast<unsigned char>(png[at + 1]) << 16) |
               (static_cast<unsigned char>(png[at + 2]) << 8) |
               static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(be32(16), 1600u);
    EXPECT_EQ(be32(20), 1200u);
}

// A server of another root (a /tmp of its own, the same network) shows here by its abstract
// socket alone: its number is not handed out, where a server started on it could not listen.
// Here that server is a socket listening on the abstract name only; no file of /tmp is touched,
// which servers of the cases running beside this one use.
TEST(DisplayNumber, SkipsANumberWhoseServerShowsOnlyByItsAbstractSocket) {
    BoundNumber bound;
    ASSERT_NO_FATAL_FAILURE(claim_and_bind(bound));
    const int number = bound.claim->number();
    ASSERT_EQ(listen(bound.fd, 4), 0);
    ASSERT_TRUE(unix_socket_accepts(bound.name));
    // The claim goes before the next number is asked for.
    bound.claim.reset();

    DisplayNumber next;
    EXPECT_NE(next.number(), number);
    close(bound.fd);
}

// A server of another root that takes the number after it was claimed, before the display's own
// server starts: that server cannot listen and the display starts on another number. Here the
// other server is an abstract socket name bound but not listening, on a number claimed here and
// handed to the display: the claim saw no server there, and Xvfb cannot take the name.
TEST(VirtualDisplay, StartsOnAnotherNumberWhenAnotherRootsServerTookTheClaimedOne) {
    BoundNumber bound;
    ASSERT_NO_FATAL_FAILURE(claim_and_bind(bound));
    const int number = bound.claim->number();
    ASSERT_FALSE(unix_socket_accepts(bound.name));

    VirtualDisplay display({}, std::move(bound.claim));
    EXPECT_NE(display.display(), ":" + std::to_string(number));
    EXPECT_TRUE(display.window_manager_running());
    close(bound.fd);
}

// Clicks on one spot again and again (a test nudging a stuck page) move the pointer where it
// already is: that must not wait for a motion that never comes.
TEST(VirtualDisplay, MovesThePointerAlsoToWhereItAlreadyIs) {
    VirtualDisplay display;
    for (const auto& [x, y] : {std::pair{200, 150}, std::pair{200, 150}, std::pair{640, 480}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(move_pointer(display.display(), x, y));
        // Not a speed goal but a hang: xdotool gives up waiting for a motion after 15 s.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        EXPECT_EQ(pointer_position(display.display()), std::pair(x, y));
    }
}

}  // namespace
}  // namespace vorda::test
