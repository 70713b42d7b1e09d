#include <gtest/gtest.h>

#include "vorda/app/sign_in.h"

using namespace vorda;

TEST(SignIn, ChallengeOfRfc7636AppendixB) {
    EXPECT_EQ(app::challenge_for("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(SignIn, ReturnPathTable) {
    struct Case {
        const char* start;
        const char* expected;
    };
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
        ASSERT_TRUE(start) << c.start;
        EXPECT_EQ(app::return_path(*start, "https://site.example"), c.expected) << c.start;
    }
}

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

TEST(SignIn, ExchangeScriptIsExact) {
    const std::string script =
        app::exchange_script("abcdefghijklmnopqrst", "V", "/in\"box\\x\n", "https://site.example:8443");
    EXPECT_EQ(script,
              "fetch(\"https://site.example:8443/auth/desktop/exchange\", { method: 'POST', credentials: 'same-origin', headers: { "
              "'Content-Type': 'application/json' }, body: "
              "JSON.stringify({\"code\":\"abcdefghijklmnopqrst\",\"verifier\":\"V\"}) })\n"
              "  .then((res) => location.assign(res.ok ? \"/in\\\"box\\\\x\\n\" : '/login?error=desktop'))\n"
              "  .catch(() => location.assign('/login?error=desktop'))");
}
