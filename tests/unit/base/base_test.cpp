#include <gtest/gtest.h>

#include <set>

#include "vorda/base/crypto.h"
#include "vorda/base/entry_path.h"
#include "vorda/base/glob.h"
#include "vorda/base/text.h"

using namespace vorda::base;

TEST(Crypto, Rfc7636AppendixBChallenge) {
    // RFC 7636 Appendix B: the S256 challenge of the example verifier.
    const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    EXPECT_EQ(base64url_nopad(sha256(verifier)), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// The last row needs both characters in which this alphabet differs from plain base64: fb ff fe
// splits into the six-bit values 62, 63, 63, 62, which give -__- instead of +//+.
TEST(Crypto, Base64UrlAlphabetAndNoPadding) {
    struct Case {
        std::string in, out;
    };
    for (const auto& c : std::vector<Case>{{"", ""},
                                           {"f", "Zg"},
                                           {"fo", "Zm8"},
                                           {"foo", "Zm9v"},
                                           {std::string("\xfb\xff\xfe", 3), "-__-"}}) {
        EXPECT_EQ(base64url_nopad(c.in), c.out) << c.in;
    }
}

TEST(Crypto, RandomBytesAreDrawnFresh) {
    auto a = os_random_bytes(32);
    auto b = os_random_bytes(32);
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(a->size(), 32u);
    EXPECT_NE(a.value(), b.value());
    // 32 bytes are 256 bits, and at six bits a character that takes 43 characters.
    EXPECT_EQ(base64url_nopad(a.value()).size(), 43u);
}

TEST(Glob, WholeTextCaseSensitive) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"https://*", "https://example.com/a/b?c#d", true},
        {"https://*", "https://", true},
        {"https://*", "HTTPS://example.com", false},
        {"mailto:*", "mailto:", true},
        {"mailto:*", "xmailto:a", false},
        {"http://*", "https://a", false},
        {"https://*", "", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"[ab]x", "bx", true},
        {"[!ab]x", "bx", false},
        {"*.example", ".hidden.example", true},
    };
    for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
    EXPECT_FALSE(glob_match("https://*", std::string("https://a\0b", 11)));
}

TEST(Text, JsonStringLiteral) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"/inbox?x=1", "\"/inbox?x=1\""},
        {"/a\"b\\c", "\"/a\\\"b\\\\c\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
        {"/caf\xc3\xa9 \xe2\x80\xa8", "\"/caf\xc3\xa9 \xe2\x80\xa8\""},
        {"</script>", "\"</script>\""},
    };
    for (const auto& c : cases) EXPECT_EQ(json_string_literal(c.in), c.out);
}

TEST(Text, LossyUtf8AndFileName) {
    EXPECT_EQ(lossy_utf8("ok"), "ok");
    // The stray byte is replaced by the three bytes of U+FFFD, and the text around it stays.
    EXPECT_EQ(lossy_utf8("a\xff" "b"), "a\xef\xbf\xbd" "b");
    EXPECT_EQ(file_name_of("/usr/bin/vorda"), "vorda");
    EXPECT_EQ(file_name_of("vorda"), "vorda");
    EXPECT_EQ(replace_all("__X__ and __X__", "__X__", "linux"), "linux and linux");
}

TEST(Text, WholeNumberTakesDigitsOnly) {
    struct Case {
        const char* text;
        std::optional<uint64_t> value;
    };
    for (const Case c : {Case{"0", 0}, Case{"3000", 3000}, Case{"18446744073709551615", UINT64_MAX}, Case{"", {}},
                         Case{"18446744073709551616", {}}, Case{"-1", {}}, Case{"-0", {}}, Case{"+1", {}},
                         Case{" 1", {}}, Case{"1 ", {}}, Case{"1x", {}}, Case{"0x10", {}}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(whole_number(c.text), c.value);
    }
}

// An Exec value read as the Desktop Entry format reads it, and what the format does not allow.
TEST(Text, DesktopExecArgumentsAreReadAsTheFormatSays) {
    using Args = std::vector<std::string>;
    struct Case {
        const char* exec;
        std::optional<Args> arguments;
    };
    const std::vector<Case> cases = {
        {"/usr/bin/vorda %u", Args{"/usr/bin/vorda", "%u"}},
        {R"("/usr/bin/vorda" %u)", Args{"/usr/bin/vorda", "%u"}},
        {"  /a   b  ", Args{"/a", "b"}},
        {R"("/a b" "" "c\"d\`e\$f\\g")", Args{"/a b", "", "c\"d`e$f\\g"}},
        {"/a%%b \"%%\"", Args{"/a%b", "%"}},
        {"", Args{}},
        // An unclosed quote, a quote that does not end its argument, a reserved character outside
        // quotes, a backslash before an ordinary character.
        {R"("/a b %u)", std::nullopt},
        {R"("/a"b %u)", std::nullopt},
        {"/a;b %u", std::nullopt},
        {"/a b'c", std::nullopt},
        {R"(/a\ b)", std::nullopt},
        {R"("/a\b")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exec);
        EXPECT_EQ(desktop_exec_arguments(c.exec), c.arguments);
    }
    // What desktop_exec_argument writes reads back as the argument itself.
    for (const std::string argument : {"", "plain", "with space", "q\"u`o$t\\e", "per%cent", "tab\there", "~home"}) {
        SCOPED_TRACE(argument);
        EXPECT_EQ(desktop_exec_arguments(desktop_exec_argument(argument) + " x"), (Args{argument, "x"}));
    }
    EXPECT_EQ(desktop_exec_argument("/usr/bin/vorda"), "/usr/bin/vorda");
    EXPECT_EQ(desktop_exec_argument(""), "\"\"");
}

TEST(EntryPath, OnlyAPathEveryLauncherStartsAsItIs) {
    struct Case {
        std::string path;
        bool fits;
    };
    for (const auto& c : std::vector<Case>{
             {"/usr/bin/vorda", true},
             {"/home/ada/Apps/Vorda Desktop/vorda", true},
             {"/opt/caf\xc3\xa9/vorda", true},
             {"/opt/100%/vorda", false},
             {"/opt/a\tb/vorda", false},
             {"/opt/a\nb/vorda", false},
             {"/opt/a\x7f" "b/vorda", false},
             {"/opt/back\\slash/vorda", true},  // the Exec quoting carries it
             {"/opt/bad\xff/vorda", false},
             {"/opt/bad\xef\xbf\xbd/vorda", false},  // U+FFFD: what such bytes became
             {"relative/vorda", false},
             {"", false},
         })
        EXPECT_EQ(!entry_path_problem(c.path).has_value(), c.fits) << c.path;
}
