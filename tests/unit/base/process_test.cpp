#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

#include "vorda/base/process.h"
#include "vorda/base/user_environment.h"

namespace base = vorda::base;

using vorda::base::data_home;
using vorda::base::split_arguments;

TEST(DataHome, OneRuleForEveryUser) {
    struct Case {
        const char* xdg_data_home;
        const char* home;
        std::optional<std::string> expected;
    };
    // An absolute XDG_DATA_HOME wins even without a home folder. Otherwise .local/share is added
    // to the home folder, and an empty home counts as none. Slashes at the end are dropped first,
    // so /home/u// gives /home/u/.local/share, while the root folder stays a single slash.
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

TEST(ConfigHome, TheSameRuleUnderDotConfig) {
    struct Case {
        const char* xdg_config_home;
        const char* home;
        std::optional<std::string> expected;
    };
    // With / as home the result is /.config, not //.config.
    const Case cases[] = {
        {"/conf/", "/home/u", "/conf"},
        {nullptr, "/home/u/", "/home/u/.config"},
        {"", "/home/u", "/home/u/.config"},
        {"relative", "/home/u", "/home/u/.config"},
        {nullptr, "/", "/.config"},
        {nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.xdg_config_home ? c.xdg_config_home : "(unset)") + " " + (c.home ? c.home : "(unset)"));
        EXPECT_EQ(vorda::base::config_home(c.xdg_config_home, c.home), c.expected);
    }
}

TEST(OwnArguments, SplitAtEachNul) {
    using namespace std::string_literals;
    // The s suffix makes a std::string of the full length; a plain literal would end at the first
    // NUL and leave only vorda.
    EXPECT_EQ(split_arguments("vorda\0--flag\0vorda://auth?code=1\0"s),
              (std::vector<std::string>{"vorda", "--flag", "vorda://auth?code=1"}));
    // An empty argument stays; a list without the final NUL still ends its last argument.
    EXPECT_EQ(split_arguments("a\0\0b"s), (std::vector<std::string>{"a", "", "b"}));
    // Empty input means no arguments, not one empty argument.
    EXPECT_TRUE(split_arguments("").empty());
    // Bytes that are not UTF-8 become U+FFFD instead of reaching JSON or the page as they are.
    EXPECT_EQ(split_arguments("a\xff\0"s), (std::vector<std::string>{"a\xef\xbf\xbd"}));
    // This very process.
    const auto own = vorda::base::own_arguments();
    // Stops here on an empty list, since the next check reads its first entry.
    ASSERT_FALSE(own.empty());
    EXPECT_NE(own[0].find("vorda_base_tests"), std::string::npos) << own[0];
}

// What the app sets for the web engine is given back to the programs it starts: the user's value,
// or no entry at all when the user had none.
TEST(UserEnvironment, EngineSettingsAreGivenBackToLaunchedPrograms) {
    // An entry with no value records that the user had not set the variable, which differs from
    // having set it to an empty text.
    base::remember_user_values({{"XDG_CACHE_HOME", "/home/u/.cache"}, {"VORDA_TEST_UNSET", std::nullopt}});
    const std::vector<std::string> ours = {"PATH=/usr/bin", "XDG_CACHE_HOME=/home/u/.cache/org.example.App",
                                           "VORDA_TEST_UNSET=engine", "XDG_CACHE_HOME_OTHER=kept"};
    // Names are compared whole, so XDG_CACHE_HOME_OTHER is left alone. The engine's entries are
    // taken out and the user's value is added at the end; VORDA_TEST_UNSET has none to add and
    // disappears.
    EXPECT_EQ(base::with_user_values(ours),
              (std::vector<std::string>{"PATH=/usr/bin", "XDG_CACHE_HOME_OTHER=kept", "XDG_CACHE_HOME=/home/u/.cache"}));
    // Set through this process's environment: the process sees the engine's value, a child the user's.
    base::remember_user_values({});
    setenv("VORDA_TEST_VALUE", "user", 1);
    base::set_for_engine("VORDA_TEST_VALUE", "engine");
    // The second call finds "engine" in the environment. It must not remember that as the user's
    // value, or child programs would get it.
    base::set_for_engine("VORDA_TEST_VALUE", "engine again");
    EXPECT_STREQ(std::getenv("VORDA_TEST_VALUE"), "engine again");
    const auto child = base::user_environment();
    EXPECT_EQ(std::count(child.begin(), child.end(), "VORDA_TEST_VALUE=user"), 1);
    // Counts entries by name, so an engine value left beside the user's would show up as a second
    // one.
    EXPECT_EQ(std::count_if(child.begin(), child.end(), [](const std::string& e) { return e.starts_with("VORDA_TEST_VALUE="); }), 1);
    unsetenv("VORDA_TEST_VALUE");
    // The remembered values outlast this test, so they are cleared for whatever runs next in the
    // process.
    base::remember_user_values({});
}

