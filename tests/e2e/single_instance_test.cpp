// One instance per session with the real app: later starts hand their arguments to the running
// one over the session bus and exit, the running one takes a link and comes forward; builds
// under other identifiers and starts without a bus run on their own.
#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

#include "desktop_session.h"

using namespace vorda;
using namespace vorda::e2e;
namespace fs = std::filesystem;

namespace {

constexpr const char* kName = "example.vorda.EndToEnd.SingleInstance";
constexpr const char* kPath = "/example/vorda/EndToEnd/SingleInstance";
constexpr const char* kOtherName = "example.vorda.EndToEnd-Other.SingleInstance";
constexpr const char* kOtherPath = "/example/vorda/EndToEnd_Other/SingleInstance";

const std::string kListenerPage = std::string("<!doctype html><html><head>") + kReportScript +
                                  "<script src=\"/deep_link/listener.js\"></script></head>"
                                  "<body>links</body></html>";

size_t count_calls(const test::RecordingLaunchers& launchers, const std::string& program) {
    const auto calls = launchers.calls();
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [&](const auto& c) { return c.program == program; }));
}

size_t count_requests(const test::TestSite& site, const std::string& path) {
    const auto requests = site.requests();
    return static_cast<size_t>(
        std::count_if(requests.begin(), requests.end(), [&](const auto& r) { return r.path == path; }));
}

// The largest counter `key` among the page's reports; 0 when none.
int last_counter(const test::TestSite& site, const std::string& key) {
    int last = 0;
    for (const auto& r : site.reports())
        if (r.is_object() && r.contains(key) && r[key].is_number_integer()) last = std::max(last, r[key].get<int>());
    return last;
}

bool hidden(DesktopSession& session, test::WindowId window) {
    return test::net_wm_state(session.display(), window).count("_NET_WM_STATE_HIDDEN") > 0;
}

// Restored and the window manager's active window.
bool in_front(DesktopSession& session, test::WindowId window) {
    return !hidden(session, window) && test::active_window(session.display()) == window;
}

test::RunResult gdbus(std::vector<std::string> args) {
    test::ChildOptions options;
    options.argv = {"gdbus"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    return test::run(std::move(options), 30s);
}

// The pid of the process that owns `name` on the session's bus; nullopt when nobody does.
std::optional<pid_t> name_owner_pid(DesktopSession& session, const std::string& name) {
    const auto result = gdbus({"call", "--address", session.bus().address(), "--dest", "org.freedesktop.DBus",
                                        "--object-path", "/org/freedesktop/DBus", "--method",
                                        "org.freedesktop.DBus.GetConnectionUnixProcessID", name});
    if (!result.ok()) return std::nullopt;
    std::smatch match;
    if (!std::regex_search(result.out, match, std::regex(R"(\(uint32 (\d+),\))"))) return std::nullopt;
    return static_cast<pid_t>(std::stol(match[1]));
}

// Starts the app and waits for its window and for the page's listeners.
struct Running {
    std::unique_ptr<test::Child> app;
    test::WindowId window = 0;
};

Running start_first(DesktopSession& session, const std::string& program = VORDA_E2E_APP) {
    Running running;
    running.app = session.start_app({}, {}, program);
    const auto window = session.main_window(*running.app);
    EXPECT_TRUE(window) << running.app->stderr_text();
    if (window) running.window = *window;
    return running;
}

// A later start: it must end with status 0 within its bounded wait for the owner's reply.
void hand_over(DesktopSession& session, std::vector<std::string> args, const std::string& program = VORDA_E2E_APP) {
    auto second = session.start_app(std::move(args), {}, program);
    const auto status = second->wait_for_exit(40s);
    ASSERT_TRUE(status) << "the second start did not end; " << second->stderr_text();
    EXPECT_TRUE(status->exited_with(0)) << status->describe() << "\n" << second->stderr_text();
}

}  // namespace

