// The command bridge as the site meets it: which pages may run which commands, what frames can
// reach, host events, and the window commands and drag regions acting on the real window.
#include <filesystem>
#include <fstream>
#include <set>

#include "desktop_session.h"

using namespace vorda;
using namespace vorda::e2e;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kOtherPort = 18444;
const std::string kSite = "https://localhost:" + std::to_string(VORDA_E2E_SITE_PORT);
const std::string kOtherSite = "https://localhost:" + std::to_string(kOtherPort);
const std::string kReport = kSite + "/__report";

const std::set<std::string> kAllowed = {
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:notification|is_permission_granted",
    "plugin:notification|notify",
    "plugin:notification|permission_state",
    "plugin:notification|request_permission",
    "plugin:opener|open_url",
    "plugin:window|close",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_maximized",
    "plugin:window|minimize",
    "plugin:window|start_dragging",
    "plugin:window|toggle_maximize",
};

// Commands of probe.js outside the thirteen, with the application commands.
const std::vector<std::string> kOutsideTheList = {
    "plugin:event|emit",          "plugin:opener|open_path",          "plugin:deep-link|register",
    "plugin:webview|set_webview_zoom", "plugin:window|set_title",     "plugin:no-such-service|anything",
    "plugin:Window|minimize",
};
const std::vector<std::string> kApplicationCommands = {"greet", "window|minimize"};

std::string html_escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '"') out += "&quot;";
        else if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else out += c;
    }
    return out;
}

std::string percent_encode(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || std::string_view("-._~/:=,;").find(char(c)) != std::string_view::npos) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string probe_script(const std::string& label, const std::string& next) {
    return "<script src=\"" + kSite + "/bridge/probe.js\" data-label=\"" + label + "\" data-report=\"" + kReport +
           "\" data-next=\"" + html_escape(next) + "\"></script>";
}

std::string probe_page(const std::string& label, const std::string& next) {
    return "<!doctype html><html><head><title>probe</title>" + probe_script(label, next) +
           "</head><body>" + label + "</body></html>";
}

// The rows of the address table that the window can show: where the page is, how the test
// writes it, and whether the site's grant covers it.
struct AddressRow {
    std::string label;
    std::string url;   // what the window is sent to
    std::string file;  // the page file on the site that serves it (empty: a data: page)
    bool other_site = false;
    bool allowed = true;
};

// The answer of an allowed command from probe.js, on a page in the main window.
void expect_allowed_answer(const std::string& label, const std::string& command, const json& result) {
    SCOPED_TRACE(label + " " + command + " -> " + result.dump());
    if (command == "plugin:event|listen") {
        ASSERT_TRUE(result["ok"].get<bool>());
        EXPECT_TRUE(result["value"].is_number_unsigned());
    } else if (command == "plugin:notification|is_permission_granted") {
        EXPECT_EQ(result, json({{"ok", true}, {"value", true}}));
    } else if (command == "plugin:notification|request_permission") {
        EXPECT_EQ(result, json({{"ok", true}, {"value", "granted"}}));
    } else if (command == "plugin:notification|permission_state") {
        EXPECT_EQ(result, json({{"ok", false}, {"error", "Command permission_state not found"}}));
    } else if (command == "plugin:window|is_maximized") {
        EXPECT_EQ(result, json({{"ok", true}, {"value", false}}));
    } else if (command.starts_with("plugin:window|")) {
        // Sent with the label of no window: the command ran and looked the window up.
        EXPECT_EQ(result, json({{"ok", false}, {"error", "window not found"}}));
    } else {
        // unlisten, notify, open_url
        EXPECT_EQ(result, json({{"ok", true}, {"value", nullptr}}));
    }
}

// Writes `html` as `path` on a site root folder, as the test site serves it.
void write_page(const fs::path& root, std::string path, const std::string& html) {
    path = path.substr(path.find_first_not_of('/'));
    if (fs::path(path).extension().empty() && !path.ends_with("/")) path += ".html";
    if (path.ends_with("/")) path += "index.html";
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path, std::ios::binary) << html;
}

}  // namespace

