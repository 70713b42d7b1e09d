// Whether the web content sandbox is switched on: settings that forbid namespaces end it before
// the bubblewrap trial, missing helpers end it at once, and otherwise the trial decides.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "vorda/machine/folders.h"
#include "vorda/machine/color_scheme.h"
#include "vorda/machine/sandbox.h"
#include "vorda/test/private_bus.h"
#include "vorda/test/scoped_env.h"
#include "vorda/test/temp_dir.h"
#include "vorda/test/wait.h"

using namespace vorda;
using machine::SandboxDecision;
using machine::SandboxFacts;
using Verdict = SandboxDecision::Verdict;

namespace {

SandboxFacts ready() {
    SandboxFacts facts;
    facts.bwrap_present = true;
    facts.dbus_proxy_present = true;
    facts.max_user_namespaces = 63000;
    return facts;
}

struct Case {
    const char* name;
    void (*change)(SandboxFacts&);
    Verdict verdict;
    const char* reason_part;  // must appear in the reason; "" when there is none
};

const Case kCases[] = {
    {"nothing against it: the trial decides", [](SandboxFacts&) {}, Verdict::Try, ""},
    {"trial succeeded", [](SandboxFacts& f) { f.trial_succeeded = true; }, Verdict::Enable, ""},
    {"trial failed", [](SandboxFacts& f) { f.trial_succeeded = false; }, Verdict::Unavailable,
     "cannot create its namespaces"},
    {"no bubblewrap", [](SandboxFacts& f) { f.bwrap_present = false; f.trial_succeeded = true; },
     Verdict::Unavailable, "/usr/bin/bwrap is not installed"},
    {"no D-Bus proxy", [](SandboxFacts& f) { f.dbus_proxy_present = false; }, Verdict::Unavailable,
     "/usr/bin/xdg-dbus-proxy is not installed"},
    {"namespaces turned off", [](SandboxFacts& f) { f.max_user_namespaces = 0; }, Verdict::Unavailable,
     "user.max_user_namespaces is 0"},
    {"namespaces turned off, even after a trial", [](SandboxFacts& f) { f.max_user_namespaces = 0; f.trial_succeeded = true; },
     Verdict::Unavailable, "max_user_namespaces"},
    {"unprivileged clone forbidden", [](SandboxFacts& f) { f.unprivileged_userns_clone = 0; }, Verdict::Unavailable,
     "kernel.unprivileged_userns_clone is 0"},
    {"unprivileged clone allowed", [](SandboxFacts& f) { f.unprivileged_userns_clone = 1; }, Verdict::Try, ""},
    // The super-user's bubblewrap makes namespaces with its own privileges: the limits for
    // everyone else do not end it, the trial does.
    {"super-user, limits set", [](SandboxFacts& f) { f.privileged = true; f.max_user_namespaces = 0; f.unprivileged_userns_clone = 0; },
     Verdict::Try, ""},
    {"super-user, trial succeeded", [](SandboxFacts& f) { f.privileged = true; f.max_user_namespaces = 0; f.trial_succeeded = true; },
     Verdict::Enable, ""},
    {"super-user, trial failed (a container without the privilege)",
     [](SandboxFacts& f) { f.privileged = true; f.apparmor_restrict_userns = 1; f.trial_succeeded = false; },
     Verdict::Unavailable, "cannot create its namespaces"},
    // A policy that restricts namespaces may still let bubblewrap through with a profile of its
    // own: the trial is run, and its failure is put down to the policy.
    {"policy restriction: trial first", [](SandboxFacts& f) { f.apparmor_restrict_userns = 1; }, Verdict::Try, ""},
    {"policy restriction, trial succeeded", [](SandboxFacts& f) { f.apparmor_restrict_userns = 1; f.trial_succeeded = true; },
     Verdict::Enable, ""},
    {"policy restriction, trial failed", [](SandboxFacts& f) { f.apparmor_restrict_userns = 1; f.trial_succeeded = false; },
     Verdict::Unavailable, "kernel.apparmor_restrict_unprivileged_userns is 1"},
    {"policy not restricting, trial failed", [](SandboxFacts& f) { f.apparmor_restrict_userns = 0; f.trial_succeeded = false; },
     Verdict::Unavailable, "cannot create its namespaces"},
};

TEST(SandboxDecision, FactsToVerdict) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SandboxFacts facts = ready();
        c.change(facts);
        const SandboxDecision decision = machine::decide_sandbox(facts);
        EXPECT_EQ(decision.verdict, c.verdict);
        if (*c.reason_part) {
            EXPECT_NE(decision.reason.find(c.reason_part), std::string::npos) << decision.reason;
        } else {
            EXPECT_EQ(decision.reason, "");
        }
    }
}

