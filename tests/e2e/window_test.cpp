// The main window remembers and adapts: its size, maximized state and zoom across starts, the
// zoom keys (after the page's own handling), find in page, print, and the desktop's close and
// quit keys.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_session.h"

using namespace vorda;
using namespace vorda::e2e;

namespace {

namespace fs = std::filesystem;

// Reports the layout width in CSS pixels (it shrinks as the zoom grows) at load and on every
// resize, each key the page sees (and whether it prevented it: with ?prevent it keeps Ctrl+= for
// itself), the paragraph the selection is in, and maximizes itself on "m".
std::string window_page(bool prevent) {
    return std::string("<!doctype html><html><head><title>Window</title>") + kReportScript +
           "<script>const prevent = " + (prevent ? "true" : "false") + ";</script>" + R"(
<script>
  const layout = () => report({inner: window.innerWidth});
  addEventListener('load', layout);
  addEventListener('resize', layout);
  addEventListener('keydown', (e) => {
    const keep = prevent && e.ctrlKey && e.key === '=';
    if (keep) e.preventDefault();
    if (e.key === 'm' && !e.ctrlKey) window.__VORDA__.window.toggleMaximize();
    report({key: e.key, ctrl: e.ctrlKey, prevented: keep});
  });
  document.addEventListener('selectionchange', () => {
    const node = getSelection().anchorNode;
    const para = node && (node.nodeType === 1 ? node : node.parentElement).closest('p');
    report({selected: para ? para.id : null, text: getSelection().toString()});
  });
</script></head><body>
<p id="a">a needle here</p><p id="b">another Needle there</p><p id="c">the last needle</p>
</body></html>)";
}

const std::string kPage = window_page(false);

// How many times the app has written `line` on standard error so far.
size_t said(const test::Child& app, const std::string& line) {
    const std::string text = app.stderr_text();
    size_t count = 0;
    for (size_t at = text.find(line + "\n"); at != std::string::npos; at = text.find(line + "\n", at + 1))
        if (at == 0 || text[at - 1] == '\n') ++count;
    return count;
}

// How many lines of the app's standard error start with `prefix`.
size_t said_prefix(const test::Child& app, const std::string& prefix) {
    const std::string text = app.stderr_text();
    size_t count = 0;
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
        if (at == 0 || text[at - 1] == '\n') ++count;
    return count;
}

bool wait_said(const test::Child& app, const std::string& line, size_t times) {
    return test::wait_until([&] { return said(app, line) >= times; }, 10s);
}

fs::path state_file(DesktopSession& session) {
    return session.home() / ".local" / "state" / VORDA_E2E_APP_ID / "window.ini";
}

// Presses `keys` in the window (activated first, so that they reach it).
void press(DesktopSession& session, test::WindowId window, const std::string& keys) {
    test::xdotool(session.display(),
                  {"windowactivate", "--sync", test::window_id_hex(window), "key", "--clearmodifiers", keys});
}

// The first layout report among the site's reports from number `from` on (counted from 0 over
// every report of the session) whose width is within a pixel of `width`, and its number.
std::optional<size_t> wait_inner(DesktopSession& session, double width, size_t from = 0) {
    std::optional<size_t> found;
    test::wait_until(
        [&] {
            const auto reports = session.site().reports();
            for (size_t i = from; i < reports.size(); ++i) {
                const auto& r = reports[i];
                if (r.is_object() && r.contains("inner") && std::abs(r["inner"].get<double>() - width) <= 1.0) {
                    found = i;
                    return true;
                }
            }
            return false;
        },
        20s);
    return found;
}

size_t report_count(DesktopSession& session) { return session.site().reports().size(); }

std::optional<test::Geometry> geometry_when(DesktopSession& session, test::WindowId window, int width, int height) {
    std::optional<test::Geometry> seen;
    test::wait_until(
        [&] {
            seen = test::window_geometry(session.display(), window);
            return seen && seen->width == width && seen->height == height;
        },
        10s);
    return seen;
}

