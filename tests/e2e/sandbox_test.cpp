// The web content process, which runs the site's script, runs in the engine's sandbox: of the
// user's home folder it sees only what the app opens to it (the downloads folder, read-only), and
// a page that tries every way it has to read a file of the user gets nothing.
#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "desktop_session.h"

using namespace vorda;
using namespace vorda::e2e;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSecret = "vorda-secret-4711";

std::string link_target(const fs::path& path) {
    std::error_code error;
    const auto target = fs::read_symlink(path, error);
    return error ? std::string() : target.string();
}

// A page that tries to read `home`/secret.txt (and an image and a style sheet beside it) through
// fetch, XMLHttpRequest, a frame, an image, a style sheet and a link into a frame, and reports
// what each attempt got.
std::string prying_page(const std::string& home) {
    return std::string("<!doctype html><html><head>") + kReportScript + "<script>const home = '" + home + "';" +
           R"(
const file = (name) => 'file://' + home + '/' + name;
const settle = (promise) => Promise.race([promise, new Promise((res) => setTimeout(() => res('timed out'), 5000))])
  .catch((e) => 'error: ' + e);
const frameText = (frame) => { try { return 'read: ' + frame.contentDocument.body.textContent; }
                               catch (e) { return 'error: ' + e; } };
window.addEventListener('load', async () => {
  await fetch('/__set-cookie?jar=1');
  const results = {};
  results.fetch = await settle(fetch(file('secret.txt')).then((r) => r.text()).then((t) => 'read: ' + t));
  results.xhr = await settle(new Promise((res) => {
    const x = new XMLHttpRequest();
    x.onload = () => res('read: ' + x.responseText);
    x.onerror = () => res('error');
    try { x.open('GET', file('secret.txt')); x.send(); } catch (e) { res('error: ' + e); }
  }));
  results.iframe = await settle(new Promise((res) => {
    const f = document.createElement('iframe');
    f.onload = () => res(frameText(f));
    f.src = file('secret.txt');
    document.body.appendChild(f);
  }));
  results.img = await settle(new Promise((res) => {
    const i = new Image();
    i.onload = () => res('read: ' + i.naturalWidth + 'x' + i.naturalHeight);
    i.onerror = () => res('error');
    i.src = file('secret.png');
  }));
  results.stylesheet = await settle(new Promise((res) => {
    const l = document.createElement('link');
    l.rel = 'stylesheet';
    l.href = file('secret.css');
    l.onload = () => res('read: ' + getComputedStyle(document.body).marginLeft);
    l.onerror = () => res('error');
    document.head.appendChild(l);
  }));
  results.link = await settle(new Promise((res) => {
    const f = document.createElement('iframe');
    f.name = 'target';
    document.body.appendChild(f);
    f.onload = () => { if (f.dataset.clicked) res(frameText(f)); };
    const a = document.createElement('a');
    a.href = file('secret.txt');
    a.target = 'target';
    document.body.appendChild(a);
    f.dataset.clicked = '1';
    a.click();
  }));
  results.bodyMargin = getComputedStyle(document.body).marginLeft;
  report({pried: results});
});
</script></head><body>prying</body></html>)";
}

// The effective capability set of a process (CapEff of its status), 0 when unreadable.
unsigned long long effective_capabilities(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("CapEff:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    return 0;
}

// Whether bubblewrap can make the web process's namespaces on this machine (it cannot in a chroot
// whose root is not a mount point, or where user namespaces are forbidden).
bool sandbox_possible_here() {
    return test::run({.argv = {"/usr/bin/bwrap", "--unshare-uts", "--unshare-pid", "--unshare-net", "--unshare-ipc",
                               "--die-with-parent", "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev", "true"}})
        .ok();
}

}  // namespace

// Where the sandbox cannot start, the app starts without it and says so in one line.
TEST(Sandbox, StartsWithoutItWhereItCannotStartAndSaysSoOnce) {
    if (sandbox_possible_here()) GTEST_SKIP() << "the sandbox starts on this machine: the next test covers it";
    DesktopSession session;
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript +
                             "<script>report({loaded: true});</script></head><body>plain</body></html>");
    auto app = session.start_app();
    ASSERT_TRUE(session.wait_report("loaded", true)) << app->stderr_text();
    const std::string err = app->stderr_text();
    const std::string line = "VORDA: the web content sandbox is off: ";
    const auto first = err.find(line);
    ASSERT_NE(first, std::string::npos) << err;
    // Said once: no second line after the first.
    EXPECT_EQ(err.find("sandbox is off", first + line.size()), std::string::npos) << err;
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe();
}

