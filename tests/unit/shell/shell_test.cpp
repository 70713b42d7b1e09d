#include <gtest/gtest.h>

#include "vorda/shell/access_table.h"
#include "vorda/shell/plugin.h"
#include "vorda/shell/settings.h"
#include "web_data.h"

using namespace vorda::shell;

namespace {

const char* const kCommands[] = {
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

AccessTable site_table() {
    AccessTable table;
    for (const char* command : kCommands) {
        table.commands[command].push_back({PageKind::Local, {}, {"main"}, {}});
        table.commands[command].push_back({PageKind::Remote, "https://site.example/*", {"main"}, {}});
    }
    return table;
}

}  // namespace

TEST(AccessDecision, SitePagesMayCallEachAllowedCommand) {
    const AccessTable table = site_table();
    const char* const pages[] = {
        "https://site.example/app",
        "https://site.example/",
        "https://site.example/a/b?c=d#e",
        "https://SITE.example:443/x",
        "vorda-shell://localhost/index.html",
    };
    for (const char* page : pages) {
        for (const char* command : kCommands) {
            const auto decision = decide_access(table, command, page, "main", "main");
            EXPECT_TRUE(decision.allowed) << page << " " << command << ": " << decision.error;
        }
    }
    const auto decision = decide_access(table, "plugin:opener|open_url", "https://site.example/app", "main", "main");
    EXPECT_EQ(decision.service, "opener");
    EXPECT_EQ(decision.command, "open_url");
}

TEST(AccessDecision, RefusalsCarryTheExactText) {
    const AccessTable table = site_table();
    struct Case {
        const char* identifier;
        const char* page;
        const char* window;
        const char* error;
    };
    const Case cases[] = {
        // Another scheme, port, host, sub-domain, look-alike host, credentials trick.
        {"plugin:window|minimize", "http://site.example/app", "main", "Command plugin:window|minimize not allowed by ACL"},
        {"plugin:window|minimize", "https://site.example:8443/app", "main", "Command plugin:window|minimize not allowed by ACL"},
        {"plugin:window|minimize", "https://other.example/app", "main", "Command plugin:window|minimize not allowed by ACL"},
        {"plugin:window|minimize", "https://sub.site.example/app", "main", "Command plugin:window|minimize not allowed by ACL"},
        {"plugin:window|minimize", "https://site.example.evil.example/", "main", "Command plugin:window|minimize not allowed by ACL"},
        {"plugin:window|minimize", "https://site.example@evil.example/", "main", "Command plugin:window|minimize not allowed by ACL"},
        {"plugin:window|minimize", "data:text/html,hi", "main", "Command plugin:window|minimize not allowed by ACL"},
        {"plugin:window|minimize", "about:blank", "main", "Command plugin:window|minimize not allowed by ACL"},
        // A window other than main.
        {"plugin:window|minimize", "https://site.example/app", "other", "Command plugin:window|minimize not allowed by ACL"},
        // Outside the thirteen, whatever the page.
        {"plugin:event|emit", "https://site.example/app", "main", "Command plugin:event|emit not allowed by ACL"},
        {"plugin:opener|open_path", "https://site.example/app", "main", "Command plugin:opener|open_path not allowed by ACL"},
        {"plugin:deep-link|register", "https://site.example/app", "main", "Command plugin:deep-link|register not allowed by ACL"},
        {"plugin:webview|set_webview_zoom", "https://site.example/app", "main", "Command plugin:webview|set_webview_zoom not allowed by ACL"},
        {"plugin:nothing|here", "https://site.example/app", "main", "Command plugin:nothing|here not allowed by ACL"},
        {"plugin:Window|minimize", "https://site.example/app", "main", "Command plugin:Window|minimize not allowed by ACL"},
        // Application commands: none exist, and the table is not consulted.
        {"greet", "https://site.example/app", "main", "Command greet not found"},
        {"greet", "data:text/html,hi", "other", "Command greet not found"},
    };
    for (const auto& c : cases) {
        const auto decision = decide_access(table, c.identifier, c.page, c.window, c.window);
        EXPECT_FALSE(decision.allowed) << c.identifier << " from " << c.page;
        EXPECT_EQ(decision.error, c.error) << c.identifier << " from " << c.page;
    }
}

TEST(Args, RefusalTexts) {
    const Json args = {{"url", 5}, {"event", "a b"}};
    const Args decoder(args, "open_url");
    const auto wrong_type = decoder.required_string("url");
    ASSERT_FALSE(wrong_type.ok());
    EXPECT_EQ(wrong_type.error(), "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string");
    const auto missing = decoder.required_string("with");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "invalid args `with` for command `open_url`: command open_url missing required key with");
    const auto optional = decoder.optional_string("with");
    ASSERT_TRUE(optional.ok());
    EXPECT_FALSE(optional.value().has_value());
}

TEST(SemanticVersion, ParsesAndRefuses) {
    const auto version = SemanticVersion::parse("0.1.3");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->major, 0u);
    EXPECT_EQ(version->minor, 1u);
    EXPECT_EQ(version->patch, 3u);
    const auto pre = SemanticVersion::parse("1.2.3-rc.1+build.5");
    ASSERT_TRUE(pre);
    EXPECT_EQ(pre->pre_release, "rc.1");
    EXPECT_EQ(pre->build, "build.5");
    for (const char* bad : {"", "1", "1.2", "01.2.3", "1.2.3.4", "1.2.x", "1.2.3-", "1.2.3-01", "-1.2.3"})
        EXPECT_FALSE(SemanticVersion::parse(bad)) << bad;
}

TEST(WebDataFolder, FollowsTheDataHomeRules) {
    EXPECT_EQ(web_data_folder("org.example.App", "/data", "/home/u"), "/data/org.example.App");
    EXPECT_EQ(web_data_folder("org.example.App", "/data/", "/home/u"), "/data/org.example.App");
    EXPECT_EQ(web_data_folder("org.example.App", nullptr, "/home/u"), "/home/u/.local/share/org.example.App");
    EXPECT_EQ(web_data_folder("org.example.App", "", "/home/u"), "/home/u/.local/share/org.example.App");
    EXPECT_EQ(web_data_folder("org.example.App", "relative/data", "/home/u"), "/home/u/.local/share/org.example.App");
    EXPECT_EQ(web_data_folder("org.example.App", nullptr, nullptr), std::nullopt);
}