bool maximized(DesktopSession& session, test::WindowId window) {
    const auto state = test::net_wm_state(session.display(), window);
    return state.count("_NET_WM_STATE_MAXIMIZED_VERT") && state.count("_NET_WM_STATE_MAXIMIZED_HORZ");
}

// A page titled `title` that shows `element` (its id "target") and reports where the element is
// once loaded, for the context-menu cases.
std::string one_element_page(const std::string& title, const std::string& element) {
    return "<!doctype html><html><head><title>" + title + "</title>" + kReportScript + "</head><body>" + element +
           "<script>addEventListener('load', () => report({rect: rectOf(document.getElementById('target'))}));"
           "</script></body></html>";
}

}  // namespace

TEST(Window, SizeMaximizedStateAndZoomAreKeptAcrossStarts) {
    DesktopSession session;
    session.page("/app", kPage);
    {
        auto app = session.start_app();
        const auto window = session.main_window(*app);
        ASSERT_TRUE(window) << app->stderr_text();
        ASSERT_TRUE(session.wait_report("inner"));
        ASSERT_TRUE(test::xdotool(session.display(), {"windowsize", "--sync", test::window_id_hex(*window), "1000", "700"}).ok());
        const auto resized = geometry_when(session, *window, 1000, 700);
        ASSERT_TRUE(resized && resized->width == 1000) << (resized ? resized->width : 0);
        ASSERT_TRUE(wait_inner(session, 1000));
        // Two steps up: 110 %, then 125 %: the layout is 1000 / 1.25 CSS pixels wide.
        press(session, *window, "ctrl+plus");
        press(session, *window, "ctrl+plus");
        ASSERT_TRUE(wait_inner(session, 800)) << app->stderr_text();
        const auto status = session.close_app(*app, *window);
        ASSERT_TRUE(status && status->exited_with(0));
        const std::string saved = test::read_file(state_file(session));
        EXPECT_NE(saved.find("Width=1000\n"), std::string::npos) << saved;
        EXPECT_NE(saved.find("Height=700\n"), std::string::npos) << saved;
        EXPECT_NE(saved.find("Zoom=1.25\n"), std::string::npos) << saved;
    }
    {
        const size_t before = report_count(session);
        auto app = session.start_app();
        const auto window = session.main_window(*app);
        ASSERT_TRUE(window) << app->stderr_text();
        const auto restored = geometry_when(session, *window, 1000, 700);
        EXPECT_TRUE(restored && restored->width == 1000 && restored->height == 700)
            << (restored ? std::to_string(restored->width) + "x" + std::to_string(restored->height) : "none");
        const auto zoomed = wait_inner(session, 800, before);
        ASSERT_TRUE(zoomed) << "the zoom was not restored";
        // Back to 100 %, then maximized by the page, and closed.
        press(session, *window, "ctrl+0");
        ASSERT_TRUE(wait_inner(session, 1000, *zoomed + 1));
        press(session, *window, "m");
        ASSERT_TRUE(test::wait_until([&] { return maximized(session, *window); }, 10s));
        const auto status = session.close_app(*app, *window);
        ASSERT_TRUE(status && status->exited_with(0));
    }
    {
        auto app = session.start_app();
        const auto window = session.main_window(*app);
        ASSERT_TRUE(window) << app->stderr_text();
        EXPECT_TRUE(test::wait_until([&] { return maximized(session, *window); }, 10s)) << "not maximized again";
        const auto status = session.close_app(*app, *window);
        ASSERT_TRUE(status && status->exited_with(0));
    }
    // A damaged file: the built-in size, and not a word about it.
    test::write_file(state_file(session), "[Window]\nWidth=huge\n");
    {
        auto app = session.start_app();
        const auto window = session.main_window(*app);
        ASSERT_TRUE(window) << app->stderr_text();
        const auto built_in = geometry_when(session, *window, 1280, 820);
        EXPECT_TRUE(built_in && built_in->width == 1280 && built_in->height == 820);
        EXPECT_FALSE(maximized(session, *window));
        const auto status = session.close_app(*app, *window);
        ASSERT_TRUE(status && status->exited_with(0));
        EXPECT_EQ(app->stderr_text().find("window"), std::string::npos) << app->stderr_text();
    }
}