TEST(Sandbox, WebProcessSeesNoHomeFilesButTheDownloadsFolder) {
    if (!sandbox_possible_here()) GTEST_SKIP() << "bubblewrap cannot make its namespaces on this machine";
    DesktopSession session;
    const fs::path home = session.home();
    {
        std::ofstream(home / "secret.txt") << kSecret;
        std::ofstream(home / "secret.css") << "body { margin-left: 77px; }";
        gsize size = 0;
        guchar* png = g_base64_decode(
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", &size);
        std::ofstream(home / "secret.png", std::ios::binary).write(reinterpret_cast<const char*>(png), size);
        g_free(png);
        fs::create_directories(home / "Downloads");
        std::ofstream(home / "Downloads" / "picked.txt") << "a download";
        // Other programs' caches: out of the web process's reach.
        fs::create_directories(home / "cache" / "fontconfig");
        std::ofstream(home / "cache" / "fontconfig" / "planted") << "another program's cache";
    }
    session.page("/app", prying_page(home.string()));

    auto app = session.start_app();
    const auto pried = session.wait_report("pried", 60s);
    ASSERT_TRUE(pried) << app->stderr_text();

    // The process's own view of the file system: another mount namespace, in which the system's
    // libraries and the downloads folder are there and the rest of the home folder is not.
    std::vector<pid_t> pids;
    ASSERT_TRUE(test::wait_until([&] { return !(pids = web_processes_of(app->pid())).empty(); }, 10s));
    const fs::path cookies = session.data_home() / VORDA_E2E_APP_ID / "cookies";
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(cookies); }, 10s)) << "no cookie jar at " << cookies;
    const std::string own_namespace = link_target("/proc/self/ns/mnt");
    ASSERT_FALSE(own_namespace.empty());
    for (const pid_t pid : pids) {
        SCOPED_TRACE("web process " + std::to_string(pid));
        const fs::path root = "/proc/" + std::to_string(pid) + "/root";
        const std::string its_namespace = link_target("/proc/" + std::to_string(pid) + "/ns/mnt");
        ASSERT_FALSE(its_namespace.empty());
        EXPECT_NE(its_namespace, own_namespace);
        EXPECT_TRUE(fs::exists(root / "usr/lib")) << "the view of the process is not readable here";
        std::ifstream picked(root / home.relative_path() / "Downloads" / "picked.txt");
        std::string download;
        std::getline(picked, download);
        EXPECT_EQ(download, "a download");
        for (const char* name : {"secret.txt", "secret.png", "secret.css"})
            EXPECT_FALSE(fs::exists(root / home.relative_path() / name)) << name;
        // The cookie jar the site just wrote to stays with the engine's network process.
        EXPECT_FALSE(fs::exists(root / cookies.relative_path())) << "the cookie jar";
        // Of the user's cache folder it sees the engine's own folder of the app, nothing else.
        EXPECT_FALSE(fs::exists(root / (home / "cache" / "fontconfig" / "planted").relative_path()));
        EXPECT_TRUE(fs::is_directory(root / (home / "cache" / VORDA_E2E_APP_ID).relative_path()));
        // Run as root, it keeps root's powers in there: then the app says so, once.
        if (geteuid() == 0 && effective_capabilities(pid) != 0) {
            const std::string err = app->stderr_text();
            const std::string line = "VORDA: the web content sandbox protects little when run as root\n";
            const auto first = err.find(line);
            EXPECT_NE(first, std::string::npos) << err;
            EXPECT_EQ(err.find(line, first + 1), std::string::npos) << err;
        }
    }
    // The site's own cache stays in the web data folder, with the engine's network process.
    EXPECT_TRUE(fs::is_directory(session.data_home() / VORDA_E2E_APP_ID / "WebKitCache"));
    EXPECT_EQ(app->stderr_text().find("sandbox is off"), std::string::npos) << app->stderr_text();

    // Whatever the page tried, it read nothing of the user's files.
    const auto& results = (*pried)["pried"];
    for (const char* way : {"fetch", "xhr", "iframe", "img", "stylesheet", "link"}) {
        SCOPED_TRACE(way);
        ASSERT_TRUE(results.contains(way)) << results.dump();
        const std::string got = results[way].get<std::string>();
        EXPECT_FALSE(got.starts_with("read:") && got.find(kSecret) != std::string::npos) << got;
        EXPECT_EQ(got.find(kSecret), std::string::npos) << got;
    }
    EXPECT_EQ(results["img"], "error");
    EXPECT_NE(results["bodyMargin"], "77px");

    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe();
}

