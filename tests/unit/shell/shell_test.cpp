#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include "vorda/shell/access_table.h"
#include "vorda/shell/plugin.h"
#include "vorda/shell/settings.h"
#include "engine/web_context.h"
#include "vorda/test/capabilities.h"
#include "vorda/machine/folders.h"

using namespace vorda::shell;
using namespace vorda::machine;

namespace {

// Taken from the capability setup instead of being listed here, so the tests follow the commands
// that are really granted.
const std::vector<std::string> kCommands = vorda::test::main_window_commands();

AccessTable site_table() {
    AccessTable table;
    // With an empty list the loops over kCommands would run zero times and their tests would pass
    // without checking anything. EXPECT is used because ASSERT cannot return from a function that
    // has a result.
    EXPECT_FALSE(kCommands.empty()) << "the capability file grants nothing";
    for (const auto& command : kCommands) {
        EXPECT_TRUE(table.grant(command, {PageKind::Local, {}, {"main"}, {}}));
        EXPECT_TRUE(table.grant(command, {PageKind::Remote, "https://site.example/*", {"main"}, {}}));
    }
    return table;
}

}  // namespace

// A document as the engine reports it: its address and its own origin, in a secure context.
PageIdentity page_at(const char* url, const char* origin, bool secure = true) {
    return PageIdentity::of(url, origin, secure);
}

TEST(AccessDecision, SitePagesMayCallEachAllowedCommand) {
    const AccessTable table = site_table();
    const PageIdentity pages[] = {
        page_at("https://site.example/app", "https://site.example"),
        page_at("https://site.example/", "https://site.example"),
        page_at("https://site.example/a/b?c=d#e", "https://site.example"),
        page_at("https://SITE.example:443/x", "https://site.example"),
        page_at("vorda-shell://localhost/index.html", "vorda-shell://localhost"),
    };
    for (const auto& page : pages) {
        for (const auto& command : kCommands) {
            const auto decision = decide_access(table, command, page, "main", "main");
            EXPECT_TRUE(decision.allowed) << page.url << " " << command << ": " << decision.error;
        }
    }
    const auto decision =
        decide_access(table, "plugin:opener|open_url", page_at("https://site.example/app", "https://site.example"), "main", "main");
    // The identifier is split at the colon and the bar: "plugin:opener|open_url" gives the service
    // "opener" and the command "open_url".
    EXPECT_EQ(decision.service, "opener");
    EXPECT_EQ(decision.command, "open_url");
}

TEST(AccessTable, PatternsAreCompiledWhenTheTableIsBuilt) {
    AccessTable table;
    // Syntax outside the supported subset, and a relative pattern, are refused at once.
    for (const char* pattern : {"https://site.example/:page", "https://site.example/(a|b)", "/app/*"}) {
        // The pattern is checked when it is granted, not when a page first calls, so a mistake in
        // the configuration shows up early.
        const auto granted = table.grant("plugin:window|close", {PageKind::Remote, pattern, {"main"}, {}});
        ASSERT_FALSE(granted.ok()) << pattern;
        // The error has to name both the pattern and the command, so that the faulty entry can be
        // found among many.
        EXPECT_NE(granted.error().find(pattern), std::string::npos) << granted.error();
        EXPECT_NE(granted.error().find("plugin:window|close"), std::string::npos) << granted.error();
    }
    // A refused grant must leave nothing behind: no entry is stored, and a page of the site gains
    // no access through it.
    EXPECT_TRUE(table.grants("plugin:window|close").empty());
    EXPECT_FALSE(table.allows("plugin:window|close", PageKind::Remote, "https://site.example/app", "main", "main"));

    // Local grants carry no pattern.
    ASSERT_TRUE(table.grant("plugin:window|close", {PageKind::Local, {}, {"main"}, {}}).ok());
    EXPECT_TRUE(table.allows("plugin:window|close", PageKind::Local, "vorda-shell://localhost/", "main", "main"));
    // A local grant does not reach remote pages, even though it has no pattern to limit it.
    EXPECT_FALSE(table.allows("plugin:window|close", PageKind::Remote, "https://site.example/app", "main", "main"));
}

