// Runs the demo: serves the demo site over HTTPS on loopback and starts the app built for it.
// With a display, the real window opens and the demo ends when it is closed. Without one, the
// app runs on a virtual display with a private bus, a stand-in notification server and a
// stand-in browser; the driver walks through the main flows and saves screenshots.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <regex>
#include <thread>

#include "vorda/test/child.h"
#include "vorda/test/fake_desktop.h"
#include "vorda/test/private_bus.h"
#include "vorda/test/recording_launchers.h"
#include "vorda/test/test_site.h"
#include "vorda/test/virtual_display.h"
#include "vorda/test/wait.h"
#include "vorda/test/x11.h"

using namespace vorda;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

void say(const std::string& text) { std::cout << "demo: " << text << std::endl; }

bool display_reachable(const char* display) {
    if (!display || !*display) return false;
    return test::run({.argv = {"xdpyinfo", "-display", display}}, 10s).ok();
}

struct Args {
    fs::path site_root;
    bool headless = false;
    fs::path out = fs::temp_directory_path() / "vorda-demo";
};

Args parse(int argc, char** argv) {
    Args args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--site-root" && i + 1 < argc) args.site_root = argv[++i];
        else if (arg == "--headless") args.headless = true;
        else if (arg == "--out" && i + 1 < argc) args.out = argv[++i];
        else if (arg == "--build" && i + 1 < argc) ++i;
    }
    return args;
}

int run_with_display(test::TestSite& site) {
    say("the site is at " + site.origin() + "/app; opening the app window (close it to end the demo)");
    test::ChildOptions options;
    options.argv = {VORDA_DEMO_APP};
    test::Child app(options);
    for (;;) {
        if (auto status = app.wait_for_exit(1h)) {
            say("the app ended: " + status->describe());
            std::cout << app.stderr_text();
            return status->exited_with(0) ? 0 : 1;
        }
    }
}

int run_headless(test::TestSite& site, const fs::path& out) {
    fs::create_directories(out);
    test::PrivateBus bus;
    test::FakeDesktop desktop(bus, {});
    test::VirtualDisplay display;
    test::RecordingLaunchers launchers;
    for (const char* program : {"xdg-open", "update-desktop-database", "xdg-mime"}) launchers.add(program);
    test::TempDir home("vorda-demo-home");

    test::ChildOptions options;
    options.env = {{"DISPLAY", display.display()},
                   {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                   {"PATH", launchers.path_with_bin_first()},
                   {"HOME", home.path().string()},
                   {"XDG_DATA_HOME", (home.path() / "data").string()},
                   {"WAYLAND_DISPLAY", std::nullopt}};
    options.argv = {VORDA_DEMO_APP};
    test::Child app(options);

    const auto window = test::find_window(display.display(), {.name = "^VORDA$", .pid = app.pid()}, 60s);
    const auto layout = site.wait_for_report([](const nlohmann::json& r) { return r.contains("layout"); }, 60s);
    if (!window || !layout) {
        say("the app did not show the site: " + app.stderr_text());
        return 1;
    }
    const auto geometry = test::window_geometry(display.display(), *window);
    const auto click = [&](const char* id) {
        const auto& at = (*layout)["layout"][id];
        test::move_pointer(display.display(), geometry->x + int(at["x"].get<double>()),
                           geometry->y + int(at["y"].get<double>()));
        test::xdotool(display.display(), {"click", "1"});
    };
    std::this_thread::sleep_for(1s);
    test::screenshot(display.display(), out / "1-start.png");
    say("the window shows " + site.origin() + "/app");
    // Every flow below says what it saw; one that did not happen is said too, and fails the demo.
    bool all_seen = true;
    const auto missed = [&](const std::string& what) {
        say("NOT SEEN: " + what);
        all_seen = false;
    };

    // A web notification becomes a desktop notification; a click on it comes back to the page.
    click("notify");
    if (const auto shown = desktop.wait_for_notify([](const test::NotifyCall&) { return true; }, 20s)) {
        say("desktop notification shown: \"" + shown->summary + "\" / \"" + shown->body + "\"");
        desktop.invoke_action(shown->id, "default");
        if (site.wait_for_report([](const nlohmann::json& r) { return r.value("demo", "").find("clicked") != std::string::npos; }, 20s))
            say("the click came back to the page's Notification object");
        else
            missed("the notification's click back in the page");
    } else {
        missed("a desktop notification");
    }

    // An outward link goes to the system browser, not the window.
    click("external");
    if (const auto call = launchers.wait_for_call([](const test::LauncherCall& c) { return c.program == "xdg-open"; }, 20s))
        say("outward link handed to xdg-open: " + call->argv.back());
    else
        missed("the outward link handed to xdg-open");

    // Sign-in: the browser (a stand-in here) follows the site's start page to the deep link,
    // which starts the app again; that start hands the link to the running window.
    click("signin");
    const auto start = launchers.wait_for_call(
        [&](const test::LauncherCall& c) {
            return c.program == "xdg-open" && c.argv.back().find("/auth/desktop/start") != std::string::npos;
        },
        20s);
    if (start) {
        say("sign-in opened in the browser: " + start->argv.back());
        std::smatch match;
        const std::string page = test::https_get(start->argv.back());
        static const std::regex kLink("href=\"(vorda://auth\\?code=[A-Za-z0-9_-]+)\"");
        if (std::regex_search(page, match, kLink)) {
            say("the browser follows the site to " + match[1].str().substr(0, 30) + "...");
            options.argv = {VORDA_DEMO_APP, match[1].str()};
            test::Child second(options);
            const auto status = second.wait_for_exit(30s);
            say("the second start handed the link over and ended: " + (status ? status->describe() : "still running"));
            if (site.wait_for_request([](const test::SiteRequest& r) { return r.path == "/inbox"; }, 30s) &&
                site.wait_for_request([](const test::SiteRequest& r) { return r.path == "/api/me" && r.status == 200; }, 30s))
                say("signed in; the window shows /inbox");
            else
                missed("the window signed in on /inbox");
        } else {
            missed("the deep link on the site's sign-in page");
        }
    } else {
        missed("the sign-in opened in the browser");
    }
    // Give the page a moment to paint before the picture.
    std::this_thread::sleep_for(1s);
    const fs::path final_shot = out / "2-signed-in.png";
    test::screenshot(display.display(), final_shot);

    test::close_window(display.display(), *window);
    const auto status = app.wait_for_exit(30s);
    say("window closed; the app ended: " + (status ? status->describe() : "did not end"));
    std::cout << "Screenshot: " << final_shot.string() << "\n(also " << (out / "1-start.png").string() << ")" << std::endl;
    return status && status->exited_with(0) && all_seen ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const Args args = parse(argc, argv);
    test::TestSiteOptions site_options;
    site_options.root = args.site_root;
    site_options.port = VORDA_DEMO_SITE_PORT;
    test::TestSite site(site_options);
    say("demo site serving " + args.site_root.string() + " at " + site.origin());
    if (!args.headless && display_reachable(std::getenv("DISPLAY"))) return run_with_display(site);
    say("no display: running on a virtual display");
    return run_headless(site, args.out);
}
