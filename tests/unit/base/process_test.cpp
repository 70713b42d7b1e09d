#include <gtest/gtest.h>

#include "vorda/base/process.h"

using vorda::base::data_home;
using vorda::base::split_arguments;

TEST(DataHome, OneRuleForEveryUser) {
    struct Case {
        const char* xdg_data_home;
        const char* home;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"/data", "/home/u", "/data"},
        {"/data/", "/home/u", "/data"},
        {"/", "/home/u", "/"},
        {nullptr, "/home/u", "/home/u/.local/share"},
        {nullptr, "/home/u//", "/home/u/.local/share"},
        {nullptr, "/", "/.local/share"},
        // A relative or empty XDG_DATA_HOME is invalid and ignored.
        {"", "/home/u", "/home/u/.local/share"},
        {"relative/data", "/home/u", "/home/u/.local/share"},
        {nullptr, nullptr, std::nullopt},
        {"relative", "", std::nullopt},
        {"/data", nullptr, "/data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.xdg_data_home ? c.xdg_data_home : "(unset)") + " " + (c.home ? c.home : "(unset)"));
        EXPECT_EQ(data_home(c.xdg_data_home, c.home), c.expected);
    }
}

TEST(OwnArguments, SplitAtEachNul) {
    using namespace std::string_literals;
    EXPECT_EQ(split_arguments("vorda\0--flag\0vorda://auth?code=1\0"s),
              (std::vector<std::string>{"vorda", "--flag", "vorda://auth?code=1"}));
    // An empty argument stays; a list without the final NUL still ends its last argument.
    EXPECT_EQ(split_arguments("a\0\0b"s), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(split_arguments("").empty());
    // Bytes that are not UTF-8 become U+FFFD instead of reaching JSON or the page as they are.
    EXPECT_EQ(split_arguments("a\xff\0"s), (std::vector<std::string>{"a\xef\xbf\xbd"}));
    // This very process.
    const auto own = vorda::base::own_arguments();
    ASSERT_FALSE(own.empty());
    EXPECT_NE(own[0].find("vorda_base_tests"), std::string::npos) << own[0];
}