namespace {

// A second copy of the site on another port of the site's host: the navigation rules let the
// window go there, the access table does not cover it.
class OtherPortSite {
public:
    OtherPortSite() {
        fs::copy(fs::path(VORDA_E2E_FIXTURES) / "bridge", m_root.path() / "bridge", fs::copy_options::recursive);
        test::TestSiteOptions options;
        options.root = m_root.path();
        options.port = kOtherPort;
        m_site = std::make_unique<test::TestSite>(options);
    }
    void page(const std::string& path, const std::string& html) { write_page(m_root.path(), path, html); }
    test::TestSite& site() { return *m_site; }

private:
    test::TempDir m_root{"vorda-e2e-other-site"};
    std::unique_ptr<test::TestSite> m_site;
};

std::optional<json> wait_probe(DesktopSession& session, const std::string& label, std::chrono::milliseconds timeout) {
    const auto report = session.site().wait_for_report(
        [&](const json& r) { return r.is_object() && r.contains("probe") && r["probe"].value("label", "") == label; },
        timeout);
    if (!report) return std::nullopt;
    return (*report)["probe"];
}

}  // namespace

// Every page the window can be on, each calling every command of probe.js: site pages with any
// path, query and fragment get the thirteen; the same path on another port, and a data: page
// reached from the site, get nothing. Identifiers outside the thirteen are refused everywhere
// as not allowed, identifiers without "plugin:" as not found.
TEST(BridgeAccess, TheSiteWithAnyPathQueryAndFragmentGetsTheThirteenAndNoOtherPageAnything) {
    DesktopSession session;
    OtherPortSite other;

    const std::string data_page =
        "data:text/html," + percent_encode("<!doctype html><title>data</title>" + probe_script("data", ""));
    const std::vector<AddressRow> rows = {
        {"start", kSite + "/app", "/app"},
        {"deep-path", kSite + "/bridge/rows/a/b/c/page.html?x=1&y=two%20words&z=%2F..%2F#frag/ment?with=query",
         "/bridge/rows/a/b/c/page.html"},
        {"query", kSite + "/bridge/rows/q?only=query&empty=", "/bridge/rows/q"},
        {"fragment", kSite + "/bridge/rows/f#only-fragment", "/bridge/rows/f"},
        {"folder", kSite + "/bridge/rows/folder/?", "/bridge/rows/folder/index.html"},
        {"other-port", kOtherSite + "/bridge/rows/q?only=query#frag", "/bridge/rows/q", true, false},
        {"data", data_page, "", false, false},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string next = i + 1 < rows.size() ? rows[i + 1].url : "";
        if (rows[i].file.empty()) continue;
        if (rows[i].other_site)
            other.page(rows[i].file, probe_page(rows[i].label, next));
        else
            session.page(rows[i].file, probe_page(rows[i].label, next));
    }

    auto app = session.start_app();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto probe = wait_probe(session, row.label, 30s);
        ASSERT_TRUE(probe) << "no report from " << row.url << "\n" << app->stderr_text();
        EXPECT_EQ((*probe)["href"], row.url);
        const json& results = (*probe)["results"];
        EXPECT_EQ(results.size(), kAllowed.size() + kOutsideTheList.size() + kApplicationCommands.size());
        for (const auto& command : kAllowed) {
            ASSERT_TRUE(results.contains(command)) << command;
            if (row.allowed)
                expect_allowed_answer(row.label, command, results[command]);
            else
                EXPECT_EQ(results[command], json({{"ok", false}, {"error", "Command " + command + " not allowed by ACL"}}));
        }
        for (const auto& command : kOutsideTheList)
            EXPECT_EQ(results[command], json({{"ok", false}, {"error", "Command " + command + " not allowed by ACL"}}));
        for (const auto& command : kApplicationCommands)
            EXPECT_EQ(results[command], json({{"ok", false}, {"error", "Command " + command + " not found"}}));

        // What the allowed commands did on the desktop.
        const std::string opened = "https://example.org/opened-by/" + row.label;
        const auto notified = [&](const test::NotifyCall& call) { return call.summary == "probe " + row.label; };
        if (row.allowed) {
            const auto call = session.launchers().wait_for_call(
                [&](const test::LauncherCall& c) { return c.program == "xdg-open" && c.argv == std::vector{opened}; },
                10s);
            EXPECT_TRUE(call) << opened;
            const auto note = session.desktop().wait_for_notify(notified, 10s);
            ASSERT_TRUE(note);
            EXPECT_EQ(note->body, "from " + row.label);
        }
    }

    // The refused pages did nothing: checked after the last page has reported.
    for (const auto& row : rows) {
        if (row.allowed) continue;
        for (const auto& call : session.launchers().calls())
            EXPECT_NE(call.argv, std::vector<std::string>{"https://example.org/opened-by/" + row.label});
        for (const auto& call : session.desktop().notify_calls()) EXPECT_NE(call.summary, "probe " + row.label);
    }
    EXPECT_TRUE(app->running());
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    const auto status = session.close_app(*app, *window);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << status->describe();
}