// The base folder follows the same rule as the data folder, with .cache under the home folder as
// the fallback, and the app's id is added to it. A cache home of / gives /org.example.App with one
// slash.
TEST(UserEnvironment, EngineCacheHomeIsTheAppsOwnFolder) {
    const struct {
        const char* cache_home;
        const char* home;
        std::optional<std::string> folder;
    } cases[] = {
        {nullptr, "/home/u", "/home/u/.cache/org.example.App"},
        {"", "/home/u", "/home/u/.cache/org.example.App"},
        {"/var/cache/u/", "/home/u", "/var/cache/u/org.example.App"},
        {"relative/cache", "/home/u", "/home/u/.cache/org.example.App"},
        {"/", "/home/u", "/org.example.App"},
        {nullptr, "/home/u//", "/home/u/.cache/org.example.App"},
        {nullptr, nullptr, std::nullopt},
        {nullptr, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cache_home ? c.cache_home : "(unset)") + " " + (c.home ? c.home : "(no home)"));
        EXPECT_EQ(base::engine_cache_home(c.cache_home, c.home, "org.example.App"), c.folder);
    }
}

TEST(AppImage, CountsOnlyAnImageThisProcessRunsFrom) {
    char folder[] = "/tmp/vorda-appimage-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string image = std::string(folder) + "/App.AppImage";
    FILE* made = std::fopen(image.c_str(), "w");
    ASSERT_TRUE(made);
    std::fclose(made);
    struct Case {
        const char* what;
        const char* appimage;
        const char* appdir;
        std::string executable;
        bool counts;
    };
    const std::vector<Case> cases = {
        {"as the runtime sets it", image.c_str(), "/tmp/.mount_App1", "/tmp/.mount_App1/usr/bin/vorda", true},
        {"APPDIR with a slash after it", image.c_str(), "/tmp/.mount_App1/", "/tmp/.mount_App1/usr/bin/vorda", true},
        {"inherited from another image", image.c_str(), "/tmp/.mount_Other", "/usr/bin/vorda", false},
        {"a folder of the same prefix", image.c_str(), "/tmp/.mount_App", "/tmp/.mount_App1/usr/bin/vorda", false},
        {"no APPDIR", image.c_str(), nullptr, "/tmp/.mount_App1/usr/bin/vorda", false},
        {"APPDIR the root", image.c_str(), "/", "/usr/bin/vorda", false},
        {"relative", "App.AppImage", "/tmp/.mount_App1", "/tmp/.mount_App1/usr/bin/vorda", false},
        {"empty", "", "/tmp/.mount_App1", "/tmp/.mount_App1/usr/bin/vorda", false},
        {"unset", nullptr, "/tmp/.mount_App1", "/tmp/.mount_App1/usr/bin/vorda", false},
        {"no such file", "/tmp/vorda-no-such.AppImage", "/tmp/.mount_App1", "/tmp/.mount_App1/usr/bin/vorda", false},
        {"a folder", folder, "/tmp/.mount_App1", "/tmp/.mount_App1/usr/bin/vorda", false},
    };
    for (const auto& c : cases) {
        const auto got = base::appimage_of_this_process(c.appimage, c.appdir, c.executable);
        EXPECT_EQ(got.has_value(), c.counts) << c.what;
        if (got) {
            EXPECT_EQ(*got, c.appimage) << c.what;
        }
    }
    std::remove(image.c_str());
    rmdir(folder);
}