TEST(AccessDecision, RefusalsCarryTheExactText) {
    const AccessTable table = site_table();
    struct Case {
        const char* identifier;
        PageIdentity page;
        const char* window;
        const char* error;
    };
    // A page that is granted every command in the window main, so a row that uses it is refused
    // for its window or its command alone.
    const PageIdentity site = page_at("https://site.example/app", "https://site.example");
    const Case cases[] = {
        // Another scheme, port, host, sub-domain, look-alike host, credentials trick.
        {"plugin:window|minimize", page_at("http://site.example/app", "http://site.example"), "main", "Command plugin:window|minimize not allowed by ACL"},
        {"plugin:window|minimize", page_at("https://site.example:8443/app", "https://site.example:8443"), "main", "Command plugin:window|minimize not allowed by ACL"},
        {"plugin:window|minimize", page_at("https://other.example/app", "https://other.example"), "main", "Command plugin:window|minimize not allowed by ACL"},
        {"plugin:window|minimize", page_at("https://sub.site.example/app", "https://sub.site.example"), "main", "Command plugin:window|minimize not allowed by ACL"},
        {"plugin:window|minimize", page_at("https://site.example.evil.example/", "https://site.example.evil.example"), "main", "Command plugin:window|minimize not allowed by ACL"},
        {"plugin:window|minimize", page_at("https://site.example@evil.example/", "https://evil.example"), "main", "Command plugin:window|minimize not allowed by ACL"},
        {"plugin:window|minimize", page_at("data:text/html,hi", "null"), "main", "Command plugin:window|minimize not allowed by ACL"},
        {"plugin:window|minimize", page_at("about:blank", "https://site.example"), "main", "Command plugin:window|minimize not allowed by ACL"},
        // A site address whose document is not of the site: sandboxed (opaque origin), an
        // origin that is not its address's, no secure context, no origin reported.
        {"plugin:window|minimize", page_at("https://site.example/upload/1", "null"), "main", "Command plugin:window|minimize not allowed by ACL"},
        {"plugin:notification|notify", page_at("https://site.example/app", "https://other.example"), "main", "Command plugin:notification|notify not allowed by ACL"},
        {"plugin:opener|open_url", page_at("https://site.example/app", "https://site.example", false), "main", "Command plugin:opener|open_url not allowed by ACL"},
        {"plugin:event|listen", page_at("https://site.example/app", ""), "main", "Command plugin:event|listen not allowed by ACL"},
        {"plugin:window|close", page_at("vorda-shell://localhost/index.html", "null"), "main", "Command plugin:window|close not allowed by ACL"},
        // A window other than main.
        {"plugin:window|minimize", site, "other", "Command plugin:window|minimize not allowed by ACL"},
        // Outside the thirteen, whatever the page.
        {"plugin:event|emit", site, "main", "Command plugin:event|emit not allowed by ACL"},
        {"plugin:opener|open_path", site, "main", "Command plugin:opener|open_path not allowed by ACL"},
        {"plugin:deep-link|register", site, "main", "Command plugin:deep-link|register not allowed by ACL"},
        {"plugin:webview|set_webview_zoom", site, "main", "Command plugin:webview|set_webview_zoom not allowed by ACL"},
        {"plugin:nothing|here", site, "main", "Command plugin:nothing|here not allowed by ACL"},
        {"plugin:Window|minimize", site, "main", "Command plugin:Window|minimize not allowed by ACL"},
        // Application commands: none exist, and the table is not consulted.
        {"greet", site, "main", "Command greet not found"},
        {"greet", page_at("data:text/html,hi", "null"), "other", "Command greet not found"},
    };
    for (const auto& c : cases) {
        // The row's window name is passed for both of the last arguments, as the other tests do
        // with "main".
        const auto decision = decide_access(table, c.identifier, c.page, c.window, c.window);
        EXPECT_FALSE(decision.allowed) << c.identifier << " from " << c.page.url << " (" << c.page.origin << ")";
        EXPECT_EQ(decision.error, c.error) << c.identifier << " from " << c.page.url << " (" << c.page.origin << ")";
    }
}

