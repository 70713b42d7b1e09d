/*
 * Checks the steps of a sign-in: the challenge made from a verifier, the path to return to, the
 * form of an acceptable code, and the script that exchanges the code. The first three are plain
 * calls compared with known answers. The script is text, so its test runs it in a JavaScript
 * sandbox where fetch and location are fakes that record their calls, then reads those records
 * back as JSON.
 */
#include <gtest/gtest.h>

#include "js_sandbox.h"
#include "vorda/app/sign_in.h"

using namespace vorda;

// The hash covers the verifier's characters as they stand, not the bytes they might decode to. The
// 32 bytes of SHA-256 then become 43 base64url characters without padding.
TEST(SignIn, ChallengeOfRfc7636AppendixB) {
    EXPECT_EQ(app::challenge_for("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(SignIn, ReturnPathTable) {
    struct Case {
        const char* start;
        const char* expected;
    };
    // The value of `next` is decoded before it is judged: %2Finbox%3Fx%3D1 becomes /inbox?x=1, and
    // a plus sign becomes a space. It has to be a path on the site, starting with one slash, or
    // the answer is /app. When `next` comes twice the first one decides, so a refused //x is not
    // replaced by the /inbox after it. Browsers drop tabs and line feeds from an address and read
    // a backslash as a slash, which is why /%09/evil.example counts as leaving the site, while a
    // backslash further inside a path is kept.
    const Case cases[] = {
        {"https://site.example/auth/google/start?next=%2Finbox%3Fx%3D1", "/inbox?x=1"},
        {"https://site.example/auth/google/start", "/app"},
        {"https://site.example/auth/google/start?next=", "/app"},
        {"https://site.example/auth/google/start?next=//x", "/app"},
        {"https://site.example/auth/google/start?next=https://evil.example/", "/app"},
        {"https://site.example/auth/google/start?next=inbox", "/app"},
        {"https://site.example/auth/google/start?next=/", "/"},
        {"https://site.example/auth/google/start?next=//x&next=/inbox", "/app"},
        {"https://site.example/auth/google/start?other=1&next=/a+b", "/a b"},
        {"https://site.example/auth/google/start?next=/a%22b%5Cc", "/a\"b\\c"},
        // Read by browsers as "//evil.example": off the site, so the default.
        {"https://site.example/auth/google/start?next=/%5Cevil.example", "/app"},
        {"https://site.example/auth/google/start?next=/%09/evil.example", "/app"},
        {"https://site.example/auth/google/start?next=/%0A/evil.example", "/app"},
    };
    for (const auto& c : cases) {
        const auto start = url::parse(c.start);
        // A failed parse ends the test here, because the next line dereferences the result.
        ASSERT_TRUE(start) << c.start;
        EXPECT_EQ(app::return_path(*start, "https://site.example"), c.expected) << c.start;
    }
}

// A code has 20 to 128 characters, both ends included, from letters, digits, hyphen and
// underscore. The refused characters are appended to 19 good ones, so the length is sufficient and
// the character alone causes the refusal.
TEST(SignIn, CodeChecks) {
    EXPECT_TRUE(app::valid_code(std::string(20, 'a')));
    EXPECT_TRUE(app::valid_code(std::string(128, 'Z')));
    EXPECT_TRUE(app::valid_code("abcdefghij-_0123456789"));
    EXPECT_FALSE(app::valid_code(std::string(19, 'a')));
    EXPECT_FALSE(app::valid_code(std::string(129, 'a')));
    EXPECT_FALSE(app::valid_code(std::string(19, 'a') + "."));
    EXPECT_FALSE(app::valid_code(std::string(19, 'a') + "%"));
    EXPECT_FALSE(app::valid_code(std::string(19, 'a') + "\xc3\xa9"));
    EXPECT_FALSE(app::valid_code(""));
}

// The exchange script, run against a hand-made fetch and location: one POST of the code and
// the verifier to the site's own exchange address, then the return path on success and the
// failure page on any other status or a network failure. Whatever the return path holds (it
// comes from the page's start address) stays one string.
TEST(SignIn, ExchangeScriptPostsOnceThenMovesThePage) {
    const std::string code = "abcdefghijklmnopqrst";
    const std::string verifier = "V3r1f13r-_";
    struct Case {
        const char* name;
        const char* response;  // what the fake fetch answers
        std::string next;
        shell::Json assigned;  // where the page is sent
    };
    // The script must carry any path through as one string: quotes, a closing tag and U+2028
    // arrive unchanged, and each byte that is not UTF-8 arrives as U+FFFD, so \xff\xc3 gives two
    // of them. The literals are split after \xa8 because a following b would be read as one more
    // hex digit.
    const Case cases[] = {
        {"ok", "Promise.resolve({ ok: true, status: 200 })", "/inbox?x=1", "/inbox?x=1"},
        {"refused", "Promise.resolve({ ok: false, status: 400 })", "/inbox", "/login?error=desktop"},
        {"network failure", "Promise.reject(new TypeError('Load failed'))", "/inbox", "/login?error=desktop"},
        {"quotes and a closing tag", "Promise.resolve({ ok: true })", "/in\"box'\\x\n</script><!--",
         "/in\"box'\\x\n</script><!--"},
        {"line and paragraph separators", "Promise.resolve({ ok: true })", "/a\xe2\x80\xa8" "b\xe2\x80\xa9",
         "/a\xe2\x80\xa8" "b\xe2\x80\xa9"},
        {"invalid UTF-8", "Promise.resolve({ ok: true })", "/x\xff\xc3", "/x\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        // A fresh sandbox for each case, so calls recorded by one case cannot count in the next.
        test::JsSandbox js;
        // The fake fetch answers with a promise, so the script can move the page only in a later
        // callback; the check of `assigned` below relies on the sandbox having run it by then.
        ASSERT_EQ(js.run(std::string("var fetched = [], assigned = [];"
                                     "var location = { assign(to) { assigned.push(to); } };"
                                     "var fetch = function (url, init) { fetched.push([url, init]); return ") +
                         c.response + "; };"),
                  "");
        ASSERT_EQ(js.run(app::exchange_script(code, verifier, c.next, "https://site.example:8443")), "") << c.name;
        // The body is compared as text, so the order of its keys and the absence of spaces matter.
        const shell::Json init = {{"method", "POST"},
                                  {"credentials", "same-origin"},
                                  {"headers", {{"Content-Type", "application/json"}}},
                                  {"body", R"({"code":"abcdefghijklmnopqrst","verifier":"V3r1f13r-_"})"}};
        // The expected list holds a single call, so a retry would fail here too. The port of the
        // origin has to stay in the address.
        EXPECT_EQ(js.json("fetched"), shell::Json::array({{"https://site.example:8443/auth/desktop/exchange", init}}))
            << c.name;
        EXPECT_EQ(js.json("assigned"), shell::Json::array({c.assigned})) << c.name;
    }
}