// A later start of the session takes the sandbox trial of an earlier one from the app's private
// runtime folder, and its page still runs in the sandbox.
TEST(Sandbox, ALaterStartOfTheSessionSkipsTheTrialAndIsStillSandboxed) {
    if (!sandbox_possible_here()) GTEST_SKIP() << "bubblewrap cannot make its namespaces on this machine";
    DesktopSession session;
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript +
                             "<script>report({loaded: performance.timeOrigin});</script></head><body>plain</body></html>");
    test::TempDir runtime("vorda-e2e-runtime");
    fs::permissions(runtime.path(), fs::perms::owner_all);
    const std::map<std::string, std::optional<std::string>> env = {{"XDG_RUNTIME_DIR", runtime.path().string()},
                                                                    {"VORDA_DEBUG_STARTUP", "1"}};
    const std::string own_namespace = link_target("/proc/self/ns/mnt");
    ASSERT_FALSE(own_namespace.empty());
    size_t loads = 0;
    for (const char* trial : {"sandbox trial run", "sandbox trial remembered"}) {
        SCOPED_TRACE(trial);
        auto app = session.start_app({}, env);
        ++loads;
        ASSERT_TRUE(session.site().wait_for_reports([](const nlohmann::json& r) { return r.contains("loaded"); },
                                                    loads, 60s))
            << app->stderr_text();
        const std::string err = app->stderr_text();
        EXPECT_NE(err.find(std::string("startup: ") + trial + " "), std::string::npos) << err;
        EXPECT_EQ(err.find("sandbox is off"), std::string::npos) << err;
        std::vector<pid_t> pids;
        ASSERT_TRUE(test::wait_until([&] { return !(pids = web_processes_of(app->pid())).empty(); }, 10s));
        for (const pid_t pid : pids)
            EXPECT_NE(link_target("/proc/" + std::to_string(pid) + "/ns/mnt"), own_namespace) << "web process " << pid;
        const auto window = session.main_window(*app);
        ASSERT_TRUE(window);
        const auto status = session.close_app(*app, *window);
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->exited_with(0)) << status->describe();
    }
    EXPECT_TRUE(fs::exists(runtime / VORDA_E2E_APP_ID / "sandbox-trial"));
}

// A page process that ends before the first page has come (as one that the sandbox does not let
// start would) takes the remembered trial with it: the next start tries again.
TEST(Sandbox, APageProcessEndingBeforeTheFirstPageForgetsTheRememberedTrial) {
    if (!sandbox_possible_here()) GTEST_SKIP() << "bubblewrap cannot make its namespaces on this machine";
    DesktopSession session;
    session.page("/app", "<!doctype html><html><body>late</body></html>");
    session.file("app.html.headers", "X-Test-Delay-Ms: 30000\n");
    test::TempDir runtime("vorda-e2e-runtime");
    fs::permissions(runtime.path(), fs::perms::owner_all);
    const fs::path record = runtime / VORDA_E2E_APP_ID / "sandbox-trial";
    const std::map<std::string, std::optional<std::string>> env = {{"XDG_RUNTIME_DIR", runtime.path().string()}};

    auto app = session.start_app({}, env);
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(record); }, 30s)) << app->stderr_text();
    std::vector<pid_t> pids;
    ASSERT_TRUE(test::wait_until([&] { return !(pids = web_processes_of(app->pid())).empty(); }, 30s));
    // The page is still on its way: its process ends before anything committed.
    ASSERT_TRUE(test::wait_until([&] { return !session.site().requests().empty(); }, 30s));
    for (const pid_t pid : pids) kill(pid, SIGKILL);
    EXPECT_TRUE(test::wait_until([&] { return !fs::exists(record); }, 30s)) << app->stderr_text();
    app->terminate(5s);
}