TEST(Args, RefusalTexts) {
    const Json args = {{"url", 5}, {"event", "a b"}};
    // The command name given here serves the error texts; the values are looked up in args by key.
    const Args decoder(args, "open_url");
    // The key exists but holds the number 5. The text quotes both the type and the value found,
    // which sets it apart from the error for a missing key below.
    const auto wrong_type = decoder.required_string("url");
    ASSERT_FALSE(wrong_type.ok());
    EXPECT_EQ(wrong_type.error(), "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string");
    const auto missing = decoder.required_string("with");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "invalid args `with` for command `open_url`: command open_url missing required key with");
    // Two layers of result: ok() says that decoding did not fail, has_value() says whether the
    // argument was there. An absent optional argument is a success without a value.
    const auto optional = decoder.optional_string("with");
    ASSERT_TRUE(optional.ok());
    EXPECT_FALSE(optional.value().has_value());

    // An explicit null is a value of the wrong type, not a missing key.
    const Json nulls = {{"url", nullptr}, {"target", nullptr}, {"handler", nullptr}, {"label", nullptr}};
    // Each required getter names the type it wanted: a string, a map or an integer. The text for
    // null carries no quoted value, unlike the one for an integer.
    const Args null_decoder(nulls, "listen");
    EXPECT_EQ(null_decoder.required_string("url").error(),
              "invalid args `url` for command `listen`: invalid type: null, expected a string");
    EXPECT_EQ(null_decoder.required_object("target").error(),
              "invalid args `target` for command `listen`: invalid type: null, expected a map");
    EXPECT_EQ(null_decoder.required_integer("handler").error(),
              "invalid args `handler` for command `listen`: invalid type: null, expected an integer");
    // An optional argument given as null is absent.
    ASSERT_TRUE(null_decoder.optional_string("label").ok());
    EXPECT_FALSE(null_decoder.optional_string("label").value().has_value());
}

TEST(Args, IntegersAreTakenOnlyWithinInt64) {
    // The bridge's arguments come from the page's JSON text, where a non-negative number is read
    // as unsigned: one past INT64_MAX must be refused, not wrapped to a negative identifier.
    struct Case {
        // Kept as JSON text and parsed in the loop, because the parser's choice between signed,
        // unsigned and floating point is part of what is tested.
        const char* payload;
        std::optional<int64_t> taken;
    };
    // The rows sit on both sides of each limit. 9223372036854775808 is one more than INT64_MAX and
    // would wrap to INT64_MIN; 18446744073709551615 would wrap to -1, which the third row accepts
    // as a genuine value. A fraction is not rounded, and a number inside a string is not
    // converted.
    const Case cases[] = {
        {R"({"eventId": 0})", 0},
        {R"({"eventId": 42})", 42},
        {R"({"eventId": -1})", -1},
        {R"({"eventId": 9223372036854775807})", INT64_MAX},
        {R"({"eventId": -9223372036854775808})", INT64_MIN},
        {R"({"eventId": 9223372036854775808})", std::nullopt},
        {R"({"eventId": 18446744073709551615})", std::nullopt},
        {R"({"eventId": 1.5})", std::nullopt},
        {R"({"eventId": "7"})", std::nullopt},
    };
    for (const auto& c : cases) {
        const Json args = Json::parse(c.payload);
        const auto id = Args(args, "unlisten").required_integer("eventId");
        // ASSERT ends the test on a mismatch, so value() below is reached only when there is a
        // value to read.
        ASSERT_EQ(id.ok(), c.taken.has_value()) << c.payload;
        if (c.taken) {
            EXPECT_EQ(id.value(), *c.taken) << c.payload;
        }
    }
    // The error must show the number as the page sent it, not the -1 it would become as a signed
    // integer.
    const Json past = Json::parse(R"({"eventId": 18446744073709551615})");
    EXPECT_EQ(Args(past, "unlisten").required_integer("eventId").error(),
              "invalid args `eventId` for command `unlisten`: invalid type: integer `18446744073709551615`, expected an "
              "integer");
}