TEST(Window, APageThatPreventsAZoomKeyKeepsIt) {
    DesktopSession session;
    session.page("/app", window_page(true));
    auto app = session.start_app();
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window) << app->stderr_text();
    ASSERT_TRUE(wait_inner(session, 1280));
    // The page keeps Ctrl+=; Ctrl+minus it leaves to the app. Had Ctrl+= zoomed in, the two
    // would cancel out: the layout is at 90 % only if the first was kept by the page.
    press(session, *window, "ctrl+equal");
    const auto kept = session.wait_report("prevented", true);
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)["key"], "=");
    press(session, *window, "ctrl+minus");
    EXPECT_TRUE(wait_inner(session, 1280 / 0.9)) << "the page's Ctrl+= zoomed the window";
    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status && status->exited_with(0));
}

TEST(Window, FindInPageCountsMovesAndGivesTheFocusBack) {
    DesktopSession session;
    session.page("/app", kPage);
    auto app = session.start_app({}, {{"VORDA_DEBUG_FIND", "1"}});
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window) << app->stderr_text();
    ASSERT_TRUE(session.wait_report("inner"));

    // Ctrl+F opens the bar once the page has let the key go: letters typed before that are the
    // page's, as they are for a user who types on at once.
    press(session, *window, "ctrl+f");
    ASSERT_TRUE(wait_said(*app, "vorda: find: open", 1)) << app->stderr_text();
    test::xdotool(session.display(), {"type", "--delay", "40", "needle"});
    EXPECT_TRUE(wait_said(*app, "vorda: find: 1 of 3", 1)) << app->stderr_text();
    ASSERT_TRUE(session.wait_report("selected", "a"));
    test::xdotool(session.display(), {"key", "Return"});
    EXPECT_TRUE(session.wait_report("selected", "b"));
    EXPECT_TRUE(wait_said(*app, "vorda: find: 2 of 3", 1)) << app->stderr_text();
    test::xdotool(session.display(), {"key", "shift+Return"});
    EXPECT_TRUE(wait_said(*app, "vorda: find: 1 of 3", 2)) << app->stderr_text();
    test::xdotool(session.display(), {"key", "F3", "F3"});
    EXPECT_TRUE(session.wait_report("selected", "c"));
    test::xdotool(session.display(), {"type", "--delay", "40", "zz"});
    EXPECT_TRUE(wait_said(*app, "vorda: find: No matches", 1)) << app->stderr_text();

    // Esc closes the bar and the page has the keys again: the next key reaches it.
    test::xdotool(session.display(), {"key", "Escape"});
    test::xdotool(session.display(), {"key", "k"});
    EXPECT_TRUE(session.wait_report("key", "k")) << "the page did not get the focus back";
    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status && status->exited_with(0));
}

TEST(Window, CtrlWAndCtrlQEndTheAppAsACloseDoes) {
    for (const char* keys : {"ctrl+w", "ctrl+q"}) {
        SCOPED_TRACE(keys);
        DesktopSession session;
        session.page("/app", kPage);
        auto app = session.start_app();
        const auto window = session.main_window(*app);
        ASSERT_TRUE(window) << app->stderr_text();
        ASSERT_TRUE(session.wait_report("inner"));
        press(session, *window, keys);
        const auto status = app->wait_for_exit(30s);
        ASSERT_TRUE(status) << app->stderr_text();
        EXPECT_TRUE(status->exited_with(0)) << status->describe();
    }
}