TEST(SingleInstance, LaterStartsHandOverTakeOneLinkAndBringTheWindowForward) {
    DesktopSession session;
    session.page("/app", kListenerPage);
    auto first = start_first(session);
    ASSERT_NE(first.window, 0u);
    ASSERT_TRUE(session.wait_report("listening", true)) << first.app->stderr_text();
    ASSERT_TRUE(session.launchers().wait_for_call([](const auto& c) { return c.program == "xdg-mime"; }, 30s));

    struct Case {
        const char* name;
        std::vector<std::string> args;  // after the program path
        std::optional<std::string> link;  // what the page hears; nullopt: nothing
    };
    const std::vector<Case> cases = {
        {"no arguments", {}, std::nullopt},
        {"one link", {"vorda://auth?code=abcdefghijklmnopqrstuvwxyz"}, "vorda://auth?code=abcdefghijklmnopqrstuvwxyz"},
        {"a flag before the link", {"--flag", "vorda://auth?code=x"}, std::nullopt},
        {"scheme in capitals", {"VORDA://auth?code=x"}, "vorda://auth?code=x"},
        {"two links", {"vorda://auth?code=a", "vorda://auth?code=b"}, std::nullopt},
        {"a foreign scheme", {"other:x"}, std::nullopt},
        {"no URL", {"not a link"}, std::nullopt},
        {"a link after the refusals", {"vorda://auth?code=last"}, "vorda://auth?code=last"},
    };
    int heard = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::xdotool(session.display(), {"windowminimize", "--sync", test::window_id_hex(first.window)});
        // Minimised and no longer active, so that coming forward is the hand-over's doing.
        ASSERT_TRUE(test::wait_until(
            [&] { return hidden(session, first.window) && test::active_window(session.display()) != first.window; },
            10s))
            << "the window manager did not minimise the window";

        hand_over(session, c.args);

        // The owner answers after the intake and after posting the window requests.
        EXPECT_TRUE(test::wait_until([&] { return in_front(session, first.window); }, 10s))
            << "hidden: " << hidden(session, first.window) << ", active: "
            << test::active_window(session.display()).value_or(0) << ", window: " << first.window;

        if (c.link) {
            ++heard;
            const auto link = session.wait_report("link", nlohmann::json::array({*c.link}));
            ASSERT_TRUE(link);
            EXPECT_EQ((*link)["n"], heard) << "an earlier start announced a link as well";
            const auto open_url = session.wait_report("openUrl", nlohmann::json::array({*c.link}));
            ASSERT_TRUE(open_url);
            EXPECT_EQ((*open_url)["m"], heard);
        } else {
            // The sentinel is the next case with a link (the list ends with one): the page counts
            // what it hears, so an announcement from this start would put that count off by one.
            EXPECT_LE(last_counter(session.site(), "n"), heard) << "the page heard a link";
            EXPECT_LE(last_counter(session.site(), "m"), heard) << "the page heard a link";
        }
    }

    // No later start opened a window or a page of its own, or registered the scheme again.
    EXPECT_EQ(test::search_windows(session.display(), {.name = "^VORDA$"}).size(), 1u);
    EXPECT_EQ(count_requests(session.site(), "/app"), 1u);
    EXPECT_EQ(count_calls(session.launchers(), "xdg-mime"), 1u);
    EXPECT_EQ(count_calls(session.launchers(), "update-desktop-database"), 1u);
    EXPECT_EQ(last_counter(session.site(), "n"), heard);
    EXPECT_TRUE(first.app->running());

    const auto status = session.close_app(*first.app, first.window);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe();
}