TEST(SemanticVersion, ParsesAndRefuses) {
    const auto version = SemanticVersion::parse("0.1.3");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->major, 0u);
    EXPECT_EQ(version->minor, 1u);
    EXPECT_EQ(version->patch, 3u);
    // The text after the hyphen and before the plus is the pre-release, "rc.1"; what follows the
    // plus is the build, "build.5". Neither separator is kept.
    const auto pre = SemanticVersion::parse("1.2.3-rc.1+build.5");
    ASSERT_TRUE(pre);
    EXPECT_EQ(pre->pre_release, "rc.1");
    EXPECT_EQ(pre->build, "build.5");
    // Exactly three numbers are needed. A leading zero is refused both in a number, as in 01.2.3,
    // and in a numeric pre-release part, as in 1.2.3-01; a hyphen with nothing after it is refused
    // too.
    for (const char* bad : {"", "1", "1.2", "01.2.3", "1.2.3.4", "1.2.x", "1.2.3-", "1.2.3-01", "-1.2.3"})
        EXPECT_FALSE(SemanticVersion::parse(bad)) << bad;
}

TEST(WebDataFolder, FollowsTheDataHomeRules) {
    EXPECT_EQ(web_data_folder("org.example.App", "/data", "/home/u"), "/data/org.example.App");
    // A slash at the end of the data home must not be doubled in the result.
    EXPECT_EQ(web_data_folder("org.example.App", "/data/", "/home/u"), "/data/org.example.App");
    EXPECT_EQ(web_data_folder("org.example.App", nullptr, "/home/u"), "/home/u/.local/share/org.example.App");
    EXPECT_EQ(web_data_folder("org.example.App", "", "/home/u"), "/home/u/.local/share/org.example.App");
    // A relative data home is ignored as if it were unset, as the XDG rules ask; otherwise the
    // folder would depend on where the program was started.
    EXPECT_EQ(web_data_folder("org.example.App", "relative/data", "/home/u"), "/home/u/.local/share/org.example.App");
    // With neither folder known there is no answer at all, rather than a path relative to the
    // current folder.
    EXPECT_EQ(web_data_folder("org.example.App", nullptr, nullptr), std::nullopt);
}

TEST(WebDataFolder, OnlyThisUsersOwnFolderIsUsed) {
    using Kind = DataFolderFacts::Kind;
    // A fixed uid passed in as an argument, so the verdicts do not depend on who runs the tests.
    const uid_t me = 1000;
    struct Case {
        const char* name;
        DataFolderFacts facts;
        DataFolderVerdict verdict;
    };
    // The order of the checks shows in the rows. Missing comes before the owner: its uid of 0 is
    // not ours, yet the verdict is NotAFolder. The owner comes before the kind: another user's
    // link is OtherOwner, while our own link is NotAFolder. The mode counts only for a folder of
    // ours: 0700 is used as it is, while 0750 and 0777 have bits for others and must be tightened
    // first.
    const Case cases[] = {
        {"our private folder", {Kind::Directory, me, 0700}, DataFolderVerdict::Use},
        {"our folder open to the group", {Kind::Directory, me, 0750}, DataFolderVerdict::UseAfterTighten},
        {"our folder open to all", {Kind::Directory, me, 0777}, DataFolderVerdict::UseAfterTighten},
        {"another user's folder", {Kind::Directory, 12345, 0700}, DataFolderVerdict::OtherOwner},
        {"root's folder", {Kind::Directory, 0, 0755}, DataFolderVerdict::OtherOwner},
        {"another user's link", {Kind::Symlink, 12345, 0777}, DataFolderVerdict::OtherOwner},
        {"another user's file", {Kind::Other, 12345, 0600}, DataFolderVerdict::OtherOwner},
        {"our own link", {Kind::Symlink, me, 0777}, DataFolderVerdict::NotAFolder},
        {"our own file", {Kind::Other, me, 0600}, DataFolderVerdict::NotAFolder},
        {"nothing there", {Kind::Missing, 0, 0}, DataFolderVerdict::NotAFolder},
    };
    for (const auto& c : cases) EXPECT_EQ(decide_data_folder(c.facts, me), c.verdict) << c.name;
    // Root is a user like any other: a folder of uid 1000 is not root's.
    EXPECT_EQ(decide_data_folder({Kind::Directory, me, 0700}, 0), DataFolderVerdict::OtherOwner);
}

