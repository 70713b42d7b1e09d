// Profiles with the real app: two instances of one site side by side, each with its own cookies,
// window class and title, single-instance name and launcher entry; a sign-in's return that finds
// the profile that started it; bad names; and the removal of a stopped profile's own files.
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>

#include "desktop_session.h"
#include "vorda/test/pkce.h"

using namespace vorda;
using namespace vorda::e2e;
namespace fs = std::filesystem;

namespace {

constexpr const char* kAppId = VORDA_E2E_APP_ID;
const std::string kWorkId = std::string(kAppId) + ".profile-work";

// Each page load reports the cookies the site got and a name of its own (`nonce`); without a
// `who` cookie yet it has the site set who=<nonce>, so that every later report of the same
// profile says which profile it comes from. A page whose `who` is named in /target.json's
// "sign_in" starts a sign-in returning to /inbox?via=<who>; each new "seq" there has every page
// report again.
const std::string kPage = std::string("<!doctype html><html><head>") + kReportScript + R"(
<script>
  const nonce = Math.random().toString(36).slice(2, 12);
  let who = null, seen = 0;
  const tell = (extra) => Promise.all([fetch('/__cookies').then((r) => r.json()), fetch('/api/me').then((r) => r.json())])
    .then(([cookies, me]) => { who = cookies.who || null;
      report(Object.assign({nonce, page: location.pathname + location.search, cookies, who, user: me.user}, extra)); });
  tell({first: true}).then(() => {
    if (!who) fetch('/__set-cookie?who=' + nonce).then((r) => { who = nonce; report({nonce, set: nonce, status: r.status}); });
  });
  setInterval(() => fetch('/target.json').then((r) => r.ok ? r.json() : null).then((t) => {
    if (!t || !who) return;
    if (t.seq > seen) { seen = t.seq; tell({seq: t.seq}); }
    if (t.sign_in === who && !sessionStorage.getItem('signing-in')) {
      sessionStorage.setItem('signing-in', '1');
      location.href = '/auth/google/start?next=' + encodeURIComponent('/inbox?via=' + who);
    }
  }).catch(() => {}), 150);
</script></head><body>profile page</body></html>)";

std::string code_in(const std::string& page) {
    std::smatch match;
    static const std::regex kCode("data-code=\"([A-Za-z0-9_-]+)\"");
    return std::regex_search(page, match, kCode) ? match[1].str() : std::string();
}

// Every path under `root`, relative to it.
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> paths;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        paths.insert(fs::relative(it->path(), root).string());
    }
    return paths;
}

// What the kernel names as the executable of process `pid`.
std::string base_exe(pid_t pid) {
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
}

class Profiles : public ::testing::Test {
protected:
    Profiles() {
        session.page("/app", kPage);
        session.page("/inbox", kPage);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
    }

    // A start of the app (in the profile `profile`, or the default for ""), with the session's
    // private runtime folder.
    std::unique_ptr<test::Child> start(const std::string& profile, std::vector<std::string> more = {}) {
        std::vector<std::string> args;
        if (!profile.empty()) args = {"--profile", profile};
        args.insert(args.end(), more.begin(), more.end());
        return session.start_app(std::move(args), {{"XDG_RUNTIME_DIR", runtime.string()}});
    }

    std::optional<test::WindowId> window_of(const test::Child& app, const std::string& profile) {
        const std::string title = profile.empty() ? "^VORDA$" : "^VORDA " + profile + "$";
        return test::find_window(session.display(), {.name = title, .pid = app.pid()}, 30s);
    }

    // The first report of a page load begun after `after` reports: its nonce.
    std::optional<nlohmann::json> first_report_after(size_t after) {
        std::optional<nlohmann::json> found;
        test::wait_until(
            [&] {
                const auto reports = session.site().reports();
                for (size_t i = after; i < reports.size(); ++i)
                    if (reports[i].is_object() && reports[i].value("first", false)) found = reports[i];
                return found.has_value();
            },
            30s);
        return found;
    }

