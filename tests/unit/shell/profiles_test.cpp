// Profiles: the rules of their names and options, what each one's files and names are, the
// launcher entry a profile gets, and the marks that bring a sign-in's return to its profile.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "desktop/autostart_rules.h"
#include "vorda/base/glib_ptr.h"
#include "desktop/profile_entry.h"
#include "vorda/machine/profiles.h"
#include "vorda/machine/sign_in_marks.h"
#include "vorda/test/child.h"
#include "vorda/test/private_bus.h"
#include "vorda/test/scoped_env.h"
#include "vorda/test/temp_dir.h"
#include "vorda/test/wait.h"

namespace vorda::machine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ProfileNames, OneToThirtyTwoLettersDigitsDashesAndUnderscores) {
    struct Case {
        std::string name;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"work", true},
        {"a", true},
        {"Work-2_x", true},
        {"0", true},
        {"9lives", true},
        {"a-", true},
        {"-", false},
        {"_lead", false},
        {"--quit", false},
        {"--hidden", false},
        {"-x", false},
        {std::string(32, 'z'), true},
        {"", false},
        {std::string(33, 'z'), false},
        {"with space", false},
        {"dot.ted", false},
        {"sl/ash", false},
        {"..", false},
        {"tab\t", false},
        {"new\nline", false},
        {std::string("nul\0x", 5), false},
        {"caf\xc3\xa9", false},  // a letter, but not an ASCII one
        {"semi;colon", false},
        {"%u", false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_profile_name(c.name), c.valid) << "\"" << c.name << "\"";
}

TEST(ProfileNames, TheOptionsOfAStart) {
    using Action = ProfileChoice::Action;
    struct Case {
        std::vector<std::string> args;
        std::optional<ProfileChoice> expected;  // nullopt: an error containing `error`
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"vorda"}, ProfileChoice{Action::Run, ""}, ""},
        {{"vorda", "--hidden", "vorda://auth?code=x"}, ProfileChoice{Action::Run, ""}, ""},
        {{"vorda", "--profile", "work"}, ProfileChoice{Action::Run, "work"}, ""},
        {{"vorda", "--hidden", "--profile", "work", "--quit"}, ProfileChoice{Action::Run, "work"}, ""},
        {{"vorda", "--remove-profile", "old_1"}, ProfileChoice{Action::Remove, "old_1"}, ""},
        {{"vorda", "--profile"}, std::nullopt, "--profile needs a profile name"},
        {{"vorda", "--remove-profile"}, std::nullopt, "--remove-profile needs a profile name"},
        {{"vorda", "--profile", ""}, std::nullopt, "--profile \"\": a profile name"},
        {{"vorda", "--profile", "a b"}, std::nullopt, "--profile \"a b\": a profile name"},
        {{"vorda", "--profile", "line\nbreak"}, std::nullopt, "\"line?break\""},
        {{"vorda", "--profile", "a", "--profile", "b"}, std::nullopt, "--profile is given twice"},
        {{"vorda", "--profile", "a", "--remove-profile", "a"}, std::nullopt, "cannot be given together"},
        // "--profile=work" is no form of the option: it is left alone, as any other argument.
        {{"vorda", "--profile=work"}, ProfileChoice{Action::Run, ""}, ""},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += "[" + a + "]";
        const auto choice = profile_choice(c.args);
        if (c.expected) {
            ASSERT_TRUE(choice.ok()) << shown << ": " << choice.error();
            EXPECT_EQ(choice->action, c.expected->action) << shown;
            EXPECT_EQ(choice->name, c.expected->name) << shown;
        } else {
            ASSERT_FALSE(choice.ok()) << shown;
            EXPECT_NE(choice.error().find(c.error), std::string::npos) << shown << ": " << choice.error();
            EXPECT_EQ(choice.error().find('\n'), std::string::npos) << "one line: " << choice.error();
        }
    }
}

TEST(ProfileNames, TheDefaultKeepsEveryNameAndEachProfileHasItsOwn) {
    EXPECT_EQ(profile_instance_id("org.example.App", ""), "org.example.App");
    EXPECT_EQ(profile_title("VORDA", ""), "VORDA");
    EXPECT_EQ(profile_program_names("vorda", "").name, "vorda");
    EXPECT_EQ(profile_program_names("vorda", "").window_class, "Vorda");

    EXPECT_EQ(profile_instance_id("org.example.App", "work"), "org.example.App.profile-work");
    EXPECT_EQ(profile_title("VORDA", "work"), "VORDA work");
    EXPECT_EQ(profile_program_names("vorda", "work").name, "vorda-work");
    EXPECT_EQ(profile_program_names("vorda", "work").window_class, "Vorda-work");
    EXPECT_EQ(profile_program_names("vorda-e2e", "Home_2").window_class, "Vorda-e2e-Home_2");

    // No two names give one identifier, and none gives the default's.
    std::set<std::string> ids = {profile_instance_id("org.example.App", "")};
    for (const char* name : {"work", "Work", "w-ork", "w_ork", "profile-work", "0", "-", "_"})
        EXPECT_TRUE(ids.insert(profile_instance_id("org.example.App", name)).second) << name;
}

