// The URL parser on our own cases (urltestdata.json shape) and on input that must never crash.
#include <gtest/gtest.h>

#include "test_data.h"
#include "vorda/url/url.h"

namespace vorda::url {
namespace {

TEST(Url, OwnCasesPass) {
    const auto cases = test::load_json(test::own_cases_dir() / "url_cases.json");
    EXPECT_EQ(test::run_url_cases(cases, "url_cases.json"), 0);
}

// Invalid UTF-8 is read as U+FFFD, as a browser would after decoding the bytes.
TEST(Url, InvalidUtf8IsReplaced) {
    const struct {
        std::string input;
        std::optional<std::string> href;
    } cases[] = {
        {"https://a.example/\xff", "https://a.example/%EF%BF%BD"},
        {"https://a.example/?\xc3", "https://a.example/?%EF%BF%BD"},
        {"https://a.example/#\xed\xa0\x80", "https://a.example/#%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
        {"https://a\xff.example/", std::nullopt},  // U+FFFD is not allowed in a domain.
        {"vorda://h\xc0/", "vorda://h%EF%BF%BD/"},
    };
    for (const auto& c : cases) {
        const auto url = parse(c.input);
        if (!c.href) {
            EXPECT_FALSE(url) << c.input;
            continue;
        }
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->href(), *c.href);
    }
}

// A serialized URL parses back to the same URL (what the fuzz target checks at scale).
TEST(Url, SerializationRoundTrips) {
    const char* const inputs[] = {
        "https://user:pa%20ss@[::ffff:1.2.3.4]:8080/a/../b/./c?q=1 2#f g",
        "http://0x7f.1/",
        "web+demo:/.//not-a-host/",
        "non-special:opaque  ?hi",
        "file:///C|/x/../..",
        "vorda://AUTH?code=x",
    };
    for (const char* input : inputs) {
        const auto url = parse(input);
        ASSERT_TRUE(url) << input;
        const auto again = parse(url->href());
        ASSERT_TRUE(again) << url->href();
        EXPECT_EQ(again->href(), url->href());
        EXPECT_EQ(*again, *url) << input;
    }
}

TEST(Url, HostileInputIsAFailureValueNotACrash) {
    const std::string inputs[] = {
        std::string("http://") + std::string(100000, '@'),
        std::string("http://[") + std::string(10000, ':') + "]/",
        std::string("http://") + std::string(5000, '9') + "/",
        std::string("http://1.") + std::string(70000, '0') + "/",
        std::string(1, '\0') + "http://a/",
        std::string("a:") + std::string(100000, '\\'),
        "http://" + std::string(300000, 'a') + ".example/",
    };
    for (const auto& input : inputs) {
        // Must return (failure or a URL) and never throw.
        EXPECT_NO_THROW({
            auto url = parse(input);
            (void)url;
        });
    }
    EXPECT_FALSE(parse(std::string("http://[") + std::string(10000, ':') + "]/"));
    EXPECT_FALSE(parse(std::string("http://") + std::string(5000, '9') + "/"));
    const auto zeros = parse(std::string("http://1.") + std::string(70000, '0') + "/");
    ASSERT_TRUE(zeros);
    EXPECT_EQ(zeros->hostname(), "1.0.0.0");
}

}  // namespace
}  // namespace vorda::url
