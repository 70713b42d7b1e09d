// Downloads as a user of the site meets them: what a page offers lands in the Downloads folder of
// the home, under a safe name that replaces nothing, with a notification whose click opens the
// file; a broken one leaves nothing behind; a frame of another origin saves nothing; an error
// page is shown, not saved.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "desktop_session.h"

using namespace vorda;
using namespace vorda::e2e;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace test_site {
// The byte pattern of the site's /__bytes bodies (tests/support/site/download_routes.cpp).
char pattern_byte(size_t index) { return static_cast<char>('a' + (index * 7 + index / 26) % 26); }
}  // namespace test_site

namespace {

const std::string kSite = "https://localhost:" + std::to_string(VORDA_E2E_SITE_PORT);
const std::string kOtherSite = "https://localhost:" + std::to_string(OtherPortSite::kPort);

std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = test_site::pattern_byte(i);
    return bytes;
}

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry of the folder by name (hidden ones included).
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
    return names;
}

bool has_files(const fs::path& folder, const std::set<std::string>& wanted) {
    const auto names = names_in(folder);
    for (const auto& name : wanted)
        if (!names.count(name)) return false;
    return true;
}

std::optional<test::NotifyCall> notify_call(DesktopSession& session, const std::string& summary) {
    return session.desktop().wait_for_notify([&](const test::NotifyCall& c) { return c.summary == summary; }, 30s);
}

std::string summaries(DesktopSession& session) {
    std::string text = "notifications:";
    for (const auto& call : session.desktop().notify_calls()) text += " [" + call.summary + ": " + call.body + "]";
    return text + "\n";
}

// A page that runs `script` with two helpers: clickLink(href, download) clicks a link with the
// `download` attribute, frameLoad(src) loads an address in a new frame (each in its own frame: a
// second navigation of one frame would cancel the first).
std::string clicking_page(const std::string& script) {
    return std::string("<!doctype html><html><head>") + kReportScript + kDriveScript +
           "</head><body><script>function clickLink(href, download) { const a = document.createElement('a');"
           " a.href = href; a.download = download; document.body.appendChild(a); a.click(); }\n"
           "function frameLoad(src) { const f = document.createElement('iframe'); f.src = src;"
           " document.body.appendChild(f); return f; }\n" +
           script + "</script></body></html>";
}

// The script of a page that clicks one link with the `download` attribute: to ?href, or to a blob
// of the text ?blob that it makes; the attribute's value is ?download.
constexpr const char* kAnchorScript = R"(
  const q = new URLSearchParams(location.search);
  const href = q.has('blob') ? URL.createObjectURL(new Blob([q.get('blob')], {type: 'text/plain'})) : q.get('href');
  clickLink(href, q.get('download'));
)";

}  // namespace