TEST(Window, CtrlPOpensThePrintDialog) {
    DesktopSession session;
    session.page("/app", kPage);
    auto app = session.start_app();
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window) << app->stderr_text();
    ASSERT_TRUE(session.wait_report("inner"));
    press(session, *window, "ctrl+p");
    const auto dialog = test::find_window(session.display(), {.name = "^Print$", .pid = app->pid()}, 20s);
    ASSERT_TRUE(dialog) << app->stderr_text();
    test::xdotool(session.display(), {"windowactivate", "--sync", test::window_id_hex(*dialog), "key", "Escape"});
    EXPECT_TRUE(test::wait_until(
        [&] { return test::search_windows(session.display(), {.name = "^Print$", .pid = app->pid()}).empty(); }, 10s));
    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status && status->exited_with(0));
}

// A right click on a link offers it to the browser and to the clipboard, and nothing that would
// open it in a window of the app.
TEST(Window, TheLinkMenuOpensInTheBrowserAndCopiesTheAddress) {
    DesktopSession session;
    const std::string link = "https://outside.example/path?q=1";
    session.page("/app", one_element_page("Links", "<p><a id=\"target\" href=\"" + link +
                                                       "\" style=\"font-size: 40px\">outside</a></p>"));
    auto app = session.start_app({}, {{"VORDA_DEBUG_CONTEXT_MENU", "1"}});
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window) << app->stderr_text();
    const auto rect = session.wait_report("rect");
    ASSERT_TRUE(rect);

    // The first entry: to the browser, through the same launcher as a click on the link.
    session.click_rect(*window, (*rect)["rect"], 3);
    ASSERT_TRUE(wait_said(*app, "vorda: context menu: Open Link in Browser | Copy Link Address | Download Linked File", 1)) << app->stderr_text();
    const std::string offered = app->stderr_text();
    for (const char* inside : {"Open Link in New Window", "Open Link\n", "Open Link |", "Open Image in New Window"})
        EXPECT_EQ(offered.find(inside), std::string::npos) << inside << " offered:\n" << offered;
    test::xdotool(session.display(), {"key", "Down", "Return"});
    const auto launched = session.launchers().wait_for_call([](const auto& c) { return c.program == "xdg-open"; }, 20s);
    ASSERT_TRUE(launched);
    EXPECT_EQ(launched->argv, std::vector<std::string>{link});

    // The second: the address on the clipboard.
    session.click_rect(*window, (*rect)["rect"], 3);
    ASSERT_TRUE(wait_said(*app, "vorda: context menu: Open Link in Browser | Copy Link Address | Download Linked File", 2));
    test::xdotool(session.display(), {"key", "Down", "Down", "Return"});
    std::optional<std::string> copied;
    EXPECT_TRUE(test::wait_until(
        [&] {
            copied = test::clipboard_text(session.display());
            return copied == link;
        },
        10s))
        << copied.value_or("(nothing)");
    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status && status->exited_with(0));
}