    // A start whose page has reported and holds its `who` cookie; returns who it is.
    std::string start_and_name(std::unique_ptr<test::Child>& app, const std::string& profile,
                               const std::string& expected_who = {}) {
        const size_t before = session.site().reports().size();
        app = start(profile);
        const auto first = first_report_after(before);
        EXPECT_TRUE(first) << app->stderr_text();
        if (!first) return {};
        if (!expected_who.empty()) {
            EXPECT_EQ((*first)["who"], expected_who) << first->dump();
            return expected_who;
        }
        EXPECT_EQ((*first)["cookies"], nlohmann::json::object()) << "a new profile starts without cookies";
        const std::string nonce = (*first)["nonce"];
        EXPECT_TRUE(session.wait_report("set", nonce)) << app->stderr_text();
        return nonce;
    }

    void publish(nlohmann::json target) {
        target["seq"] = ++seq;
        session.file("target.json", target.dump());
    }

    DesktopSession session;
    fs::path runtime = session.home() / "run";
    int seq = 0;
};

}  // namespace

TEST_F(Profiles, TwoRunAtOnceWithTheirOwnCookiesWindowsAndEntriesKeptAcrossARestart) {
    std::unique_ptr<test::Child> plain, work;
    const std::string plain_who = start_and_name(plain, "");
    const std::string work_who = start_and_name(work, "work");
    ASSERT_FALSE(plain_who.empty());
    ASSERT_FALSE(work_who.empty());
    EXPECT_NE(plain_who, work_who);

    // Two windows, one per process, told apart by their titles and their classes.
    const auto plain_window = window_of(*plain, "");
    const auto work_window = window_of(*work, "work");
    ASSERT_TRUE(plain_window) << plain->stderr_text();
    ASSERT_TRUE(work_window) << work->stderr_text();
    using namespace std::string_literals;
    EXPECT_EQ(test::text_property(session.display(), *plain_window, "WM_CLASS"), "vorda-e2e\0Vorda-e2e\0"s);
    EXPECT_EQ(test::text_property(session.display(), *work_window, "WM_CLASS"),
              "vorda-e2e-work\0Vorda-e2e-work\0"s);

    // The profile's launcher entry: valid, starting the profile, matching its windows' class.
    const fs::path entry = session.data_home() / "applications" / (kWorkId + ".desktop");
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(entry); }, 10s));
    const auto validated = test::run({.argv = {"desktop-file-validate", entry.string()}});
    EXPECT_TRUE(validated.ok() && validated.out.empty()) << validated.out << validated.err;
    const std::string text = test::read_file(entry);
    EXPECT_NE(text.find("\nStartupWMClass=Vorda-e2e-work\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nName=VORDA work\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=" + std::string(VORDA_E2E_APP) + " --profile work\n"), std::string::npos) << text;
    // The default profile writes no entry of its own (the package installs it).
    EXPECT_FALSE(fs::exists(session.data_home() / "applications" / (std::string(kAppId) + ".desktop")));

    // Each keeps its cookie in its own folder, beside the other's.
    EXPECT_NE(test::read_file(session.data_home() / kAppId / "cookies").find(plain_who), std::string::npos);
    EXPECT_NE(test::read_file(session.data_home() / kWorkId / "cookies").find(work_who), std::string::npos);
    EXPECT_EQ(test::read_file(session.data_home() / kWorkId / "cookies").find(plain_who), std::string::npos);

    ASSERT_TRUE(session.close_app(*work, *work_window));
    ASSERT_TRUE(session.close_app(*plain, *plain_window));
    EXPECT_TRUE(fs::exists(session.home() / ".local" / "state" / kWorkId / "window.ini"));
    EXPECT_TRUE(fs::exists(session.home() / ".local" / "state" / kAppId / "window.ini"));

    // After a restart each sends its own cookie, and only its own.
    std::unique_ptr<test::Child> work_again, plain_again;
    start_and_name(work_again, "work", work_who);
    start_and_name(plain_again, "", plain_who);
}

