/*
 * Checks URL permission at three levels. check_url_scope gets hand-built scopes, with tables
 * pairing a URL and an optional program with the exact refusal text; parse_scope gets JSON blocks,
 * and a scope it returns is fed back into check_url_scope; open_url_in_scope runs against the
 * recording launchers, to show that a refused call starts neither of them. The first two touch no
 * process or environment, so they are plain tests, while the last borrows the fixture that
 * replaces PATH.
 */
#include <gtest/gtest.h>

#include "launcher_test_fixture.h"
#include "vorda/opener/scope.h"

namespace vorda::opener::testing {
namespace {

// The scope the application grants: "allow-default-urls".
Scope default_scope() {
    Scope scope;
    for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
        scope.allow.push_back({pattern, std::nullopt});
    return scope;
}

// A row of the tables below. An empty `with` is not the same as nullopt: it counts as naming a
// program, and the expected message then ends in " with " followed by nothing.
struct ScopeCase {
    std::string url;
    std::optional<std::string> with;
    std::optional<std::string> refusal;  // nullopt: allowed
};

TEST(UrlScope, DefaultScopeAdmitsExactlyLowerCaseWebMailAndPhoneUrls) {
    const std::vector<ScopeCase> cases = {
        {"https://example.com/path?q=1#f", std::nullopt, std::nullopt},
        {"http://example.com", std::nullopt, std::nullopt},
        {"mailto:a@example.com", std::nullopt, std::nullopt},
        {"tel:+4912345", std::nullopt, std::nullopt},
        // "*" may match nothing.
        {"http://", std::nullopt, std::nullopt},
        {"https://", std::nullopt, std::nullopt},
        {"mailto:", std::nullopt, std::nullopt},
        {"tel:", std::nullopt, std::nullopt},
        // Nothing is parsed or normalised before the match.
        {"https://exa mple.com/\"<>", std::nullopt, std::nullopt},
        {"HTTPS://example.com/", std::nullopt, "Not allowed to open url HTTPS://example.com/"},
        {"Mailto:a@example.com", std::nullopt, "Not allowed to open url Mailto:a@example.com"},
        {"ftp://example.com/f", std::nullopt, "Not allowed to open url ftp://example.com/f"},
        {"file:///etc/passwd", std::nullopt, "Not allowed to open url file:///etc/passwd"},
        {"javascript:alert(1)", std::nullopt, "Not allowed to open url javascript:alert(1)"},
        {" https://example.com/", std::nullopt, "Not allowed to open url  https://example.com/"},
        {"https:/example.com", std::nullopt, "Not allowed to open url https:/example.com"},
        {"/etc/passwd", std::nullopt, "Not allowed to open url /etc/passwd"},
        {"", std::nullopt, "Not allowed to open url "},
        // No entry has a program rule, so naming a program is always refused.
        {"https://example.com/", "firefox",
         "Not allowed to open url https://example.com/ with firefox"},
        {"mailto:a@example.com", "", "Not allowed to open url mailto:a@example.com with "},
        {"ftp://x", "sh", "Not allowed to open url ftp://x with sh"},
    };
    const Scope scope = default_scope();
    for (const auto& c : cases) {
        SCOPED_TRACE("url \"" + c.url + "\" with " + c.with.value_or("(none)"));
        const auto result = check_url_scope(scope, c.url, c.with);
        if (c.refusal) {
            // ASSERT leaves the whole test at the first row wrongly admitted, because error() is
            // read next; the branch for admitted rows uses EXPECT and goes on.
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), *c.refusal);
        } else {
            EXPECT_TRUE(result.ok()) << result.error();
        }
    }
}

TEST(UrlScope, DenyEntriesWinAndProgramRulesAdmitTheirProgram) {
    Scope scope = default_scope();
    scope.deny.push_back({"https://blocked.example/*", std::nullopt});
    // The single allow entry for ftp, so an ftp call has to match both address and program:
    // ftp-client with elsewhere.example fails on the first, "other" with files.example on the
    // second.
    scope.allow.push_back({"ftp://files.example/*", std::string("ftp-client")});
    // A deny entry with a program rule refuses only calls naming that program.
    scope.deny.push_back({"https://*", std::string("bad-browser")});

    const std::vector<ScopeCase> cases = {
        {"https://blocked.example/x", std::nullopt,
         "Not allowed to open url https://blocked.example/x"},
        {"https://blocked.example.org/x", std::nullopt, std::nullopt},
        {"https://ok.example/", std::nullopt, std::nullopt},
        {"ftp://files.example/a", "ftp-client", std::nullopt},
        {"ftp://files.example/a", std::nullopt, "Not allowed to open url ftp://files.example/a"},
        {"ftp://files.example/a", "other",
         "Not allowed to open url ftp://files.example/a with other"},
        {"ftp://elsewhere.example/a", "ftp-client",
         "Not allowed to open url ftp://elsewhere.example/a with ftp-client"},
        {"https://ok.example/", "bad-browser",
         "Not allowed to open url https://ok.example/ with bad-browser"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("url \"" + c.url + "\" with " + c.with.value_or("(none)"));
        const auto result = check_url_scope(scope, c.url, c.with);
        if (c.refusal) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), *c.refusal);
        } else {
            EXPECT_TRUE(result.ok()) << result.error();
        }
    }

    EXPECT_FALSE(check_url_scope(Scope{}, "https://example.com/", std::nullopt).ok())
        << "an empty scope allows nothing";
}