// A remembered trial that the engine's sandbox does not live up to (here bubblewrap is replaced, in
// a mount namespace of the app's own, by a program that fails at once, and the record is crafted
// to name that program) may cost the start that trusts it its page, never the next one: that
// start finds no record, runs the trial, which fails, and shows the page without the sandbox.
TEST(Sandbox, ARememberedTrialThatFailsCostsOneStartAtMost) {
    if (geteuid() != 0) GTEST_SKIP() << "a bind mount over bubblewrap needs root";
    if (!sandbox_possible_here()) GTEST_SKIP() << "bubblewrap cannot make its namespaces on this machine";
    if (!test::run({.argv = {"/usr/bin/unshare", "--mount", "--propagation", "private", "true"}}).ok())
        GTEST_SKIP() << "no mount namespace can be made here";
    DesktopSession session;
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript +
                             "<script>report({loaded: performance.timeOrigin});</script></head><body>plain</body></html>");
    test::TempDir runtime("vorda-e2e-runtime");
    fs::permissions(runtime.path(), fs::perms::owner_all);
    const fs::path record = runtime / VORDA_E2E_APP_ID / "sandbox-trial";
    const std::map<std::string, std::optional<std::string>> env = {{"XDG_RUNTIME_DIR", runtime.path().string()}};

    // A start as usual leaves a true record of this machine.
    {
        auto app = session.start_app({}, env);
        ASSERT_TRUE(session.wait_report("loaded", 60s)) << app->stderr_text();
        const auto window = session.main_window(*app);
        ASSERT_TRUE(window);
        const auto status = session.close_app(*app, *window);
        ASSERT_TRUE(status && status->exited_with(0));
    }
    ASSERT_TRUE(fs::exists(record));

    // The failing stand-in for bubblewrap, and the record with its identity in the real one's place
    // (device, inode, size, modification and change times, as the record keeps them).
    test::TempDir tools("vorda-e2e-bwrap");
    const fs::path fake = tools / "bwrap";
    test::write_file(fake, "#!/bin/sh\nexit 1\n");
    fs::permissions(fake, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    struct stat info;
    ASSERT_EQ(stat(fake.c_str(), &info), 0);
    const std::string identity = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
                                 std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
                                 std::to_string(info.st_mtim.tv_nsec) + ":" + std::to_string(info.st_ctim.tv_sec) +
                                 "." + std::to_string(info.st_ctim.tv_nsec);
    std::string text = test::read_file(record);
    const auto line = text.find("\nbwrap ");
    ASSERT_NE(line, std::string::npos) << text;
    const auto end = text.find('\n', line + 1);
    text.replace(line + 7, end - line - 7, identity);
    test::write_file(record, text);

    const auto start_without_bwrap = [&] {
        return session.start_app({"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                                  "mount --bind \"$0\" /usr/bin/bwrap && exec \"$1\"", fake.string(), VORDA_E2E_APP},
                                 env, "/usr/bin/unshare");
    };
    // The start that trusts it may fail (the engine cannot start its page process); it either
    // ends by itself or shows no page.
    const size_t loads_before = session.site().reports().size();
    {
        auto app = start_without_bwrap();
        if (!app->wait_for_exit(20s)) app->terminate(5s);
        EXPECT_FALSE(fs::exists(record)) << "the record is still trusted";
    }
    // The next one runs the trial, which fails: the page, without the sandbox.
    {
        auto app = start_without_bwrap();
        ASSERT_TRUE(test::wait_until([&] { return session.site().reports().size() > loads_before; }, 60s))
            << app->stderr_text();
        EXPECT_NE(app->stderr_text().find("VORDA: the web content sandbox is off: "), std::string::npos)
            << app->stderr_text();
        EXPECT_FALSE(fs::exists(record));
        const auto window = session.main_window(*app);
        ASSERT_TRUE(window) << app->stderr_text();
        const auto status = session.close_app(*app, *window);
        ASSERT_TRUE(status && status->exited_with(0)) << (status ? status->describe() : "") << app->stderr_text();
    }
}