TEST(ProfilePlaces, BesideTheDefaultsInEachOfTheUsersFolders) {
    const UserFolders folders{"/d", "/c", "/s", "/g", "/home/u"};
    const auto work = profile_places(profile_instance_id("org.example.App", "work"), folders);
    EXPECT_EQ(work.data, "/d/org.example.App.profile-work");
    EXPECT_EQ(work.cache, "/c/org.example.App.profile-work");
    EXPECT_EQ(work.state, "/s/org.example.App.profile-work");
    EXPECT_EQ(work.config, "/g/org.example.App.profile-work");
    EXPECT_EQ(work.launcher, "/d/applications/org.example.App.profile-work.desktop");
    EXPECT_EQ(work.autostart, "/g/autostart/org.example.App.profile-work.desktop");
    EXPECT_EQ(place_list(work).size(), 6u);

    // Only HOME: the usual folders under it; relative XDG values are ignored, as everywhere.
    const auto home_only = profile_places("id", UserFolders{"rel", nullptr, "", nullptr, "/home/u/"});
    EXPECT_EQ(home_only.data, "/home/u/.local/share/id");
    EXPECT_EQ(home_only.cache, "/home/u/.cache/id");
    EXPECT_EQ(home_only.state, "/home/u/.local/state/id");
    EXPECT_EQ(home_only.config, "/home/u/.config/id");

    // No home at all: nothing to name, nothing to remove.
    EXPECT_TRUE(place_list(profile_places("id", UserFolders{})).empty());
}

// What a desktop starts from an entry: the arguments the program got, one a line.
std::optional<std::string> launched_arguments(const std::string& entry, const fs::path& log, const char* action) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    if (!info) return std::nullopt;
    if (action) {
        g_desktop_app_info_launch_action(info, action, nullptr);
    } else if (!g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, nullptr)) {
        g_object_unref(info);
        return std::nullopt;
    }
    g_object_unref(info);
    if (!test::wait_until([&] { return fs::exists(log); }, 10s)) return std::nullopt;
    auto text = test::read_file(log);
    fs::remove(log);
    return text;
}

TEST(ProfileEntry, ValidatesAndStartsTheProfileWhateverTheProgramsPath) {
    // GIO tells the session bus about what it launched: a private one.
    test::PrivateBus bus;
    const test::ScopedEnv bus_address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    const test::ScopedEnv no_display("DISPLAY", std::nullopt);
    test::TempDir dir;
    const std::vector<std::string> awkward = {"plain", "with space", R"(dq"uote)", "dol$lar `tick`",
                                              R"(back\slash)", " lead"};
    for (size_t i = 0; i < awkward.size(); ++i) {
        SCOPED_TRACE(awkward[i]);
        const fs::path program = dir.path() / ("bin " + awkward[i]) / "vorda";
        const fs::path log = dir.path() / "started";
        test::write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log.string() + ".part' && mv '" +
                                      log.string() + ".part' '" + log.string() + "'\n",
                         fs::perms::owner_all);
        const std::string entry =
            (dir.path() / "applications" / ("org.example.App.profile-w" + std::to_string(i) + ".desktop")).string();
        const std::string text = profile_entry_text(
            ProfileEntry{"VORDA w" + std::to_string(i), "org.example.App", program.string(),
                         "w" + std::to_string(i), "Vorda-w" + std::to_string(i)});
        ASSERT_TRUE(shell::write_profile_entry_once(entry, text).ok());

        const auto validated = test::run({.argv = {"desktop-file-validate", entry}});
        EXPECT_TRUE(validated.ok()) << validated.out << validated.err;
        EXPECT_EQ(validated.out, "") << test::read_file(entry);

        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
        ASSERT_NE(info, nullptr) << test::read_file(entry);
        EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), ("VORDA w" + std::to_string(i)).c_str());
        EXPECT_STREQ(g_desktop_app_info_get_startup_wm_class(info), ("Vorda-w" + std::to_string(i)).c_str());
        GIcon* icon = g_app_info_get_icon(G_APP_INFO(info));
        const vorda::base::GCharPtr icon_name(icon ? g_icon_to_string(icon) : nullptr);
        EXPECT_STREQ(icon_name.get(), "org.example.App");
        g_object_unref(info);

        EXPECT_EQ(launched_arguments(entry, log, nullptr), "--profile\nw" + std::to_string(i) + "\n")
            << test::read_file(entry);
        EXPECT_EQ(launched_arguments(entry, log, "quit"), "--profile\nw" + std::to_string(i) + "\n--quit\n");
    }
}