TEST(UrlScope, ParsedFromTheCapabilityBlock) {
    const auto parsed = parse_scope(nlohmann::json::parse(R"({
        "allow": [{"url": "https://*"}, {"url": "ftp://files.example/*", "app": "ftp-client"}],
        "deny": [{"url": "https://blocked.example/*"}]})"));
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // The size is asserted before indexing, which would be undefined on a shorter vector; the
    // indexes also pin the entries to the order of the JSON list.
    ASSERT_EQ(parsed->allow.size(), 2u);
    EXPECT_EQ(parsed->allow[0].url, "https://*");
    EXPECT_FALSE(parsed->allow[0].app);
    EXPECT_EQ(parsed->allow[1].app, std::optional<std::string>("ftp-client"));
    ASSERT_EQ(parsed->deny.size(), 1u);
    EXPECT_FALSE(check_url_scope(*parsed, "https://blocked.example/x", std::nullopt).ok());
    EXPECT_TRUE(check_url_scope(*parsed, "ftp://files.example/a", "ftp-client").ok());

    // Lists left out are empty; anything else malformed is refused with a reason.
    const auto empty = parse_scope(nlohmann::json::object());
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->allow.empty() && empty->deny.empty());
    struct Bad {
        const char* block;
        const char* error;
    };
    // An entry's error names the list it came from, and a "url" that is a number reads the same as
    // one that is missing. Once the url is known, the message about "app" quotes it instead.
    const Bad bad[] = {
        {R"([])", "the opener scope is not an object"},
        {R"({"allow": {"url": "https://*"}})", "the opener scope's \"allow\" is not a list"},
        {R"({"deny": [{"app": "x"}]})", "an entry of the opener scope's \"deny\" has no \"url\" text"},
        {R"({"allow": [{"url": 3}]})", "an entry of the opener scope's \"allow\" has no \"url\" text"},
        {R"({"allow": [{"url": "https://*", "app": true}]})",
         "the opener scope entry for https://* has an \"app\" that is not text"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.block);
        // The blocks are all well-formed JSON, since json::parse throws on bad syntax; the failure
        // looked for has to come from parse_scope.
        const auto result = parse_scope(nlohmann::json::parse(c.block));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
    }
}

using OpenUrlInScopeTest = LauncherTest;

TEST_F(OpenUrlInScopeTest, RefusedCallsStartNothingAndAllowedOnesLaunch) {
    // Both programs can be found on PATH, so an empty record below means that the scope stopped
    // the call and not that a launcher was missing.
    install("xdg-open");
    install("firefox");
    const Scope scope = default_scope();

    const auto refused = open_url_in_scope(scope, "file:///etc/passwd", std::nullopt, options());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Not allowed to open url file:///etc/passwd");
    const auto with = open_url_in_scope(scope, "https://example.com/", "firefox", options());
    ASSERT_FALSE(with.ok());
    EXPECT_EQ(with.error(), "Not allowed to open url https://example.com/ with firefox");
    EXPECT_EQ(recorded_args("xdg-open"), std::nullopt);
    EXPECT_EQ(recorded_args("firefox"), std::nullopt);

    ASSERT_TRUE(open_url_in_scope(scope, "mailto:a@example.com", std::nullopt, options()).ok());
    EXPECT_EQ(recorded_args("xdg-open"), std::vector<std::string>{"mailto:a@example.com"});

    // Were a program admitted, it alone would be started with the URL.
    Scope with_rule = scope;
    with_rule.allow.push_back({"https://*", std::string("firefox")});
    ASSERT_TRUE(open_url_in_scope(with_rule, "https://example.com/", "firefox", options()).ok());
    EXPECT_EQ(recorded_args("firefox"), std::vector<std::string>{"https://example.com/"});
}

}  // namespace
}  // namespace vorda::opener::testing