TEST_F(Profiles, ASecondStartOfAProfileHandsOverAndAnotherProfileOpensItsOwnWindow) {
    std::unique_ptr<test::Child> work;
    ASSERT_FALSE(start_and_name(work, "work").empty());
    const auto work_window = window_of(*work, "work");
    ASSERT_TRUE(work_window);

    // Minimised and not active, so that coming forward is the hand-over's doing.
    test::xdotool(session.display(), {"windowminimize", "--sync", test::window_id_hex(*work_window)});
    ASSERT_TRUE(test::wait_until(
        [&] { return test::net_wm_state(session.display(), *work_window).count("_NET_WM_STATE_HIDDEN") == 1; }, 10s));
    auto again = start("work");
    const auto again_status = again->wait_for_exit(40s);
    ASSERT_TRUE(again_status) << again->stderr_text();
    EXPECT_TRUE(again_status->exited_with(0)) << again_status->describe() << again->stderr_text();
    EXPECT_TRUE(test::wait_until(
        [&] { return test::net_wm_state(session.display(), *work_window).count("_NET_WM_STATE_HIDDEN") == 0; }, 10s));
    EXPECT_TRUE(test::search_windows(session.display(), {.name = "VORDA", .pid = again->pid()}).empty());

    // Another profile and the default are apps of their own: each opens a window and stays.
    std::unique_ptr<test::Child> home, plain;
    ASSERT_FALSE(start_and_name(home, "home").empty());
    ASSERT_FALSE(start_and_name(plain, "").empty());
    EXPECT_TRUE(window_of(*home, "home"));
    EXPECT_TRUE(window_of(*plain, ""));
    EXPECT_FALSE(home->wait_for_exit(0ms));
    EXPECT_FALSE(plain->wait_for_exit(0ms));

    // Quit reaches only its own profile.
    auto quit = start("home", {"--quit"});
    const auto quit_status = quit->wait_for_exit(40s);
    ASSERT_TRUE(quit_status && quit_status->exited_with(0)) << quit->stderr_text();
    const auto home_status = home->wait_for_exit(30s);
    ASSERT_TRUE(home_status) << "the profile did not quit";
    EXPECT_TRUE(home_status->exited_with(0)) << home_status->describe();
    EXPECT_FALSE(work->wait_for_exit(0ms));
    EXPECT_FALSE(plain->wait_for_exit(0ms));
}