TEST(SandboxDecision, MessagesAreOneLineNamingTheReason) {
    const std::string notice = machine::sandbox_off_notice("VORDA", "/usr/bin/bwrap is not installed");
    EXPECT_EQ(notice, "VORDA: the web content sandbox is off: /usr/bin/bwrap is not installed");
    const std::string required = machine::sandbox_required_message("VORDA", "/usr/bin/bwrap is not installed");
    EXPECT_EQ(required,
              "error while running VORDA: this build requires the web content sandbox, which cannot start: "
              "/usr/bin/bwrap is not installed");
}

// Root inside the sandbox keeps its powers: a build that requires the sandbox does not start so,
// any other says so once.
TEST(SandboxDecision, RootIsRefusedOrNamed) {
    using machine::RootVerdict;
    EXPECT_EQ(machine::decide_root(false, false), RootVerdict::Fine);
    EXPECT_EQ(machine::decide_root(false, true), RootVerdict::Fine);
    EXPECT_EQ(machine::decide_root(true, false), RootVerdict::Warn);
    EXPECT_EQ(machine::decide_root(true, true), RootVerdict::Refuse);
    EXPECT_EQ(machine::root_notice("VORDA"), "VORDA: the web content sandbox protects little when run as root");
    const std::string refusal = machine::root_refusal("VORDA");
    EXPECT_TRUE(refusal.starts_with("error while running VORDA: ")) << refusal;
    EXPECT_NE(refusal.find("protects little when run as root"), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find('\n'), std::string::npos);
}

// One downloads folder for saving and for the sandbox: the desktop's setting when it is an
// absolute folder other than the home folder or the root, else HOME/Downloads. The sandbox is
// given it only once it exists as a folder.
TEST(DownloadsFolder, TheSettingUnlessItWouldOpenTheWholeHome) {
    char templ[] = "/tmp/vorda-sandbox-home-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string home = templ;
    ASSERT_EQ(g_mkdir_with_parents((home + "/Incoming").c_str(), 0700), 0);
    ASSERT_TRUE(g_file_set_contents((home + "/file").c_str(), "", 0, nullptr));
    const std::string fallback = home + "/Downloads";
    const struct {
        const char* name;
        const char* home;
        std::string special;
        std::optional<std::string> folder;    // where downloads are saved
        std::optional<std::string> existing;  // what the sandbox may read
    } cases[] = {
        {"no setting, no Downloads folder yet", home.c_str(), "", fallback, std::nullopt},
        {"setting names an existing folder", home.c_str(), home + "/Incoming", home + "/Incoming", home + "/Incoming"},
        {"trailing slashes", home.c_str(), home + "/Incoming//", home + "/Incoming", home + "/Incoming"},
        {"setting names the home folder", home.c_str(), home, fallback, std::nullopt},
        {"setting names the home folder with a slash", home.c_str(), home + "/", fallback, std::nullopt},
        {"setting names the root", home.c_str(), "/", fallback, std::nullopt},
        {"setting names a file", home.c_str(), home + "/file", home + "/file", std::nullopt},
        {"relative setting falls back", home.c_str(), "Incoming", fallback, std::nullopt},
        {"no home folder", nullptr, home + "/Incoming", std::nullopt, std::nullopt},
        {"relative home folder", "home", home + "/Incoming", std::nullopt, std::nullopt},
        {"the root as home", "/", "", "/Downloads", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char* special = c.special.empty() ? nullptr : c.special.c_str();
        EXPECT_EQ(machine::downloads_folder(c.home, special), c.folder);
        EXPECT_EQ(machine::existing_downloads_folder(c.home, special), c.existing);
    }
    ASSERT_EQ(g_mkdir_with_parents(fallback.c_str(), 0700), 0);
    EXPECT_EQ(machine::existing_downloads_folder(home.c_str(), nullptr), fallback);
    EXPECT_EQ(machine::existing_downloads_folder(home.c_str(), "Incoming"), fallback);
    const std::string cleanup = "rm -rf '" + home + "'";
    EXPECT_EQ(std::system(cleanup.c_str()), 0);
}

}  // namespace