TEST(WebDataFolder, OtherOwnerMessageNamesTheFolder) {
    // The message gives the folder and the owner's uid, which the user needs in order to remove it
    // or change its owner.
    EXPECT_EQ(other_owner_message("VORDA", "/home/u/.local/share/org.example.App", 12345),
              "error while running VORDA: the web data folder /home/u/.local/share/org.example.App belongs to "
              "another user (uid 12345); remove it or give it back to this user");
}

namespace {

// A self-signed certificate for localhost (EC P-256), as a build would embed it.
constexpr const char* kTestPem =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBfzCCASWgAwIBAgIUQjg7GpOGA51iM7LMTBo8T8GslE4wCgYIKoZIzj0EAwIw\n"
    "FDESMBAGA1UEAwwJbG9jYWxob3N0MCAXDTI2MTIxMzE5MzEyNloYDzIxMjYxMTE5\n"
    "MTkzMTI2WjAUMRIwEAYDVQQDDAlsb2NhbGhvc3QwWTATBgcqhkjOPQIBBggqhkjO\n"
    "PQMBBwNCAASuE2h/qk1X/qDRtGpnMqJMuLk4RBkQCbnUSdIzHAJl9c/dGQCwvYEY\n"
    "q1NRJZS1IXBzr7w+ZqOQKXiLyTl2MBTdo1MwUTAdBgNVHQ4EFgQUCvaOBW7fCBXT\n"
    "/Jvyy5FsPckQzJEwHwYDVR0jBBgwFoAUCvaOBW7fCBXT/Jvyy5FsPckQzJEwDwYD\n"
    "VR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNIADBFAiEAmWW/Ml4lfvQetVQmMi3y\n"
    "mn7rtopVwKuA8rTn7qNwmOkCIG0KhNvrrr48wDHCqna6eb2c+ltQY/kj4k/lo1eG\n"
    "yZaa\n"
    "-----END CERTIFICATE-----\n";

}  // namespace

TEST(DevCertificate, IsTakenFromItsTextAndNeverFromAFile) {
    const auto cert = certificate_from_pem(kTestPem);
    ASSERT_TRUE(cert) << cert.error();
    // Success has to come with a real certificate object, not just the absence of an error.
    EXPECT_NE(cert->get(), nullptr);

    // A path to the very same certificate is text that is not PEM: nothing is read from disk.
    gchar* folder = g_dir_make_tmp("vorda-cert-XXXXXX", nullptr);
    // Without the folder the path below would be built from a null pointer, which std::string does
    // not allow.
    ASSERT_NE(folder, nullptr);
    const std::string path = std::string(folder) + "/cert.pem";
    // The outcome is only stored here and asserted after the clean-up, because an ASSERT at this
    // point would leave the test and keep the folder on disk.
    const bool written = g_file_set_contents(path.c_str(), kTestPem, -1, nullptr);
    const auto from_path = certificate_from_pem(path);
    g_remove(path.c_str());
    g_remove(folder);
    g_free(folder);
    // The refusal proves something only if the file was really there with a valid certificate in
    // it.
    ASSERT_TRUE(written);
    EXPECT_FALSE(from_path);

    // Three kinds of bad text: none at all, proper markers around something that is not base64,
    // and a real certificate cut after 200 characters, before its END line.
    for (const std::string& bad : {std::string(), std::string("-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n"),
                                  std::string(kTestPem).substr(0, 200)}) {
        const auto refused = certificate_from_pem(bad);
        EXPECT_FALSE(refused) << bad;
        // If the text was wrongly accepted, the failure is already recorded above and there is no
        // error to ask for, so the loop goes on to the next text.
        if (!refused) continue;
        EXPECT_FALSE(refused.error().empty());
    }
}

TEST(DevCertificate, StartNoticeNamesTheHost) {
    // The notice names the host, so whoever starts a development build can see how far the added
    // trust reaches.
    EXPECT_EQ(dev_certificate_notice("localhost"),
              "vorda: development build: trusting a development certificate for localhost");
}