TEST_F(Profiles, SignInReturnsFindTheProfilesThatStartedThemWhileTheDefaultRuns) {
    std::unique_ptr<test::Child> plain, work;
    const std::string plain_who = start_and_name(plain, "");
    const std::string work_who = start_and_name(work, "work");
    ASSERT_FALSE(plain_who.empty());
    ASSERT_FALSE(work_who.empty());
    const auto browser_calls = [&] {
        std::vector<test::LauncherCall> out;
        for (auto& c : session.launchers().calls())
            if (c.program == "xdg-open") out.push_back(c);
        return out;
    };
    // Both start a sign-in, the default first: two are pending, the profile's the later.
    const auto sign_in = [&](const std::string& who) -> std::string {
        const size_t before = browser_calls().size();
        publish({{"sign_in", who}});
        if (!test::wait_until([&] { return browser_calls().size() > before; }, 30s)) return {};
        const std::string url = browser_calls().back().argv.back();
        const auto at = url.find("challenge=");
        return at == std::string::npos ? std::string() : url.substr(at + 10);
    };
    const std::string plain_challenge = sign_in(plain_who);
    ASSERT_EQ(plain_challenge.size(), 43u) << plain->stderr_text();
    const std::string work_challenge = sign_in(work_who);
    ASSERT_EQ(work_challenge.size(), 43u) << work->stderr_text();
    EXPECT_TRUE(fs::exists(runtime / kAppId / "pending-sign-in"));
    EXPECT_TRUE(fs::exists(runtime / kAppId / "pending-sign-in.work"));

    // The browser hands each code back through a start with the bare link, as the desktop does.
    const auto give_back = [&](const std::string& challenge) {
        const std::string code =
            code_in(test::https_get(session.site().url("/auth/desktop/start?challenge=" + challenge)));
        ASSERT_FALSE(code.empty());
        auto link_start = session.start_app({"vorda://auth?code=" + code}, {{"XDG_RUNTIME_DIR", runtime.string()}});
        const auto status = link_start->wait_for_exit(40s);
        ASSERT_TRUE(status && status->exited_with(0)) << link_start->stderr_text();
        EXPECT_TRUE(test::search_windows(session.display(), {.name = "VORDA", .pid = link_start->pid()}).empty());
        // The site checks the verifier against the challenge the browser carried.
        const auto exchange = session.site().wait_for_request(
            [&](const test::SiteRequest& r) { return r.path == "/auth/desktop/exchange" && r.body.find(code) != std::string::npos; },
            30s);
        ASSERT_TRUE(exchange);
        EXPECT_EQ(exchange->status, 200) << exchange->body;
        const auto body = nlohmann::json::parse(exchange->body, nullptr, false);
        ASSERT_TRUE(body.is_object());
        EXPECT_EQ(test::s256(body.value("verifier", "")), challenge);
    };

    // The later return goes to the profile that started last, and its window signs in.
    give_back(work_challenge);
    const auto work_landed = session.wait_report("page", "/inbox?via=" + work_who);
    ASSERT_TRUE(work_landed) << work->stderr_text();
    EXPECT_EQ((*work_landed)["who"], work_who);
    EXPECT_EQ((*work_landed)["user"], "Ada Lovelace");
    EXPECT_FALSE(fs::exists(runtime / kAppId / "pending-sign-in.work"));

    // The default is not signed in by it: its page, asked again, has no user.
    publish({});
    const auto plain_now = session.site().wait_for_report(
        [&](const nlohmann::json& r) { return r.value("seq", 0) == seq && r.value("who", "") == plain_who; }, 30s);
    ASSERT_TRUE(plain_now);
    EXPECT_EQ((*plain_now)["user"], nullptr);

    // The other pending one is the default's, which the next return completes, as it always has.
    give_back(plain_challenge);
    const auto plain_landed = session.wait_report("page", "/inbox?via=" + plain_who);
    ASSERT_TRUE(plain_landed) << plain->stderr_text();
    EXPECT_EQ((*plain_landed)["who"], plain_who);
    EXPECT_EQ((*plain_landed)["user"], "Ada Lovelace");
    EXPECT_FALSE(fs::exists(runtime / kAppId / "pending-sign-in"));

    struct stat info;
    ASSERT_EQ(stat((runtime / kAppId).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Marks planted in the runtime folder before a start: a FIFO as the default profile's own mark and
// as another profile's, and a crafted mark of a profile that does not exist naming the running
// app's process. A return link hands over to the default at once and makes no profile, and Quit
// still ends the default.
TEST_F(Profiles, PlantedMarksNeitherHangAStartNorMakeAProfileNorKeepTheAppFromEnding) {
    fs::create_directories(runtime / kAppId);
    fs::permissions(runtime / kAppId, fs::perms::owner_all);
    ASSERT_EQ(mkfifo((runtime / kAppId / "pending-sign-in").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((runtime / kAppId / "pending-sign-in.work").c_str(), 0600), 0);
    std::unique_ptr<test::Child> plain;
    const std::string plain_who = start_and_name(plain, "");
    ASSERT_FALSE(plain_who.empty());
    test::write_file(runtime / kAppId / "pending-sign-in.ghost",
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count() +
                                    60000) +
                         " " + std::to_string(plain->pid()) + "\n");

    auto link_start = session.start_app({"vorda://auth?code=planted"}, {{"XDG_RUNTIME_DIR", runtime.string()}});
    const auto link_status = link_start->wait_for_exit(20s);
    ASSERT_TRUE(link_status) << "the return's start hangs";
    EXPECT_TRUE(link_status->exited_with(0)) << link_status->describe() << link_start->stderr_text();
    // No profile "ghost": no window of it, none of its places (outside the runtime folder, where
    // the planted mark is).
    EXPECT_TRUE(test::search_windows(session.display(), {.name = "^VORDA ghost$"}).empty());
    for (const auto& path : tree(session.home()))
        if (!path.starts_with("run/")) {
            EXPECT_EQ(path.find("ghost"), std::string::npos) << path << " appeared";
        }
    EXPECT_TRUE(plain->running());

    // Quit, as the launcher entry's action asks it: the default ends, and with 0.
    auto quit = start("", {"--quit"});
    ASSERT_TRUE(quit->wait_for_exit(20s));
    const auto status = plain->wait_for_exit(10s);
    ASSERT_TRUE(status) << "the app did not end after Quit";
    EXPECT_TRUE(status->exited_with(0)) << status->describe() << plain->stderr_text();
}

// A package upgrade renames a new executable over the running one: a profile waiting for its
// sign-in still gets the return (started from the new executable), not the default.
TEST_F(Profiles, ASignInSurvivesTheExecutableBeingReplacedByARename) {
    test::TempDir installed("vorda-e2e-installed");
    const fs::path built = fs::path(VORDA_E2E_APP).parent_path();
    const fs::path program = installed / "vorda-e2e";
    const auto put = [&](const fs::path& at) {
        fs::copy_file(VORDA_E2E_APP, at, fs::copy_options::overwrite_existing);
        fs::permissions(at, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    };
    put(program);
    for (const auto& entry : fs::directory_iterator(built))
        if (entry.path().filename().string().starts_with("libvorda-e2e-app"))
            fs::copy_file(entry.path(), installed / entry.path().filename());
    const auto start_installed = [&](std::vector<std::string> args) {
        return session.start_app(std::move(args), {{"XDG_RUNTIME_DIR", runtime.string()}}, program.string());
    };

    const size_t before = session.site().reports().size();
    auto work = start_installed({"--profile", "work"});
    const auto first = first_report_after(before);
    ASSERT_TRUE(first) << work->stderr_text();
    const std::string work_who = (*first)["nonce"];
    ASSERT_TRUE(session.wait_report("set", work_who)) << work->stderr_text();
    const auto browser_calls = [&] {
        size_t n = 0;
        for (auto& c : session.launchers().calls()) n += c.program == "xdg-open";
        return n;
    };
    publish({{"sign_in", work_who}});
    ASSERT_TRUE(test::wait_until([&] { return browser_calls() > 0; }, 30s)) << work->stderr_text();
    std::string url;
    for (auto& c : session.launchers().calls())
        if (c.program == "xdg-open") url = c.argv.back();
    const std::string challenge = url.substr(url.find("challenge=") + 10);
    ASSERT_TRUE(fs::exists(runtime / kAppId / "pending-sign-in.work"));

    // The upgrade: the new file beside, renamed over the old one.
    put(installed / "vorda-e2e.new");
    fs::rename(installed / "vorda-e2e.new", program);
    ASSERT_NE(base_exe(work->pid()).find("(deleted)"), std::string::npos) << base_exe(work->pid());

    const std::string code = code_in(test::https_get(session.site().url("/auth/desktop/start?challenge=" + challenge)));
    ASSERT_FALSE(code.empty());
    auto link_start = start_installed({"vorda://auth?code=" + code});
    const auto link_status = link_start->wait_for_exit(40s);
    ASSERT_TRUE(link_status && link_status->exited_with(0)) << link_start->stderr_text();
    EXPECT_TRUE(test::search_windows(session.display(), {.name = "VORDA", .pid = link_start->pid()}).empty());
    const auto landed = session.wait_report("page", "/inbox?via=" + work_who);
    ASSERT_TRUE(landed) << work->stderr_text();
    EXPECT_EQ((*landed)["who"], work_who);
    EXPECT_EQ((*landed)["user"], "Ada Lovelace");
    EXPECT_FALSE(fs::exists(runtime / kAppId / "pending-sign-in.work"));
    work->terminate(5s);
}

// Started from another AppImage, the app inherits its APPIMAGE and APPDIR: the entries it writes
// still start the running program, never that other one.
TEST_F(Profiles, AnInheritedAppImageIsNotWhatTheEntriesStart) {
    test::TempDir other("vorda-e2e-other-image");
    const fs::path image = other / "Other.AppImage";
    test::write_file(image, "not this program");
    auto work = session.start_app({"--profile", "work"}, {{"XDG_RUNTIME_DIR", runtime.string()},
                                                          {"APPIMAGE", image.string()},
                                                          {"APPDIR", (other / "mount").string()}});
    ASSERT_TRUE(window_of(*work, "work")) << work->stderr_text();
    const fs::path entry = session.data_home() / "applications" / (kWorkId + ".desktop");
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(entry); }, 10s));
    const std::string text = test::read_file(entry);
    EXPECT_NE(text.find("\nExec=" + std::string(VORDA_E2E_APP) + " --profile work\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Other.AppImage"), std::string::npos) << text;
    work->terminate(5s);
}

TEST_F(Profiles, ABadNameEndsTheStartWithOneLineAndStatusTwoMakingNothing) {
    const auto before = tree(session.home());
    const std::vector<std::vector<std::string>> cases = {
        {"--profile", "two words"}, {"--profile", ""},          {"--profile", std::string(33, 'a')},
        {"--profile", "../up"},     {"--profile", "dot.ted"},   {"--profile"},
        {"--remove-profile", "a/b"}, {"--profile", "a", "--profile", "b"}, {"--profile", "--quit"},
        {"--profile", "--hidden"},  {"--profile", "_x"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        auto app = session.start_app(args, {{"XDG_RUNTIME_DIR", runtime.string()}});
        const auto status = app->wait_for_exit(30s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->exited_with(2)) << status->describe();
        const std::string err = app->stderr_text();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.rfind("vorda-e2e: --", 0), 0u) << err;
        EXPECT_TRUE(app->stdout_text().empty());
    }
    EXPECT_EQ(tree(session.home()), before);
    EXPECT_TRUE(fs::is_empty(runtime));
}

TEST_F(Profiles, RemovalRefusesWhileTheProfileRunsAndThenRemovesExactlyItsOwn) {
    // The default's and another profile's files, which must stay.
    for (const std::string profile : {"", "home"}) {
        std::unique_ptr<test::Child> app;
        ASSERT_FALSE(start_and_name(app, profile).empty());
        const auto window = window_of(*app, profile);
        ASSERT_TRUE(window);
        ASSERT_TRUE(session.close_app(*app, *window));
    }
    std::unique_ptr<test::Child> work;
    ASSERT_FALSE(start_and_name(work, "work").empty());
    const auto work_window = window_of(*work, "work");
    ASSERT_TRUE(work_window);
    const fs::path entry = session.data_home() / "applications" / (kWorkId + ".desktop");
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(entry); }, 10s));

    const auto remove = [&] {
        auto removal = session.start_app({"--remove-profile", "work"}, {{"XDG_RUNTIME_DIR", runtime.string()}});
        const auto status = removal->wait_for_exit(40s);
        EXPECT_TRUE(status);
        return std::make_tuple(status.value_or(test::ExitStatus{test::ExitStatus::Kind::Signaled, 0, 0}),
                               removal->stdout_text(), removal->stderr_text());
    };

    // Running: refused, nothing touched, the profile goes on.
    {
        const auto [status, out, err] = remove();
        EXPECT_TRUE(status.exited_with(1)) << status.describe() << err;
        EXPECT_NE(err.find("profile work is running"), std::string::npos) << err;
        EXPECT_TRUE(out.empty()) << out;
    }
    EXPECT_FALSE(work->wait_for_exit(0ms));
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_TRUE(fs::exists(session.data_home() / kWorkId / "cookies"));

    ASSERT_TRUE(session.close_app(*work, *work_window));
    // Files of its own that a start at login would have: the choices and the autostart entry.
    test::write_file(session.home() / "config" / kWorkId / "preferences.ini", "[Background]\nStartAtLogin=true\n");
    test::write_file(session.home() / "config" / "autostart" / (kWorkId + ".desktop"), "[Desktop Entry]\n");
    const auto stopped = tree(session.home());
    // (The engine's cache folder is there when the engine wrote to it.)
    std::vector<fs::path> own;
    for (const auto& path : {session.data_home() / kWorkId, session.home() / "cache" / kWorkId,
                             session.home() / ".local" / "state" / kWorkId, session.home() / "config" / kWorkId, entry,
                             session.home() / "config" / "autostart" / (kWorkId + ".desktop")})
        if (fs::exists(path)) own.push_back(path);
    EXPECT_GE(own.size(), 5u);
    {
        const auto [status, out, err] = remove();
        EXPECT_TRUE(status.exited_with(0)) << status.describe() << err;
        // It says what it removes, each path on a line of its own.
        std::string expected = "Removing profile work:\n";
        for (const auto& path : own) expected += "  " + path.string() + "\n";
        EXPECT_EQ(out, expected);
    }
    // Exactly those went: the default's and the other profile's files all stay.
    std::set<std::string> expected;
    for (const auto& path : stopped) {
        const fs::path full = session.home() / path;
        bool under_own = false;
        for (const auto& place : own) {
            const auto rel = fs::relative(full, place);
            if (!rel.empty() && *rel.begin() != "..") under_own = true;
        }
        if (!under_own) expected.insert(path);
    }
    EXPECT_EQ(tree(session.home()), expected);
    EXPECT_TRUE(fs::exists(session.data_home() / kAppId / "cookies"));
    EXPECT_TRUE(fs::exists(session.data_home() / (std::string(kAppId) + ".profile-home") / "cookies"));
    EXPECT_TRUE(fs::exists(session.data_home() / "applications" / (std::string(kAppId) + ".profile-home.desktop")));

    // Again: there is nothing of it left to remove.
    const auto [status, out, err] = remove();
    EXPECT_TRUE(status.exited_with(1)) << status.describe();
    EXPECT_NE(err.find("there is no profile work"), std::string::npos) << err;
}

TEST(ProfilePanel, EachRunningProfileHasItsOwnItemLabelledWithItsName) {
    DesktopSession session({.panel = true});
    session.page("/app", kPage);
    auto plain = session.start_app();
    auto work = session.start_app({"--profile", "work"});
    ASSERT_TRUE(test::wait_until([&] { return session.panel()->items().size() == 2; }, 30s))
        << plain->stderr_text() << work->stderr_text();
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& item : session.panel()->items()) {
        test::PanelHost host(session.bus(), item);
        seen.insert({host.string_property("Title").value_or(""), host.string_property("Id").value_or("")});
        // The same theme icon for every profile.
        EXPECT_EQ(host.string_property("IconName"), kAppId);
    }
    EXPECT_EQ(seen, (std::set<std::pair<std::string, std::string>>{{"VORDA", kAppId}, {"VORDA work", kWorkId}}));
}
