// What a user of a web app expects of the window beyond the site's own pages: spelling marks
// and corrections in text fields, the desktop's file chooser for uploads, the print dialog,
// copy and paste, and camera and microphone for calls.
#include <algorithm>
#include <fstream>
#include <regex>

#include "desktop_session.h"

using namespace vorda;
using namespace vorda::e2e;
using json = nlohmann::json;

namespace {

std::string page_with(const std::string& head, const std::string& body) {
    return std::string("<!doctype html><html><head>") + kReportScript + head + "</head><body>" + body + "</body></html>";
}

// Red pixels (the engine's spelling mark) in a rectangle of the page, read from the screen.
int red_pixels(DesktopSession& session, test::WindowId window, const json& rect) {
    const auto geometry = test::window_geometry(session.display(), window);
    if (!geometry) return -1;
    const int x = geometry->x + static_cast<int>(rect.value("x", 0.0));
    const int y = geometry->y + static_cast<int>(rect.value("y", 0.0));
    const int width = static_cast<int>(rect.value("width", 0.0));
    const int height = static_cast<int>(rect.value("height", 0.0));
    const std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
                             std::to_string(y);
    const auto shot = session.home() / "screen.png";
    if (!test::screenshot(session.display(), shot)) return -1;
    test::ChildOptions options;
    options.argv = {"convert", shot.string(), "-crop", crop, "+repage", "txt:-"};
    const auto result = test::run(options);
    if (!result.ok()) return -1;
    static const std::regex pixel("#([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})");
    int count = 0;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, pixel)) continue;
        const int r = std::stoi(m[1], nullptr, 16), g = std::stoi(m[2], nullptr, 16), b = std::stoi(m[3], nullptr, 16);
        // The mark is a thin wavy red line, smoothed into the white behind it: strongly red pixels.
        if (r > 200 && g < r - 80 && b < r - 80) ++count;
    }
    return count;
}

int wait_for_red(DesktopSession& session, test::WindowId window, const json& rect) {
    int count = 0;
    test::wait_until([&] { return (count = red_pixels(session, window, rect)) > 0; }, 15s);
    return count;
}

// The windows of the app now on screen, the main window and any dialog or menu it opened.
std::vector<test::WindowId> windows_of(DesktopSession& session, const test::Child& app) {
    return test::search_windows(session.display(), {.pid = app.pid()});
}

void type_text(DesktopSession& session, const std::string& text) {
    test::xdotool(session.display(), {"type", "--delay", "30", text});
}

void key(DesktopSession& session, const std::string& keys) {
    test::xdotool(session.display(), {"key", "--clearmodifiers", keys});
}

}  // namespace

// A word typed wrong gets the red mark where spelling is checked and none where the page turns
// it off; the context menu's first entry is a correction that replaces it.
TEST(WebFeatures, MisspelledWordIsMarkedAndTheContextMenuCorrectsIt) {
    DesktopSession session;
    session.page("/app", page_with(R"(
<style>textarea { font: 24px monospace; width: 400px; height: 60px; padding: 4px; border: 1px solid #888;
                  display: block; margin: 20px; }</style>
<script>
  window.addEventListener('load', () => {
    const checked = document.getElementById('checked'), plain = document.getElementById('plain');
    let typed = false;
    for (const area of [checked, plain]) {
      area.addEventListener('input', () => {
        if (area.id === 'checked' && typed) report({changed: area.value});
        if (area.value === 'wrold ') {
          typed = area.id === 'checked';
          report({typed: area.id, rect: rectOf(area)});
        }
      });
    }
    report({ready: {checked: rectOf(checked), plain: rectOf(plain)}});
  });
</script>)",
                                   R"(<textarea id="plain" spellcheck="false"></textarea>
<textarea id="checked"></textarea>)"));
    auto app = session.start_app();
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window) << app->stderr_text();
    const auto ready = session.wait_report("ready");
    ASSERT_TRUE(ready) << app->stderr_text();
    const json checked = (*ready)["ready"]["checked"];
    const json plain = (*ready)["ready"]["plain"];

    test::xdotool(session.display(), {"windowactivate", "--sync", test::window_id_hex(*window)});
    session.click_rect(*window, plain);
    type_text(session, "wrold ");
    ASSERT_TRUE(session.wait_report("typed", "plain"));
    session.click_rect(*window, checked);
    type_text(session, "wrold ");
    ASSERT_TRUE(session.wait_report("typed", "checked"));

    EXPECT_GT(wait_for_red(session, *window, checked), 0) << "no spelling mark under the word";
    // The same word where the page turned checking off: looked at once the other one is marked.
    EXPECT_EQ(red_pixels(session, *window, plain), 0);

    // Right click on the word, then the menu's first entry.
    const size_t before = windows_of(session, *app).size();
    session.click_at(*window, static_cast<int>(checked["x"].get<double>()) + 30,
                     static_cast<int>(checked["y"].get<double>()) + 20, 3);
    ASSERT_TRUE(test::wait_until([&] { return windows_of(session, *app).size() > before; }, 10s))
        << "no context menu appeared";
    key(session, "Down");
    key(session, "Return");
    const auto changed = session.wait_report("changed");
    ASSERT_TRUE(changed) << app->stderr_text();
    EXPECT_EQ((*changed)["changed"], "world ");
}