TEST(ProfileEntry, WrittenOnceAndLeftAsTheUserMadeIt) {
    test::TempDir dir;
    const std::string entry = (dir.path() / "new" / "applications" / "x.desktop").string();
    ASSERT_TRUE(shell::write_profile_entry_once(entry, "first").ok());
    EXPECT_EQ(test::read_file(entry), "first");
    ASSERT_TRUE(shell::write_profile_entry_once(entry, "second").ok());
    EXPECT_EQ(test::read_file(entry), "first");
    // A folder where the entry's folder would be: the failure is said, nothing is written.
    test::write_file(dir.path() / "blocked", "a file");
    EXPECT_FALSE(shell::write_profile_entry_once((dir.path() / "blocked" / "x.desktop").string(), "t").ok());
}

TEST(ProfileEntry, TheAutostartEntryStartsTheProfileHidden) {
    test::PrivateBus bus;
    const test::ScopedEnv bus_address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    const test::ScopedEnv no_display("DISPLAY", std::nullopt);
    test::TempDir dir;
    const fs::path program = dir.path() / "bin" / "vorda";
    const fs::path log = dir.path() / "started";
    test::write_file(program,
                     "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log.string() + ".part' && mv '" + log.string() + ".part' '" +
                         log.string() + "'\n",
                     fs::perms::owner_all);
    const std::string entry = (dir.path() / "autostart" / "org.example.App.profile-work.desktop").string();
    ASSERT_TRUE(shell::write_autostart_entry(
                    entry, shell::autostart_entry_text("VORDA work", "org.example.App", program.string(),
                                                       {std::string(kProfileOption), "work"}))
                    .ok());
    const auto validated = test::run({.argv = {"desktop-file-validate", entry}});
    EXPECT_TRUE(validated.ok()) << validated.out << validated.err;
    EXPECT_EQ(launched_arguments(entry, log, nullptr), "--profile\nwork\n--hidden\n") << test::read_file(entry);
}

TEST(SignInReturn, WhichLinksAreReturns) {
    struct Case {
        std::vector<std::string> args;
        bool is_return;
    };
    const std::vector<Case> cases = {
        {{"vorda", "vorda://auth?code=abc"}, true},
        {{"vorda", "vorda://auth"}, true},
        {{"vorda", "VORDA://auth?code=abc"}, true},  // the parser lowers the scheme
        {{"vorda", "vorda://auth/?code=abc"}, true},
        {{"vorda", "vorda://auth#x"}, true},
        {{"vorda", "vorda://AUTH?code=abc"}, false},  // the host is read as it is
        {{"vorda", "vorda://authx?code=abc"}, false},
        {{"vorda", "vorda://other?code=abc"}, false},
        {{"vorda", "vordax://auth?code=abc"}, false},
        {{"vorda", "https://auth?code=abc"}, false},
        {{"vorda", "vorda:auth"}, false},
        {{"vorda"}, false},
        {{"vorda", "--hidden", "vorda://auth?code=abc"}, false},  // as the link intake: not a link
        {{"vorda", "vorda://auth?code=abc", "more"}, false},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += "[" + a + "]";
        EXPECT_EQ(is_sign_in_return(c.args, "vorda"), c.is_return) << shown;
    }
}