TEST(SingleInstance, TheOwnerServesExactlyTheHandOverInterface) {
    DesktopSession session;
    session.page("/app", kListenerPage);
    auto first = start_first(session);
    ASSERT_NE(first.window, 0u);

    EXPECT_EQ(name_owner_pid(session, kName), first.app->pid());

    const auto introspection = gdbus({"introspect", "--address", session.bus().address(), "--dest", kName,
                                               "--object-path", kPath});
    ASSERT_TRUE(introspection.ok()) << introspection.err;
    const std::string& text = introspection.out;

    // Besides the interfaces every GDBus object has, the one interface with its one method.
    std::set<std::string> interfaces;
    const std::regex interface_line(R"(interface (\S+) \{)");
    for (std::sregex_iterator it(text.begin(), text.end(), interface_line), end; it != end; ++it)
        interfaces.insert((*it)[1]);
    EXPECT_EQ(interfaces, (std::set<std::string>{"org.freedesktop.DBus.Introspectable", "org.freedesktop.DBus.Peer",
                                                 "org.freedesktop.DBus.Properties", "org.SingleInstance.DBus"}))
        << text;

    const auto begin = text.find("interface org.SingleInstance.DBus {");
    ASSERT_NE(begin, std::string::npos) << text;
    const auto close = text.find("};", begin);
    ASSERT_NE(close, std::string::npos) << text;
    // Normalise the layout: one space between tokens.
    const std::string block =
        std::regex_replace(text.substr(begin, close + 2 - begin), std::regex(R"(\s+)"), " ");
    EXPECT_EQ(block,
              "interface org.SingleInstance.DBus { methods: ExecuteCallback(in as argv, in s cwd); signals: "
              "properties: };")
        << text;

    // No child nodes: the object is all there is under the path.
    EXPECT_EQ(text.find("node " + std::string(kPath) + "/"), std::string::npos) << text;

    const auto status = session.close_app(*first.app, first.window);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe() << first.app->stderr_text();
    // The name goes with the process.
    EXPECT_TRUE(test::wait_until([&] { return !name_owner_pid(session, kName); }, 10s));
}

TEST(SingleInstance, BuildsWithDifferentIdentifiersRunSideBySide) {
    DesktopSession session;
    session.page("/app", kListenerPage);
    auto first = start_first(session);
    ASSERT_NE(first.window, 0u);
    auto other = start_first(session, VORDA_E2E_OTHER_APP);
    ASSERT_NE(other.window, 0u);
    EXPECT_NE(first.window, other.window);
    EXPECT_TRUE(first.app->running());

    EXPECT_EQ(name_owner_pid(session, kName), first.app->pid());
    EXPECT_EQ(name_owner_pid(session, kOtherName), other.app->pid());
    const auto introspection = gdbus({"introspect", "--address", session.bus().address(), "--dest",
                                               kOtherName, "--object-path", kOtherPath});
    EXPECT_TRUE(introspection.ok() && introspection.out.find("interface org.SingleInstance.DBus {") != std::string::npos)
        << introspection.out << introspection.err;

    // Each build hands over to its own instance.
    hand_over(session, {"vorda://auth?code=other"}, VORDA_E2E_OTHER_APP);
    EXPECT_EQ(test::search_windows(session.display(), {.name = "^VORDA$"}).size(), 2u);
    // Each window loads its page once (the loads may still be under way when the windows show).
    EXPECT_TRUE(test::wait_until([&] { return count_requests(session.site(), "/app") == 2u; }, 30s));
    EXPECT_EQ(count_requests(session.site(), "/app"), 2u);

    for (auto* running : {&other, &first}) {
        const auto status = session.close_app(*running->app, running->window);
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->exited_with(0)) << status->describe();
    }
}

TEST(SingleInstance, WithoutASessionBusEveryStartRunsOnItsOwn) {
    SessionOptions options;
    options.bus = false;
    DesktopSession session(options);
    session.page("/app", kListenerPage);
    auto first = start_first(session);
    ASSERT_NE(first.window, 0u);
    auto second = start_first(session);
    ASSERT_NE(second.window, 0u);
    EXPECT_NE(first.window, second.window);
    EXPECT_TRUE(first.app->running()) << first.app->stderr_text();
    EXPECT_TRUE(second.app->running()) << second.app->stderr_text();
    EXPECT_EQ(second.app->stderr_text().find("failed to forward"), std::string::npos) << second.app->stderr_text();
    // Each is a running instance of its own and registers the scheme.
    EXPECT_TRUE(test::wait_until([&] { return count_calls(session.launchers(), "xdg-mime") == 2; }, 30s));

    for (auto* running : {&second, &first}) {
        const auto status = session.close_app(*running->app, running->window);
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->exited_with(0)) << status->describe();
    }
}