namespace {

// Whether the app has the spelling library loaded (the engine's checker loads it with the first
// dictionary it is asked for).
bool spelling_loaded(pid_t app) {
    std::ifstream maps("/proc/" + std::to_string(app) + "/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("libhunspell") != std::string::npos) return true;
    return false;
}

}  // namespace

// The dictionaries (several MiB) are loaded when the user first types, not with the page: a
// window that only shows the site keeps them out of its memory.
TEST(WebFeatures, SpellingStartsWithTheFirstKeyNotWithThePage) {
    DesktopSession session;
    // Reported a second after the load event: spell checking that came with the page would have
    // started by then (it used to start when the page had loaded).
    session.page("/app", page_with(R"(
<script>
  window.addEventListener('load', () => setTimeout(() => report({settled: true}), 1000));
  document.addEventListener('keydown', (e) => report({key: e.key}));
</script>)",
                                   "<textarea id=\"text\"></textarea>"));
    auto app = session.start_app();
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window) << app->stderr_text();
    ASSERT_TRUE(session.wait_report("settled")) << app->stderr_text();
    EXPECT_FALSE(spelling_loaded(app->pid())) << "the dictionaries came with the page";

    test::xdotool(session.display(), {"windowactivate", "--sync", test::window_id_hex(*window)});
    key(session, "a");
    ASSERT_TRUE(session.wait_report("key", "a"));
    EXPECT_TRUE(test::wait_until([&] { return spelling_loaded(app->pid()); }, 10s)) << "no spelling after a key";
    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe() << "\n" << app->stderr_text();
}

// <input type=file> opens the desktop's file chooser; the file picked there reaches the page.
TEST(WebFeatures, FileInputOpensTheFileChooserAndTheChosenFileReachesThePage) {
    DesktopSession session;
    const auto upload = session.home() / "upload-me.txt";
    std::ofstream(upload) << "upload bytes";
    session.page("/app", page_with(R"(
<script>
  window.addEventListener('load', () => {
    const input = document.getElementById('file');
    input.addEventListener('change', async () => {
      const file = input.files[0];
      report({chosen: file ? file.name : null, text: file ? await file.text() : null});
    });
    report({ready: rectOf(input)});
  });
</script>)",
                                   R"(<input id="file" type="file" style="margin: 40px; width: 300px; height: 40px">)"));
    auto app = session.start_app();
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window) << app->stderr_text();
    const auto ready = session.wait_report("ready");
    ASSERT_TRUE(ready);

    test::xdotool(session.display(), {"windowactivate", "--sync", test::window_id_hex(*window)});
    session.click_rect(*window, (*ready)["ready"]);
    std::optional<test::WindowId> chooser;
    ASSERT_TRUE(test::wait_until(
        [&] {
            for (const auto id : windows_of(session, *app)) {
                const auto role = test::text_property(session.display(), id, "WM_WINDOW_ROLE");
                if (role && role->find("GtkFileChooserDialog") != std::string::npos) chooser = id;
            }
            return chooser.has_value();
        },
        20s))
        << "no file chooser dialog";

    // Typing a path opens the chooser's location field; Return picks the file. A chooser still
    // filling its file list when the keys come (on a loaded machine) can take them elsewhere:
    // while it stays open without an answer, the user selects what was typed and types the path
    // again.
    std::optional<nlohmann::json> chosen;
    for (int attempt = 0; attempt < 3 && !chosen; ++attempt) {
        const auto open = test::search_windows(session.display(), {.pid = app->pid()});
        if (attempt > 0 && std::find(open.begin(), open.end(), *chooser) == open.end()) break;
        test::xdotool(session.display(), {"windowactivate", "--sync", test::window_id_hex(*chooser)});
        if (attempt > 0) key(session, "ctrl+a");
        type_text(session, upload.string());
        key(session, "Return");
        chosen = session.wait_report("chosen", attempt < 2 ? 10s : 30s);
    }
    ASSERT_TRUE(chosen) << app->stderr_text();
    EXPECT_EQ((*chosen)["chosen"], "upload-me.txt");
    EXPECT_EQ((*chosen)["text"], "upload bytes");
}