// "Open Link in Browser" is offered only on links the opener can open, and a tel: link goes to the
// launcher from the menu as it does from a click.
TEST(Window, TheLinkMenuOffersTheBrowserOnlyForWhatTheOpenerOpens) {
    DesktopSession session;
    session.page("/app", std::string("<!doctype html><html><head><title>Links</title>") + kReportScript +
                             "</head><body style=\"font-size: 30px\">"
                             "<p><a id=\"javascript\" href=\"javascript:void(0)\">javascript</a></p>"
                             "<p><a id=\"data\" href=\"data:text/plain,x\">data</a></p>"
                             "<p><a id=\"file\" href=\"file:///etc/hostname\">file</a></p>"
                             "<p><a id=\"blob\">blob</a></p>"
                             "<p><a id=\"tel\" href=\"tel:+4930123\">tel</a></p>"
                             "<script>document.getElementById('blob').href = URL.createObjectURL(new Blob(['x']));"
                             "addEventListener('load', () => report({rects: ['javascript', 'data', 'file', 'blob', 'tel']"
                             ".map((id) => rectOf(document.getElementById(id)))}));</script></body></html>");
    auto app = session.start_app({}, {{"VORDA_DEBUG_CONTEXT_MENU", "1"}});
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window) << app->stderr_text();
    const auto report = session.wait_report("rects");
    ASSERT_TRUE(report);
    const auto& rects = (*report)["rects"];
    const auto last_menu = [&] {
        const std::string text = app->stderr_text();
        const auto at = text.rfind("vorda: context menu: ");
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    for (size_t i = 0; i < 4; ++i) {
        session.click_rect(*window, rects[i], 3);
        ASSERT_TRUE(test::wait_until([&] { return said_prefix(*app, "vorda: context menu: ") >= i + 1; }, 10s))
            << i << app->stderr_text();
        EXPECT_EQ(last_menu().find("Open Link in Browser"), std::string::npos) << i << ": " << last_menu();
        EXPECT_NE(last_menu().find("Copy Link Address"), std::string::npos) << i << ": " << last_menu();
        test::xdotool(session.display(), {"key", "Escape"});
    }
    session.click_rect(*window, rects[4], 3);
    ASSERT_TRUE(test::wait_until([&] { return said_prefix(*app, "vorda: context menu: ") >= 5; }, 10s));
    EXPECT_TRUE(last_menu().starts_with("vorda: context menu: Open Link in Browser | Copy Link Address")) << last_menu();
    test::xdotool(session.display(), {"key", "Down", "Return"});
    const auto launched = session.launchers().wait_for_call([](const auto& c) { return c.program == "xdg-open"; }, 20s);
    ASSERT_TRUE(launched) << app->stderr_text();
    EXPECT_EQ(launched->argv, std::vector<std::string>{"tel:+4930123"});
    // Only the tel: link went out.
    const auto calls = session.launchers().calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.program == "xdg-open"; }), 1);
    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status && status->exited_with(0));
}

// An image's menu copies the image and saves it by the download rules: into the Downloads
// folder under its own name, announced by a notification; nothing opens the image inside the app.
TEST(Window, TheImageMenuSavesByTheDownloadRules) {
    DesktopSession session;
    session.page("/pic.svg",
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"120\">"
                 "<rect width=\"200\" height=\"120\" fill=\"#3a7\"/></svg>");
    session.page("/app", one_element_page("Image", "<img id=\"target\" src=\"/pic.svg\">"));
    auto app = session.start_app({}, {{"VORDA_DEBUG_CONTEXT_MENU", "1"}});
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window) << app->stderr_text();
    const auto rect = session.wait_report("rect");
    ASSERT_TRUE(rect);

    session.click_rect(*window, (*rect)["rect"], 3);
    ASSERT_TRUE(wait_said(*app, "vorda: context menu: Save Image As | Copy Image | Copy Image Address", 1))
        << app->stderr_text();
    EXPECT_EQ(app->stderr_text().find("Open Image in New Window"), std::string::npos);
    test::xdotool(session.display(), {"key", "Down", "Return"});
    const auto saved = session.desktop().wait_for_notify(
        [](const test::NotifyCall& c) { return c.summary == "Downloaded pic.svg"; }, 30s);
    ASSERT_TRUE(saved) << app->stderr_text();
    const fs::path file = session.home() / "Downloads" / "pic.svg";
    EXPECT_TRUE(fs::exists(file));
    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status && status->exited_with(0));
}

