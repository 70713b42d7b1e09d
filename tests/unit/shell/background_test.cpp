// What running in the background keeps on disk: the user's two choices, in a key file that a
// damaged copy cannot turn into half a setting, and the autostart entry the desktop starts the
// app from at login.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/autostart_rules.h"
#include "desktop/background_prefs_rules.h"
#include "vorda/test/child.h"
#include "vorda/test/private_bus.h"
#include "vorda/test/scoped_env.h"
#include "vorda/test/temp_dir.h"
#include "vorda/test/wait.h"

namespace vorda::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(BackgroundPrefs, ADamagedFileCountsAsTheDefaultsAsAWhole) {
    struct Case {
        const char* name;
        std::string text;
        BackgroundPrefs expected;
    };
    const std::vector<Case> cases = {
        {"empty", "", {}},
        {"both on", "[Background]\nKeepRunningWhenClosed=true\nStartAtLogin=true\n", {true, true}},
        {"one on, the other missing", "[Background]\nKeepRunningWhenClosed=true\n", {true, false}},
        {"other groups ignored", "[Other]\nx=1\n[Background]\nStartAtLogin=true\n", {false, true}},
        // Not a key file at all, or a value that is no boolean: nothing of it is believed.
        {"binary", std::string("\x00\xff\xfe[Back", 7), {}},
        {"not a key file", "KeepRunningWhenClosed=true\n", {}},
        {"a value that is no boolean", "[Background]\nKeepRunningWhenClosed=true\nStartAtLogin=maybe\n", {}},
        {"cut off in a group name", "[Backgro", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_background_prefs(c.text), c.expected);
    }
    for (const BackgroundPrefs prefs : {BackgroundPrefs{}, BackgroundPrefs{true, false}, BackgroundPrefs{false, true},
                                        BackgroundPrefs{true, true}})
        EXPECT_EQ(parse_background_prefs(background_prefs_text(prefs)), prefs);
}

TEST(BackgroundPrefs, LiveInTheAppsConfigFolderAndAreReplacedWhole) {
    EXPECT_EQ(background_prefs_path("org.example.App", "/conf", "/home/u"), "/conf/org.example.App/preferences.ini");
    EXPECT_EQ(background_prefs_path("org.example.App", "relative", "/home/u"),
              "/home/u/.config/org.example.App/preferences.ini");
    EXPECT_EQ(background_prefs_path("org.example.App", nullptr, nullptr), std::nullopt);

    test::TempDir dir;
    const std::string path = (dir.path() / "config" / "org.example.App" / "preferences.ini").string();
    // Missing: the defaults; the folder is made on the first write, for the user alone.
    EXPECT_EQ(read_background_prefs(path), BackgroundPrefs{});
    ASSERT_TRUE(write_background_prefs(path, {true, false}).ok());
    EXPECT_EQ(read_background_prefs(path), (BackgroundPrefs{true, false}));
    struct stat info {};
    ASSERT_EQ(stat(fs::path(path).parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A damaged file reads as the defaults and the next change replaces it with a sound one.
    test::write_file(path, "[Background]\nKeepRunningWhenClosed=yes please\n");
    EXPECT_EQ(read_background_prefs(path), BackgroundPrefs{});
    ASSERT_TRUE(write_background_prefs(path, {false, true}).ok());
    EXPECT_EQ(read_background_prefs(path), (BackgroundPrefs{false, true}));
    // No temporary file is left beside it.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) ++files;
    EXPECT_EQ(files, 1u);

    // A folder that cannot be made is a clear failure, not a silent success.
    test::write_file(dir.path() / "blocked", "a file where the folder should be");
    const auto failed = write_background_prefs((dir.path() / "blocked" / "preferences.ini").string(), {true, true});
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().find("blocked"), std::string::npos) << failed.error();
}

// An executable at a path full of characters that mean something to the Exec parser, the key
// file or a shell: the entry validates, and the desktop starts exactly that program with the one
// argument that keeps its window hidden.
TEST(AutostartEntry, ValidatesAndStartsTheExecutableHidden) {
    EXPECT_EQ(autostart_entry_path("org.example.App", "/conf", "/home/u"), "/conf/autostart/org.example.App.desktop");
    EXPECT_EQ(autostart_entry_path("org.example.App", nullptr, "/home/u"),
              "/home/u/.config/autostart/org.example.App.desktop");

    // GIO tells the session bus about what it launched: a private one, so that no bus of the
    // machine's is started or reached.
    test::PrivateBus bus;
    const test::ScopedEnv bus_address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    const test::ScopedEnv no_display("DISPLAY", std::nullopt);
    test::TempDir dir;
    const std::vector<std::string> awkward = {"plain", "with space", R"(dq"uote)", "dol$lar `tick`",
                                              R"(back\slash)", "semi;colon 'q'", " lead"};
    for (size_t i = 0; i < awkward.size(); ++i) {
        SCOPED_TRACE(awkward[i]);
        const fs::path program = dir.path() / ("bin " + awkward[i]) / "vorda";
        const fs::path log = dir.path() / ("started" + std::to_string(i));
        test::write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log.string() + ".part' && mv '" +
                                      log.string() + ".part' '" + log.string() + "'\n",
                         fs::perms::owner_all);
        const std::string entry = (dir.path() / "autostart" / ("org.example.App" + std::to_string(i) + ".desktop")).string();
        ASSERT_TRUE(write_autostart_entry(entry, autostart_entry_text("VORDA " + awkward[i], "org.example.App",
                                                                      program.string()))
                        .ok());
        ASSERT_TRUE(autostart_entry_exists(entry));

        const auto validated = test::run({.argv = {"desktop-file-validate", entry}});
        EXPECT_TRUE(validated.ok()) << validated.out << validated.err;
        EXPECT_EQ(validated.out, "") << test::read_file(entry);

        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
        ASSERT_NE(info, nullptr) << test::read_file(entry);
        EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), ("VORDA " + awkward[i]).c_str());
        GError* error = nullptr;
        const bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
        g_object_unref(info);
        ASSERT_TRUE(launched) << (error ? error->message : "") << "\n" << test::read_file(entry);
        ASSERT_TRUE(test::wait_until([&] { return fs::exists(log); }, 10s)) << test::read_file(entry);
        EXPECT_EQ(test::read_file(log), "--hidden\n");

        // Removing it twice: the second finds nothing to remove, and says no failure.
        ASSERT_TRUE(remove_autostart_entry(entry).ok());
        EXPECT_FALSE(autostart_entry_exists(entry));
        EXPECT_TRUE(remove_autostart_entry(entry).ok());
    }
}

}  // namespace
}  // namespace vorda::shell