// window.print() opens the desktop's print dialog (the engine does not hold the page's script
// while it is open); closing it leaves the app and the page running.
TEST(WebFeatures, WindowPrintOpensThePrintDialog) {
    DesktopSession session;
    session.page("/app", page_with(R"(
<script>
  window.addEventListener('load', async () => {
    await report({printing: true});
    window.print();
    report({printed: true});
  });
</script>)",
                                   "<h1>Printable</h1>"));
    auto app = session.start_app();
    ASSERT_TRUE(session.wait_report("printing")) << app->stderr_text();
    const auto dialog = test::find_window(session.display(), {.name = "^Print$", .pid = app->pid()}, 20s);
    ASSERT_TRUE(dialog) << "no print dialog\n" << app->stderr_text();
    ASSERT_TRUE(test::close_until_gone(session.display(), *dialog)) << app->stderr_text();
    EXPECT_TRUE(session.wait_report("printed")) << app->stderr_text();
    EXPECT_TRUE(app->running());
}

// Text selected on a page, copied with Ctrl+C, pasted with Ctrl+V into a text field.
TEST(WebFeatures, CopyAndPasteWithTheKeyboard) {
    DesktopSession session;
    session.page("/app", page_with(R"(
<script>
  window.addEventListener('load', () => {
    const area = document.getElementById('target');
    area.addEventListener('input', () => report({pasted: area.value}));
    report({ready: {source: rectOf(document.getElementById('source')), target: rectOf(area)}});
  });
</script>)",
                                   R"(<p id="source" style="font: 24px sans-serif; margin: 30px">copy these words</p>
<textarea id="target" style="margin: 30px; width: 300px; height: 60px"></textarea>)"));
    auto app = session.start_app();
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window) << app->stderr_text();
    const auto ready = session.wait_report("ready");
    ASSERT_TRUE(ready);

    test::xdotool(session.display(), {"windowactivate", "--sync", test::window_id_hex(*window)});
    // A triple click selects the paragraph, as a user would.
    const json source = (*ready)["ready"]["source"];
    session.click_at(*window, static_cast<int>(source["x"].get<double>()) + 20,
                     static_cast<int>(source["y"].get<double>() + source["height"].get<double>() / 2));
    test::xdotool(session.display(), {"click", "--repeat", "3", "--delay", "80", "1"});
    key(session, "ctrl+c");
    session.click_rect(*window, (*ready)["ready"]["target"]);
    key(session, "ctrl+v");
    const auto pasted = session.wait_report("pasted");
    ASSERT_TRUE(pasted) << app->stderr_text();
    // A paragraph selected whole may carry its line end.
    std::string text = (*pasted)["pasted"].get<std::string>();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    EXPECT_EQ(text, "copy these words");
}

// Camera and microphone answered in the file a user may write by hand: the page gets the test
// build's stand-in devices at once, without a question.
TEST(WebFeatures, CameraAndMicrophoneAllowedInTheAnswersFileNeedNoQuestion) {
    DesktopSession session;
    const auto folder = session.data_home() / VORDA_E2E_APP_ID;
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    std::ofstream(folder / "permissions.json") << json({{"https://localhost:" + std::to_string(VORDA_E2E_SITE_PORT),
                                                         {{"camera", "allow"}, {"microphone", "allow"}}}})
                                                      .dump();
    session.page("/app", page_with(R"(
<script>
  navigator.mediaDevices.getUserMedia({audio: true, video: true}).then(
    (stream) => report({media: stream.getTracks().map((t) => t.kind).sort(),
                        peerConnection: typeof window.RTCPeerConnection}),
    (e) => report({media: e.name}));
</script>)",
                                   "<h1>Call</h1>"));
    auto app = session.start_app();
    const auto media = session.wait_report("media");
    ASSERT_TRUE(media) << app->stderr_text();
    EXPECT_EQ((*media)["media"], json({"audio", "video"}));
    // Whether this engine build offers peer connections at all (it depends on how it was built).
    std::printf("RTCPeerConnection in pages: %s\n", (*media).value("peerConnection", "?").c_str());
    EXPECT_TRUE(test::search_windows(session.display(), {.name = "wants to use your", .pid = app->pid()}).empty());
}