// The portal's colour-scheme value as the desktop means it, however many variants wrap it.
TEST(ColorScheme, ThePortalsValueAsDarkOrLight) {
    struct Case {
        const char* name;
        GVariant* value;  // floating: taken by the ref_sink below
        std::optional<bool> dark;
    };
    const Case cases[] = {
        {"prefer dark", g_variant_new_uint32(1), true},
        {"no preference", g_variant_new_uint32(0), false},
        {"prefer light", g_variant_new_uint32(2), false},
        {"signed", g_variant_new_int32(1), true},
        {"wrapped once more", g_variant_new_variant(g_variant_new_uint32(1)), true},
        {"wrapped twice more", g_variant_new_variant(g_variant_new_variant(g_variant_new_uint32(1))), true},
        {"a string", g_variant_new_string("dark"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GVariant* value = g_variant_ref_sink(c.value);
        EXPECT_EQ(vorda::machine::prefers_dark_from(value), c.dark);
        g_variant_unref(value);
    }
    EXPECT_EQ(vorda::machine::prefers_dark_from(nullptr), std::nullopt);
}

// A portal that does not run but that the bus can start is started for the question and waited
// for within the question's bound: a bound shorter than its start gives no answer, and once it
// runs it answers at once.
TEST(ColorScheme, AnActivatablePortalIsStartedForTheQuestionWithinItsBound) {
    vorda::test::TempDir dir;
    vorda::test::PrivateBusOptions options;
    options.activatable.push_back({"org.freedesktop.portal.Desktop",
                                   {VORDA_FAKE_DESKTOP_EXE, "--portal", "--no-control", "--color-scheme", "1",
                                    "--start-delay-ms", "400", "--log", (dir.path() / "portal.jsonl").string()}});
    vorda::test::PrivateBus bus(options);
    const vorda::test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    auto connection = bus.connect();
    const auto portal_runs = [&] {
        GVariant* reply = g_dbus_connection_call_sync(
            connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", "org.freedesktop.portal.Desktop"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, nullptr);
        gboolean owned = FALSE;
        if (reply) g_variant_get(reply, "(b)", &owned);
        if (reply) g_variant_unref(reply);
        return bool(owned);
    };
    ASSERT_FALSE(portal_runs());
    {
        // Its start takes longer than this question's bound for it.
        vorda::machine::ColorSchemeQuestion question(std::chrono::milliseconds(1000), std::chrono::milliseconds(100));
        EXPECT_EQ(question.answer(std::chrono::milliseconds(20)), std::nullopt);
    }
    // The question started it: it comes up, and the next question gets its answer.
    ASSERT_TRUE(vorda::test::wait_until(portal_runs, std::chrono::seconds(10)));
    vorda::machine::ColorSchemeQuestion question;
    EXPECT_EQ(question.answer(std::chrono::seconds(5)), std::optional<bool>(true));
    // The process's session connection goes with this bus.
    if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(shared, FALSE);
        g_object_unref(shared);
    }
}

// A successful trial is remembered by everything it depends on: any change calls for a new one.
TEST(SandboxTrialRecord, NamesEverythingTheTrialDependsOn) {
    const SandboxFacts base = ready();
    const std::string record = machine::sandbox_trial_record(base, "2049:77:1024:1.5:2.5", "boot-a");
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(machine::sandbox_trial_record(base, "2049:77:1024:1.5:2.5", "boot-a"), record);
    struct Change {
        const char* name;
        void (*change)(SandboxFacts&);
        const char* identity;
        const char* boot;
    };
    const Change changes[] = {
        {"another bubblewrap program", [](SandboxFacts&) {}, "2049:78:1024:1.5:2.5", "boot-a"},
        {"the same program changed", [](SandboxFacts&) {}, "2049:77:1024:9.5:9.5", "boot-a"},
        {"another boot", [](SandboxFacts&) {}, "2049:77:1024:1.5:2.5", "boot-b"},
        {"the super-user", [](SandboxFacts& f) { f.privileged = !f.privileged; }, "2049:77:1024:1.5:2.5", "boot-a"},
        {"no D-Bus proxy", [](SandboxFacts& f) { f.dbus_proxy_present = false; }, "2049:77:1024:1.5:2.5", "boot-a"},
        {"fewer namespaces", [](SandboxFacts& f) { f.max_user_namespaces = 10; }, "2049:77:1024:1.5:2.5", "boot-a"},
        {"the clone setting", [](SandboxFacts& f) { f.unprivileged_userns_clone = 1; }, "2049:77:1024:1.5:2.5",
         "boot-a"},
        {"the security policy", [](SandboxFacts& f) { f.apparmor_restrict_userns = 1; }, "2049:77:1024:1.5:2.5",
         "boot-a"},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        SandboxFacts facts = base;
        c.change(facts);
        const std::string other = machine::sandbox_trial_record(facts, c.identity, c.boot);
        EXPECT_FALSE(other.empty());
        EXPECT_NE(other, record);
    }
    // Without the program's identity or the boot's id nothing can be remembered.
    EXPECT_EQ(machine::sandbox_trial_record(base, "", "boot-a"), "");
    EXPECT_EQ(machine::sandbox_trial_record(base, "2049:77:1024:1.5:2.5", ""), "");
}

// The probe with a record file, on this machine's real bubblewrap: the first start runs the
// trial and remembers it, a later one takes it from the record, and a record that does not
// match (another boot's, say) is run again and replaced.
TEST(SandboxTrialRecord, ALaterStartTakesTheTrialFromTheRecord) {
    {
        machine::SandboxProbe plain;
        const auto decision = plain.wait_for(std::chrono::seconds(30));
        ASSERT_TRUE(decision);
        if (decision->verdict != Verdict::Enable) GTEST_SKIP() << "the sandbox cannot start here: " << decision->reason;
    }
    vorda::test::TempDir runtime("vorda-runtime");
    const std::filesystem::path file = runtime / "app" / "sandbox-trial";
    const auto probe = [&] {
        auto p = std::make_unique<machine::SandboxProbe>(file.string());
        const auto decision = p->wait_for(std::chrono::seconds(30));
        EXPECT_TRUE(decision);
        EXPECT_EQ(decision ? decision->verdict : Verdict::Unavailable, Verdict::Enable);
        return p;
    };
    EXPECT_FALSE(probe()->trial_remembered());
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(std::filesystem::status(runtime / "app").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    std::ifstream in(file);
    const std::string record((std::istreambuf_iterator<char>(in)), {});
    const auto remembered = probe();
    EXPECT_TRUE(remembered->trial_remembered());
    // A page process that did not start after all: the record goes, the next start tries again.
    remembered->forget_trial();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(probe()->trial_remembered());
    EXPECT_TRUE(probe()->trial_remembered());

    runtime.write("app/sandbox-trial", "sandbox trial succeeded\nboot another\n");
    EXPECT_FALSE(probe()->trial_remembered());
    std::ifstream again(file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), record);

    // A folder that others can read is not trusted until it is this user's private one again;
    // a record reached through a link to a folder is not trusted at all.
    std::filesystem::permissions(runtime / "app", std::filesystem::perms::owner_all |
                                                      std::filesystem::perms::group_read |
                                                      std::filesystem::perms::others_read);
    EXPECT_TRUE(probe()->trial_remembered());
    std::filesystem::create_directory_symlink(runtime / "app", runtime / "linked");
    auto linked = std::make_unique<machine::SandboxProbe>((runtime / "linked" / "sandbox-trial").string());
    ASSERT_TRUE(linked->wait_for(std::chrono::seconds(30)));
    EXPECT_FALSE(linked->trial_remembered());
}