namespace {

// The shares of the window's inside, in a screenshot, that are near white (every channel above
// 235) and dark grey (every channel from 20 to 60, as a dark theme's backgrounds are).
struct Shades {
    double white = 0;
    double dark = 0;
};

std::optional<Shades> shades(DesktopSession& session, test::WindowId window) {
    const auto inside = test::window_geometry(session.display(), window);
    test::TempDir dir;
    const fs::path shot = dir.path() / "screen.ppm";
    if (!inside || !test::screenshot(session.display(), shot)) return std::nullopt;
    const std::string image = test::read_file(shot);
    // Binary PPM: "P6", width, height, the largest value, one whitespace, then the RGB samples:
    // one byte each up to 255, two (most significant first) above.
    std::istringstream header(image);
    std::string magic;
    int width = 0, height = 0, largest = 0;
    header >> magic >> width >> height >> largest;
    if (magic != "P6" || (largest != 255 && largest != 65535)) return std::nullopt;
    const size_t sample = largest == 255 ? 1 : 2;
    const size_t start = static_cast<size_t>(header.tellg()) + 1;
    size_t white = 0, dark = 0, all = 0;
    for (int y = std::max(0, inside->y); y < std::min(height, inside->y + inside->height); ++y) {
        for (int x = std::max(0, inside->x); x < std::min(width, inside->x + inside->width); ++x) {
            const size_t at =
                start + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3 * sample;
            if (at + 3 * sample > image.size()) return std::nullopt;
            const auto channel = [&](size_t i) { return static_cast<unsigned char>(image[at + i * sample]); };
            ++all;
            white += channel(0) > 235 && channel(1) > 235 && channel(2) > 235;
            bool grey = true;
            for (size_t i = 0; i < 3; ++i) grey = grey && channel(i) >= 20 && channel(i) <= 60;
            dark += grey;
        }
    }
    if (all == 0) return std::nullopt;
    return Shades{static_cast<double>(white) / static_cast<double>(all), static_cast<double>(dark) / static_cast<double>(all)};
}

}  // namespace

// While a slow site has not answered, the window shows the desktop's scheme: no white frame on
// a dark desktop (and the engine's white on a light one, which shows the check would see it).
// So too at the first start of a session, when the portal does not run yet and the bus starts
// it for the app's question (taking a moment to come up, as a real one does).
TEST(Window, ADarkDesktopGetsNoWhiteFrameWhileTheSiteIsSlow) {
    struct Case {
        const char* name;
        uint32_t color_scheme;  // the portal's: 1 dark, 2 light
        bool white;
        bool portal_activatable = false;
    };
    for (const Case c : {Case{"dark", 1, false}, Case{"light", 2, true},
                         Case{"dark, the portal started on demand", 1, false, true}}) {
        SCOPED_TRACE(c.name);
        SessionOptions options;
        options.color_scheme = c.color_scheme;
        options.portal_activatable = c.portal_activatable;
        options.portal_start_delay = std::chrono::milliseconds(c.portal_activatable ? 300 : 0);
        DesktopSession session(options);
        session.page("/app", std::string("<!doctype html><html><head><title>Slow</title>") + kReportScript +
                                 "</head><body>late<script>addEventListener('load', () => report({loaded: true}))"
                                 "</script></body></html>");
        session.file("app.html.headers", "X-Test-Delay-Ms: 6000\n");
        auto app = session.start_app();
        const auto window = session.main_window(*app);
        ASSERT_TRUE(window) << app->stderr_text();
        // Drawn once most of it is in one shade or the other (before that it is the screen's black).
        std::optional<Shades> seen;
        ASSERT_TRUE(test::wait_until(
            [&] {
                seen = shades(session, *window);
                return seen && (seen->white > 0.9 || seen->dark > 0.9);
            },
            10s))
            << (seen ? std::to_string(seen->white) + " white, " + std::to_string(seen->dark) + " dark" : "no screenshot");
        if (c.white) {
            EXPECT_GT(seen->white, 0.9);
        } else {
            EXPECT_EQ(seen->white, 0.0);
            EXPECT_GT(seen->dark, 0.9);
        }
        // What was measured was the waiting window: the page reports its load only after it.
        const int64_t measured_ms = g_get_real_time() / 1000;
        const auto loaded = session.site().wait_for_request(
            [](const test::SiteRequest& r) { return r.report.is_object() && r.report.contains("loaded"); }, 30s);
        ASSERT_TRUE(loaded);
        EXPECT_GT(loaded->time_ms, measured_ms);
        const auto status = session.close_app(*app, *window);
        ASSERT_TRUE(status && status->exited_with(0));
    }
}