TEST(SignInReturn, GoesToTheRunningProfileThatStartedOneLast) {
    struct Case {
        const char* name;
        std::vector<PendingSignInMark> marks;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no mark: the default, as ever", {}, ""},
        {"only the default's", {{"", 10, true}}, ""},
        {"one profile", {{"work", 10, true}}, "work"},
        {"the later of two", {{"work", 10, true}, {"home", 20, true}}, "home"},
        {"the later of two, whichever comes first", {{"home", 20, true}, {"work", 10, true}}, "home"},
        {"the default started later", {{"work", 10, true}, {"", 20, true}}, ""},
        {"a profile later than the default", {{"", 10, true}, {"work", 20, true}}, "work"},
        {"a later one whose process is gone", {{"work", 10, true}, {"home", 20, false}}, "work"},
        {"none running", {{"work", 10, false}}, ""},
        {"a tie: the default first", {{"work", 10, true}, {"", 10, true}}, ""},
        {"a tie between profiles: the smaller name", {{"b", 10, true}, {"a", 10, true}}, "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(sign_in_return_profile(c.marks), c.expected) << c.name;
}

TEST(SignInReturn, AProcessIsThisProgramByTheExecutablesPathEvenAfterAnUpgradeReplacedIt) {
    struct Case {
        const char* running;
        const char* self;
        bool same;
    };
    for (const auto& c : std::vector<Case>{
             {"/usr/bin/vorda", "/usr/bin/vorda", true},
             {"/usr/bin/vorda (deleted)", "/usr/bin/vorda", true},  // renamed over by an upgrade
             {"/usr/bin/vorda", "/usr/bin/vorda (deleted)", true},  // this one is the old one
             {"/usr/bin/vorda (deleted) (deleted)", "/usr/bin/vorda", false},
             {"/usr/bin/other", "/usr/bin/vorda", false},
             {"/usr/bin/vorda-old (deleted)", "/usr/bin/vorda", false},
             {"/usr/bin/vord", "/usr/bin/vorda", false},
             {"", "", false},
             {" (deleted)", "", false},
             {"", "/usr/bin/vorda", false},
         })
        EXPECT_EQ(same_program(c.running, c.self), c.same) << "[" << c.running << "] [" << c.self << "]";
}

TEST(SignInReturn, TheMarksFilesAndText) {
    EXPECT_EQ(sign_in_mark_file(""), "pending-sign-in");
    EXPECT_EQ(sign_in_mark_file("work"), "pending-sign-in.work");
    // A profile may be called "default": its mark is not the default's.
    EXPECT_EQ(profile_of_sign_in_mark(sign_in_mark_file("default")), "default");
    EXPECT_EQ(profile_of_sign_in_mark(sign_in_mark_file("")), "");
    for (const char* other : {"pending-sign-in.", "pending-sign-in.a b", "pending-sign-inx", ".pending-sign-in.work.tmp",
                              "pending-sign-in.work.XYZ123", "other"})
        EXPECT_EQ(profile_of_sign_in_mark(other), std::nullopt) << other;

    EXPECT_EQ(sign_in_mark_text(1700000000123, 4242), "1700000000123 4242\n");
    const auto read = parse_sign_in_mark("1700000000123 4242\n");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->started_ms, 1700000000123);
    EXPECT_EQ(read->pid, 4242);
    for (const char* bad : {"", "1 2", "1 2\n\n", "1\n", " 1 2\n", "1  2\n", "-1 2\n", "1 0\n", "x 2\n",
                            "1 99999999999999999999\n"})
        EXPECT_EQ(parse_sign_in_mark(bad), std::nullopt) << "\"" << bad << "\"";

    EXPECT_EQ(runtime_folder("/run/user/1000/", "org.example.App"), "/run/user/1000/org.example.App");
    EXPECT_EQ(runtime_folder("relative", "org.example.App"), std::nullopt);
    EXPECT_EQ(runtime_folder(nullptr, "org.example.App"), std::nullopt);
}

TEST(SignInReturn, MarksLeftReadAndClearedInThePrivateRuntimeFolder) {
    test::TempDir runtime;
    const test::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().string());
    const fs::path folder = runtime.path() / "org.example.App";

    mark_sign_in_pending("org.example.App", "work");
    mark_sign_in_pending("org.example.App", "");
    struct stat info;
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Another process's mark (the first process, never this program) counts as not running.
    test::write_file(folder / "pending-sign-in.gone", sign_in_mark_text(1, 1));
    test::write_file(folder / "pending-sign-in.junk", "not a mark");

    auto marks = read_sign_in_marks("org.example.App");
    std::sort(marks.begin(), marks.end(), [](const auto& a, const auto& b) { return a.profile < b.profile; });
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0].profile, "");
    EXPECT_TRUE(marks[0].running);
    EXPECT_EQ(marks[1].profile, "gone");
    EXPECT_FALSE(marks[1].running);
    EXPECT_EQ(marks[2].profile, "work");
    EXPECT_TRUE(marks[2].running);
    EXPECT_GT(marks[2].started_ms, 0);

    clear_sign_in_mark("org.example.App", "work");
    // Only this process's own mark goes.
    clear_sign_in_mark("org.example.App", "gone");
    EXPECT_FALSE(fs::exists(folder / "pending-sign-in.work"));
    EXPECT_TRUE(fs::exists(folder / "pending-sign-in.gone"));
    EXPECT_TRUE(fs::exists(folder / "pending-sign-in"));

    // A folder open to others is narrowed before use.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    EXPECT_EQ(read_sign_in_marks("org.example.App").size(), 2u);
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A link in the folder's place is not followed, and no mark is left through it.
    test::TempDir elsewhere;
    fs::remove_all(folder);
    fs::create_directory_symlink(elsewhere.path(), folder);
    mark_sign_in_pending("org.example.App", "work");
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_TRUE(read_sign_in_marks("org.example.App").empty());

    // Without a runtime folder nothing is marked, and nothing is found.
    const test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
    mark_sign_in_pending("org.example.App", "work");
    EXPECT_TRUE(read_sign_in_marks("org.example.App").empty());
}

}  // namespace
}  // namespace vorda::machine