TEST(Download, PagesSaveToTheDownloadsFolderUnderSafeFreeNamesAndTheNotificationOpensTheFile) {
    DesktopSession session;
    session.page("/anchor", clicking_page(kAnchorScript));
    session.page("/app", clicking_page(R"(
      // An attachment response, twice; an anchor with `download` and a hostile name; a blob the
      // page made; a type the engine cannot show; a response that breaks off halfway. Each in a
      // frame of its own.
      frameLoad('/__bytes?size=3000&name=report.csv');
      frameLoad('/__bytes?size=3000&name=report.csv');
      frameLoad('/anchor?href=' + encodeURIComponent('/__bytes?size=2000&type=text/plain') + '&download=' +
                encodeURIComponent('../../.bashrc'));
      frameLoad('/anchor?blob=' + encodeURIComponent('made by the page') + '&download=made.txt');
      frameLoad('/__bytes?size=1500&type=application/x-vorda-unknown');
      frameLoad('/__bytes?size=200000&name=broken.bin&cut=5000');
      report({clicked: true});
    )"));
    const fs::path downloads = session.home() / "Downloads";
    ASSERT_FALSE(fs::exists(downloads));

    auto app = session.start_app();
    ASSERT_TRUE(session.wait_report("clicked")) << app->stderr_text();
    const auto failed = notify_call(session, "Download of broken.bin failed");
    ASSERT_TRUE(failed) << summaries(session) << ::testing::PrintToString(names_in(downloads)) << app->stderr_text();
    EXPECT_FALSE(failed->body.empty());
    // Five files, none of them the hidden partial file a download still running writes to.
    const auto settled = [&] {
        const auto names = names_in(downloads);
        return has_files(downloads, {"report.csv", "report (1).csv", "made.txt", "__bytes"}) && names.size() == 5 &&
               std::none_of(names.begin(), names.end(),
                            [](const std::string& name) { return name.starts_with(".vorda-download-"); });
    };
    ASSERT_TRUE(test::wait_until(settled, 30s))
        << ::testing::PrintToString(names_in(downloads)) << app->stderr_text();

    EXPECT_EQ(fs::status(downloads).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(contents(downloads / "report.csv"), pattern(3000));
    EXPECT_EQ(contents(downloads / "report (1).csv"), pattern(3000));
    EXPECT_EQ(contents(downloads / "made.txt"), "made by the page");
    EXPECT_EQ(contents(downloads / "__bytes"), pattern(1500));
    // The hostile name: a plain file inside the folder, nothing hidden, nothing beside it.
    auto names = names_in(downloads);
    for (const auto& name : {"report.csv", "report (1).csv", "made.txt", "__bytes"}) names.erase(name);
    ASSERT_EQ(names.size(), 1u);
    const std::string safe = *names.begin();
    EXPECT_NE(safe.front(), '.') << safe;
    EXPECT_EQ(safe.find(".."), std::string::npos) << safe;
    EXPECT_EQ(safe, "bashrc");
    EXPECT_EQ(contents(downloads / safe), pattern(2000));
    EXPECT_FALSE(fs::exists(session.home() / ".bashrc"));
    // The broken one left nothing: no file and no partial one (the folder holds the five above).
    EXPECT_FALSE(names_in(downloads).count("broken.bin"));

    const auto saved = notify_call(session, "Downloaded made.txt");
    ASSERT_TRUE(saved);
    EXPECT_TRUE(notify_call(session, "Downloaded report (1).csv"));
    EXPECT_TRUE(notify_call(session, "Downloaded " + safe));
    session.desktop().invoke_action(saved->id, "default");
    const auto opened = session.launchers().wait_for_call(
        [&](const test::LauncherCall& c) { return c.program == "xdg-open"; }, 30s);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->argv, std::vector<std::string>{(downloads / "made.txt").string()});

    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe() << app->stderr_text();
}

TEST(Download, FramesOfOtherOriginsSaveNothingAndAnErrorStatusIsShownNotSaved) {
    OtherPortSite other;
    // The other origin's frame tries an attachment of its own and a blob it made.
    other.page("/frame", clicking_page(R"(
      clickLink(URL.createObjectURL(new Blob(['cross'])), 'cross-blob.txt');
      frameLoad('/__bytes?size=100&name=cross-attachment.bin');
      report({frameClicked: true});
    )"));
    DesktopSession session;
    session.page("/app", clicking_page(R"(
      // An error page marked as an attachment of a type the engine shows, in a frame of the site:
      // the frame shows it.
      const frame = frameLoad('/__bytes?size=64&type=text/plain&name=error.txt&status=404');
      frame.onload = () => report({errorFrame: frame.contentDocument.body.textContent});
      frameLoad(')" + kOtherSite + R"(/frame');
    )"));
    const fs::path downloads = session.home() / "Downloads";

    auto app = session.start_app();
    const auto error_frame = session.wait_report("errorFrame");
    ASSERT_TRUE(error_frame) << app->stderr_text();
    EXPECT_EQ((*error_frame)["errorFrame"], pattern(64));
    ASSERT_TRUE(other.site().wait_for_report([](const Json& r) { return r.contains("frameClicked"); }, 30s));
    ASSERT_TRUE(other.site().wait_for_request(
        [](const test::SiteRequest& r) { return r.path == "/__bytes"; }, 30s));

    // The sentinel: a download of the site started after the refused ones reached the window.
    session.drive_to(kSite + "/__bytes?size=10&name=sentinel.bin");
    ASSERT_TRUE(test::wait_until([&] { return has_files(downloads, {"sentinel.bin"}); }, 30s)) << app->stderr_text();
    EXPECT_EQ(names_in(downloads), std::set<std::string>{"sentinel.bin"});
    EXPECT_TRUE(notify_call(session, "Downloaded sentinel.bin"));
    for (const auto& call : session.desktop().notify_calls())
        EXPECT_EQ(call.summary.find("cross"), std::string::npos) << call.summary;
}

namespace {

// The media framework's plugin lists under the session's cache folders, with their times.
std::map<fs::path, fs::file_time_type> plugin_lists(const fs::path& cache) {
    std::map<fs::path, fs::file_time_type> lists;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(cache, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (it->path().parent_path().filename() == "gstreamer-1.0" && name.starts_with("registry.") &&
            name.ends_with(".bin"))
            lists[it->path()] = fs::last_write_time(it->path(), error);
    }
    return lists;
}

// Waits for the app's start-up trace line of `moment`.
bool said(const test::Child& app, const std::string& moment) {
    return test::wait_until([&] { return app.stderr_text().find("startup: " + moment + " ") != std::string::npos; },
                            30s);
}

}  // namespace

// The first download (or media) of a new profile would have the page's process list every media
// plugin first, the page standing still meanwhile: a helper lists them once the first page has
// loaded, into the engine's cache folder that the page's process reads, and a later start of the
// profile finds the list and starts no helper.
TEST(Download, ANewProfileGetsItsMediaPluginListMadeAheadAndALaterStartFindsIt) {
    DesktopSession session;
    session.page("/app", clicking_page("report({loaded: true});"));
    const fs::path cache = session.home() / "cache";
    const std::map<std::string, std::optional<std::string>> trace = {{"VORDA_DEBUG_STARTUP", "1"}};

    auto first = session.start_app({}, trace);
    ASSERT_TRUE(session.wait_report("loaded", true, 60s)) << first->stderr_text();
    ASSERT_TRUE(said(*first, "media plugin list made")) << first->stderr_text();
    const auto lists = plugin_lists(cache);
    ASSERT_EQ(lists.size(), 1u) << first->stderr_text();
    // Where the engine reads it: the profile's own cache folder, not the user's.
    EXPECT_NE(lists.begin()->first.parent_path().parent_path(), cache);
    EXPECT_EQ(first->stderr_text().find("media plugin list not made"), std::string::npos);
    const auto window = session.main_window(*first);
    ASSERT_TRUE(window);
    ASSERT_TRUE(session.close_app(*first, *window));

    auto later = session.start_app({}, trace);
    ASSERT_TRUE(said(*later, "media plugin list found")) << later->stderr_text();
    EXPECT_EQ(later->stderr_text().find("media plugin list helper started"), std::string::npos);
    EXPECT_EQ(plugin_lists(cache), lists);
    const auto later_window = session.main_window(*later);
    ASSERT_TRUE(later_window);
    EXPECT_TRUE(session.close_app(*later, *later_window));
}

// Attachments of the site's other hosts: a click on a link to one saves it, and so does "Save
// Image As" on an image from there; a frame of that origin starting a download by itself saves
// nothing, and the user is told. Opening an image's menu and closing it without a choice asks for
// nothing: that image from a frame is refused too.
TEST(Download, WhatTheUserAsksForFromAnotherOriginIsSavedAndAFrameOfItIsRefusedAndTold) {
    OtherPortSite other;
    other.page("/pic.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"120\">"
                           "<rect width=\"200\" height=\"120\" fill=\"#3a7\"/></svg>");
    other.page("/shade.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"120\">"
                             "<rect width=\"200\" height=\"120\" fill=\"#a37\"/></svg>");
    other.page("/frame", clicking_page("frameLoad('/__bytes?size=100&name=unasked.bin');"));
    other.page("/shade-frame", clicking_page("clickLink('/shade.svg', 'shade.svg');"));
    DesktopSession session;
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + kDriveScript +
                             "</head><body style=\"font-size: 40px\"><p><a id=\"attachment\" download href=\"" + kOtherSite +
                             "/__bytes?size=700&name=attachment.pdf\">attachment</a></p><p><img id=\"picture\" src=\"" +
                             kOtherSite + "/pic.svg\"></p><p><img id=\"shade\" src=\"" + kOtherSite +
                             "/shade.svg\"></p><script>addEventListener('load', () => report({rects: "
                             "[rectOf(document.getElementById('attachment')), rectOf(document.getElementById('picture')),"
                             " rectOf(document.getElementById('shade'))]}));"
                             "</script></body></html>");
    session.page("/framed", std::string("<!doctype html><html><body><iframe src=\"") + kOtherSite +
                                "/frame\"></iframe></body></html>");
    session.page("/shade-framed", std::string("<!doctype html><html><head>") + kReportScript + kDriveScript +
                                      "</head><body><iframe src=\"" + kOtherSite + "/shade-frame\"></iframe></body></html>");
    const fs::path downloads = session.home() / "Downloads";
    auto app = session.start_app({}, {{"VORDA_DEBUG_CONTEXT_MENU", "1"}});
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window) << app->stderr_text();
    const auto report = session.wait_report("rects");
    ASSERT_TRUE(report);

    session.click_rect(*window, (*report)["rects"][0]);
    ASSERT_TRUE(notify_call(session, "Downloaded attachment.pdf")) << summaries(session) << app->stderr_text();
    EXPECT_EQ(contents(downloads / "attachment.pdf"), pattern(700));

    const auto menus = [&] {
        size_t count = 0;
        const std::string text = app->stderr_text();
        for (auto at = text.find("vorda: context menu: Save Image As"); at != std::string::npos;
             at = text.find("vorda: context menu: Save Image As", at + 1))
            ++count;
        return count;
    };
    session.click_rect(*window, (*report)["rects"][2], 3);
    ASSERT_TRUE(test::wait_until([&] { return menus() == 1; }, 10s)) << app->stderr_text();
    test::xdotool(session.display(), {"key", "Escape"});
    session.click_rect(*window, (*report)["rects"][1], 3);
    ASSERT_TRUE(test::wait_until([&] { return menus() == 2; }, 10s)) << app->stderr_text();
    test::xdotool(session.display(), {"key", "Down", "Return"});
    ASSERT_TRUE(notify_call(session, "Downloaded pic.svg")) << summaries(session) << app->stderr_text();
    EXPECT_TRUE(fs::exists(downloads / "pic.svg"));

    const std::string blocked_title = "A download from localhost:" + std::to_string(OtherPortSite::kPort) + " was blocked";
    const auto blocked_count = [&] {
        const auto calls = session.desktop().notify_calls();
        return std::count_if(calls.begin(), calls.end(), [&](const auto& c) { return c.summary == blocked_title; });
    };
    // The image whose menu was closed without a choice, from a frame of its own origin.
    session.drive_to(kSite + "/shade-framed");
    ASSERT_TRUE(test::wait_until([&] { return blocked_count() == 1; }, 30s)) << summaries(session) << app->stderr_text();
    session.drive_to(kSite + "/framed");
    ASSERT_TRUE(test::wait_until([&] { return blocked_count() == 2; }, 30s)) << summaries(session) << app->stderr_text();
    const auto blocked = notify_call(session, blocked_title);
    ASSERT_TRUE(blocked) << summaries(session) << app->stderr_text();
    EXPECT_FALSE(blocked->body.empty());
    EXPECT_FALSE(fs::exists(downloads / "unasked.bin"));
    EXPECT_FALSE(fs::exists(downloads / "shade.svg"));
    EXPECT_EQ(names_in(downloads), (std::set<std::string>{"attachment.pdf", "pic.svg"}));
}