// Another scheme, another host, a sub-domain of the site: the window never shows such a page
// (the navigation hands it to the desktop), so no page there can ask for anything.
TEST(BridgeAccess, PagesOnAnotherSchemeHostOrSubDomainNeverLoadInTheWindow) {
    DesktopSession session;
    const std::vector<std::string> addresses = {
        "http://localhost:" + std::to_string(VORDA_E2E_SITE_PORT) + "/bridge/rows/elsewhere",
        "https://127.0.0.1:" + std::to_string(VORDA_E2E_SITE_PORT) + "/bridge/rows/elsewhere",
        "https://sub.localhost:" + std::to_string(VORDA_E2E_SITE_PORT) + "/bridge/rows/elsewhere",
    };
    session.page("/bridge/rows/elsewhere", probe_page("elsewhere", ""));
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + R"(
<script>
  const addresses = )" + json(addresses).dump() + R"(;
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  (async () => {
    for (const address of addresses) { location.href = address; await wait(300); }
    report({stillHere: location.href});
  })();
</script></head><body>start</body></html>)");

    auto app = session.start_app();
    const auto still = session.wait_report("stillHere");
    ASSERT_TRUE(still) << app->stderr_text();
    EXPECT_EQ((*still)["stillHere"], kSite + "/app");
    for (const auto& address : addresses) {
        EXPECT_TRUE(session.launchers().wait_for_call(
            [&](const test::LauncherCall& c) { return c.program == "xdg-open" && c.argv == std::vector{address}; }, 10s))
            << address;
    }
    for (const auto& request : session.site().requests()) EXPECT_NE(request.path, "/bridge/rows/elsewhere");
    EXPECT_FALSE(wait_probe(session, "elsewhere", 0ms));
    const auto window = session.main_window(*app);
    ASSERT_TRUE(window);
    EXPECT_TRUE(session.close_app(*app, *window));
}

TEST(Scratch, DataNavigation) {
    DesktopSession session;
    const std::string inline_page = "data:text/html," + percent_encode(
        "<!doctype html><script>new Image().src='" + kSite + "/__status?code=204&from=inline-' + typeof window.__VORDA_IPC__;"
        "fetch('" + kReport + "', {method:'POST', body: JSON.stringify({fromData: location.href.slice(0,20), ipc: typeof window.__VORDA_IPC__})});</script>");
    session.page("/app", std::string("<!doctype html><html><head>") + kReportScript + R"(
<script>
  setTimeout(() => { report({going: 1}); location.href = )" + json(inline_page).dump() + R"(; }, 500);
  setTimeout(() => report({stillHere: location.href}), 3000);
</script></head><body>start</body></html>)");
    auto app = session.start_app();
    const auto r = session.wait_report("fromData", 10s);
    std::cerr << (r ? r->dump() : "none") << "\n";
    for (auto& q : session.site().requests()) std::cerr << q.method << " " << q.path << "?" << q.query << "\n";
    for (auto& c : session.launchers().calls()) std::cerr << "launch " << c.argv[0] << "\n";
    std::cerr << app->stderr_text();
}
