// The Exec quoting, checked by the desktop's own tools: desktop-file-validate, GIO's launcher
// and xdg-mime, with the real programs on PATH.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "vorda/base/text.h"
#include "vorda/deep_link/registration.h"
#include "vorda/test/child.h"
#include "vorda/test/recording_launchers.h"
#include "vorda/test/scoped_env.h"
#include "vorda/test/temp_dir.h"
#include "vorda/test/wait.h"

namespace vorda::deep_link {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vorda::test::read_file;
using vorda::test::ScopedEnv;

// Runs a program found on this process's PATH to its end.
vorda::test::RunResult run(std::vector<std::string> argv) {
    return vorda::test::run({.argv = std::move(argv)});
}

// A shell script at `path` that can be run.
void write_script(const fs::path& path, const std::string& body) {
    vorda::test::write_file(path, "#!/bin/sh\n" + body, fs::perms::owner_all);
}

TEST(ExecQuoting, PathsAreQuotedPerTheDesktopEntrySpecification) {
    struct Case {
        std::string path;
        std::string exec;  // as GKeyFile returns it
        std::string raw;   // as written into the file
    };
    const std::vector<Case> cases = {
        // Only a path with a reserved character is quoted.
        {"/opt/vorda/vorda", "/opt/vorda/vorda %u", "/opt/vorda/vorda %u"},
        {"/opt/v-1.2_x+y=z,@:[]{}!^", "/opt/v-1.2_x+y=z,@:[]{}!^ %u", "/opt/v-1.2_x+y=z,@:[]{}!^ %u"},
        {"/opt/\xc3\xa9t\xc3\xa9", "/opt/\xc3\xa9t\xc3\xa9 %u", "/opt/\xc3\xa9t\xc3\xa9 %u"},
        {"/a~b", R"("/a~b" %u)", R"("/a~b" %u)"},
        {"/a*b?c#d<e>f", R"("/a*b?c#d<e>f" %u)", R"("/a*b?c#d<e>f" %u)"},
        {"/a b/c'd;e&f|g(h)", R"x("/a b/c'd;e&f|g(h)" %u)x", R"x("/a b/c'd;e&f|g(h)" %u)x"},
        {R"(/a"b)", R"("/a\"b" %u)", R"("/a\\"b" %u)"},
        {"/a`b", R"("/a\`b" %u)", R"("/a\\`b" %u)"},
        {"/a$b", R"("/a\$b" %u)", R"("/a\\$b" %u)"},
        {R"(/a\b)", R"("/a\\b" %u)", R"("/a\\\\b" %u)"},
        {"/a%u", "/a%%u %u", "/a%%u %u"},
        {"/a %u", R"("/a %%u" %u)", R"("/a %%u" %u)"},
        {"/$(touch x)/`id`", R"("/\$(touch x)/\`id\`" %u)", R"("/\\$(touch x)/\\`id\\`" %u)"},
        {"/a\nb\tc", "\"/a\nb\tc\" %u", R"("/a\nb\tc" %u)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(exec_value(c.path), c.exec);
        EXPECT_EQ(escape_key_file_string(c.exec), c.raw);
        // Read back as the format reads it: the path, then the field code.
        EXPECT_EQ(base::desktop_exec_arguments(c.exec), (std::vector<std::string>{c.path, "%u"}));

        // GKeyFile reads the raw text back as the Exec value.
        const std::string text = "[Desktop Entry]\nExec=" + c.raw + "\n";
        GKeyFile* key_file = g_key_file_new();
        ASSERT_TRUE(g_key_file_load_from_data(key_file, text.c_str(), text.size(), G_KEY_FILE_NONE,
                                              nullptr));
        gchar* read = g_key_file_get_string(key_file, "Desktop Entry", "Exec", nullptr);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(std::string(read), c.exec);
        g_free(read);
        g_key_file_free(key_file);
    }
    EXPECT_EQ(escape_key_file_string(" lead and  inner"), "\\slead and  inner");
}

// Stand-in desktop tools first on PATH, the real programs after them.
class DesktopToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"update-desktop-database", "xdg-mime"}) m_tools.add(tool);
    }

    RegistrationEnv env_for(const std::string& executable) const {
        RegistrationEnv env;
        env.executable = executable;
        env.product_name = "VORDA";
        env.xdg_data_home = (m_dir.path() / "data").string();
        env.home = (m_dir.path() / "home").string();
        return env;
    }
    fs::path handler_of(const std::string& executable_name) const {
        return m_dir.path() / "data/applications" / (executable_name + "-handler.desktop");
    }

    // Waits (bounded) until `path` holds a complete line.
    static std::string wait_for_line(const fs::path& path) {
        vorda::test::wait_until(
            [&] {
                const std::string text = read_file(path);
                return !text.empty() && text.back() == '\n';
            },
            20s);
        return read_file(path);
    }

    vorda::test::TempDir m_dir{"vorda-deep-link"};
    vorda::test::RecordingLaunchers m_tools;
    const std::string m_real_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ScopedEnv m_path{"PATH", m_tools.path_with_bin_first(m_real_path)};
};

// What the Desktop Entry specification asks of a launcher: read the key-file string, split it
// with the quoting rules (inside double quotes a backslash escapes '"', '`', '$' and '\\'),
// then put the URL in place of %u and turn "%%" into "%". Runs the result and waits.
int launch_as_specified(const fs::path& entry, const std::string& url) {
    GKeyFile* key_file = g_key_file_new();
    if (!g_key_file_load_from_file(key_file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) return -1;
    gchar* exec = g_key_file_get_string(key_file, "Desktop Entry", "Exec", nullptr);
    g_key_file_free(key_file);
    if (!exec) return -1;
    gchar** argv = nullptr;
    const bool parsed = g_shell_parse_argv(exec, nullptr, &argv, nullptr);
    g_free(exec);
    if (!parsed) return -1;
    std::vector<std::string> args;
    for (gchar** arg = argv; *arg; ++arg) {
        std::string expanded;
        for (const char* c = *arg; *c; ++c) {
            if (c[0] == '%' && c[1] == 'u') {
                expanded += url;
                ++c;
            } else if (c[0] == '%' && c[1] == '%') {
                expanded += '%';
                ++c;
            } else {
                expanded += *c;
            }
        }
        args.push_back(expanded);
    }
    g_strfreev(argv);
    const auto result = run(args);
    return result.status && result.status->kind == vorda::test::ExitStatus::Kind::Exited
               ? result.status->code
               : -1;
}

// A program at a path full of characters that mean something to a shell, to the Exec parser
// or to the key-file syntax receives exactly the URL when the desktop launches the entry.
TEST_F(DesktopToolsTest, AwkwardPathsValidateAndLaunchWithTheUrl) {
    const std::vector<std::string> awkward = {
        "plain",          "with space",    R"(dq"uote)",   "back`tick",    "dol$lar",
        "$(touch pwned)", R"(back\slash)", "semi;colon",   "single'quote", R"(mix "$`\ ')",
        "per%cent",       "per%u",         R"(all "$`\%)",
    };
    const std::string link = "vorda://auth?code=x";
    for (size_t i = 0; i < awkward.size(); ++i) {
        SCOPED_TRACE(awkward[i]);
        const fs::path folder = m_dir.path() / ("app " + awkward[i]);
        const std::string name = "record" + std::to_string(i);
        const fs::path program = folder / name;
        const fs::path log = m_dir.path() / (name + ".log");
        write_script(program, "printf '%s\\n' \"$@\" >> '" + log.string() + "'\n");

        ASSERT_TRUE(register_scheme("vorda", env_for(program.string())).ok());
        const fs::path entry = handler_of(name);
        // GIO looks the program up before it undoes "%%", so it cannot load an entry whose program
        // path holds a '%' in any form the Desktop Entry specification allows: none is written.
        if (awkward[i].find('%') != std::string::npos) {
            EXPECT_FALSE(fs::exists(entry)) << read_file(entry);
            continue;
        }

        const auto validated = run({"desktop-file-validate", entry.string()});
        EXPECT_TRUE(validated.ok()) << validated.out << validated.err;
        EXPECT_EQ(validated.out, "") << read_file(entry);

        EXPECT_EQ(launch_as_specified(entry, link), 0) << read_file(entry);
        EXPECT_EQ(read_file(log), link + "\n") << read_file(entry);
        fs::remove(log);

        // The program GIO starts is in gio's process group, which a finished Child ends: the
        // line is awaited while gio's Child is still there.
        vorda::test::Child launch({.argv = {"gio", "launch", entry.string(), link}});
        EXPECT_EQ(wait_for_line(log), link + "\n") << read_file(entry);
        const auto launched = launch.wait_for_exit(20s);
        ASSERT_TRUE(launched && launched->exited_with(0))
            << launch.stderr_text() << read_file(entry);
    }
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    EXPECT_FALSE(fs::exists(m_dir.path() / "pwned"));
}

// The same paths through the update of an existing file (GKeyFile writes the Exec value),
// and a second run that finds the escaped value equal and writes nothing.
TEST_F(DesktopToolsTest, UpdatedExecValuesRoundTripAndCompareEqual) {
    for (const char* dir : {R"(dq"uote)", R"(back\slash)", R"(mix "$`\)"}) {
        SCOPED_TRACE(dir);
        const std::string executable = (m_dir.path() / dir / "vorda").string();
        vorda::test::write_file(handler_of("vorda"),
                                "[Desktop Entry]\nType=Application\nName=VORDA\nExec=old %u\n"
                                "MimeType=x-scheme-handler/vorda\n");
        ASSERT_TRUE(register_scheme("vorda", env_for(executable)).ok());
        const std::string written = read_file(handler_of("vorda"));
        EXPECT_NE(written.find("Exec=" + escape_key_file_string(exec_value(executable)) + "\n"),
                  std::string::npos)
            << written;

        const auto before = vorda::test::stat_of(handler_of("vorda"));
        ASSERT_TRUE(register_scheme("vorda", env_for(executable)).ok());
        const auto after = vorda::test::stat_of(handler_of("vorda"));
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
}

// The registration with the real update-desktop-database and xdg-mime.
TEST_F(DesktopToolsTest, RealDesktopToolsAcceptAndSelectTheHandler) {
    ScopedEnv path{"PATH", m_real_path};
    ScopedEnv home{"HOME", (m_dir.path() / "home").string()};
    ScopedEnv data{"XDG_DATA_HOME", (m_dir.path() / "data").string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (m_dir.path() / "config").string()};
    ScopedEnv desktop{"XDG_CURRENT_DESKTOP", std::nullopt};
    fs::create_directories(m_dir.path() / "config");

    ASSERT_TRUE(register_scheme("vorda", env_for("/opt/vorda/vorda")).ok());
    const auto validated = run({"desktop-file-validate", handler_of("vorda").string()});
    EXPECT_TRUE(validated.ok()) << validated.out << validated.err;
    EXPECT_EQ(validated.out, "");
    // update-desktop-database has indexed the folder.
    EXPECT_NE(read_file(m_dir.path() / "data/applications/mimeinfo.cache")
                  .find("x-scheme-handler/vorda=vorda-handler.desktop;"),
              std::string::npos);

    const auto query = run({"xdg-mime", "query", "default", "x-scheme-handler/vorda"});
    EXPECT_TRUE(query.ok()) << query.err;
    EXPECT_EQ(query.out, "vorda-handler.desktop\n") << query.err;
}

}  // namespace
}  // namespace vorda::deep_link
