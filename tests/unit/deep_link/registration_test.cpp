// The handler desktop file and the two desktop commands, against recording stand-ins for
// `update-desktop-database` and `xdg-mime` that are the only programs on PATH.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vorda/deep_link/registration.h"
#include "vorda/test/recording_launchers.h"
#include "vorda/test/scoped_env.h"
#include "vorda/test/temp_dir.h"

namespace vorda::deep_link {
namespace {

namespace fs = std::filesystem;
using vorda::test::LauncherBehaviour;
using vorda::test::read_file;

constexpr const char* kSevenLines =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=VORDA\n"
    "Exec=/opt/vorda/vorda %u\n"
    "Terminal=false\n"
    "MimeType=x-scheme-handler/vorda\n"
    "NoDisplay=true\n";

// A hand-edited handler file: comments, a translation, an extra key and a second group, all
// of which an update must keep where they are. Its Exec quotes the program, as earlier versions
// wrote it.
constexpr const char* kHandEdited =
    "# Kept by hand\n"
    "\n"
    "[Desktop Entry]\n"
    "Type=Application\n"
    "# the product\n"
    "Name=VORDA\n"
    "Name[de]=VORDA (de)\n"
    "Exec=\"/opt/vorda/vorda\" %u\n"
    "Terminal=false\n"
    "MimeType=x-scheme-handler/vorda\n"
    "NoDisplay=true\n"
    "X-Custom=keep me\n"
    "\n"
    "[Desktop Action extra]\n"
    "Name=Extra\n"
    "Exec=other\n";

// The lines of `text` that are not blank, in order: what an edit must keep or change, without
// the blank lines the key file library puts around a key it adds (which its versions differ in).
std::vector<std::string> lines_with_content(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Swaps the first occurrence of `from`. A text that lacks it fails the test, since otherwise an
// expectation could silently equal its input. The check is an EXPECT because gtest's ASSERT macros
// cannot be used in a function that returns a value.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // std::string::replace throws when its position is npos, so the text is returned unchanged
    // after the failure is reported.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

class RegistrationTest : public ::testing::Test {
protected:
    RegistrationTest() {
        install_tool("update-desktop-database");
        install_tool("xdg-mime");
    }

    fs::path data() const { return m_dir.path() / "data"; }
    fs::path home() const { return m_dir.path() / "home"; }
    fs::path folder() const { return data() / "applications"; }
    // The "vorda" in this name comes from the file name of the executable in env(), not from the
    // scheme. A test that changes the executable's file name has to look for another handler file.
    fs::path handler() const { return folder() / "vorda-handler.desktop"; }

    // A stand-in that records its call, then ends as `behaviour` says.
    void install_tool(const std::string& name, LauncherBehaviour behaviour = {}) {
        m_tools.add(name, behaviour);
    }
    void remove_tool(const std::string& name) { m_tools.remove(name); }

    // The commands run so far, each as "NAME<TAB>ARG<TAB>ARG...".
    std::vector<std::string> commands() const {
        std::vector<std::string> lines;
        for (const auto& call : m_tools.calls()) {
            std::string line = call.program;
            for (const auto& arg : call.argv) line += "\t" + arg;
            lines.push_back(line);
        }
        return lines;
    }
    // The order matters, as tests compare it with commands() element by element: the folder is
    // indexed first, then the handler is made the default.
    std::vector<std::string> one_round() const {
        return {"update-desktop-database\t" + folder().string(),
                "xdg-mime\tdefault\tvorda-handler.desktop\tx-scheme-handler/vorda"};
    }

    // Both directories lie inside m_dir, so the fallback to the home also stays in the temporary
    // tree. The appimage is left unset, which makes the executable the launch target.
    RegistrationEnv env() const {
        RegistrationEnv env;
        env.executable = "/opt/vorda/vorda";
        env.product_name = "VORDA";
        env.xdg_data_home = data().string();
        env.home = home().string();
        return env;
    }

    vorda::test::TempDir m_dir{"vorda-deep-link"};
    // Must stay above m_path, whose initialiser asks it for the bin folder.
    vorda::test::RecordingLaunchers m_tools;
    // Only the stand-ins can be found, so that "missing" really is missing.
    vorda::test::ScopedEnv m_path{"PATH", m_tools.bin_dir().string()};
};

// The fixture only names the applications folder and does not create it, so this also covers a
// registration that has to make its own directories.
TEST_F(RegistrationTest, FirstRunWritesTheSevenLinesAndRunsBothCommands) {
    ASSERT_TRUE(register_scheme("vorda", env()).ok());
    EXPECT_EQ(read_file(handler()), kSevenLines);
    EXPECT_EQ(commands(), one_round());
}

TEST_F(RegistrationTest, WithoutAProductNameTheEntryIsNamedAfterTheFile) {
    auto without_name = env();
    without_name.product_name.reset();
    ASSERT_TRUE(register_scheme("vorda", without_name).ok());
    EXPECT_EQ(read_file(handler()),
              replaced(kSevenLines, "Name=VORDA", "Name=vorda-handler.desktop"));
}

TEST_F(RegistrationTest, SecondRunWritesNothingButRunsBothCommands) {
    ASSERT_TRUE(register_scheme("vorda", env()).ok());
    // The inode would change if the file were replaced by a new one, and the modification time if
    // it were rewritten in place. Equal content alone would not show that nothing was written.
    const auto before = vorda::test::stat_of(handler());

    ASSERT_TRUE(register_scheme("vorda", env()).ok());
    const auto after = vorda::test::stat_of(handler());
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(read_file(handler()), kSevenLines);

    auto expected = one_round();
    // A second vector is needed because a vector's own elements may not be the source range of its
    // insert.
    const auto again = one_round();
    expected.insert(expected.end(), again.begin(), again.end());
    EXPECT_EQ(commands(), expected);
}

TEST_F(RegistrationTest, AnExistingFileChangesOnlyWhereItMust) {
    struct Case {
        const char* what;
        std::string before;
        std::optional<std::string> executable;
        std::optional<std::string> appimage;
        std::string after;
        // Whether keys are added: then only the lines with content are compared, the blank
        // lines around the added keys being the library's choice; otherwise the file must
        // come out byte for byte as expected.
        bool adds_keys = false;
    };
    const std::string exec_line = "Exec=\"/opt/vorda/vorda\" %u";
    const std::string mime_line = "MimeType=x-scheme-handler/vorda\n";
    const std::vector<Case> cases = {
        {"moved executable", kHandEdited, "/usr/local/lib/vorda/vorda", std::nullopt,
         replaced(kHandEdited, exec_line, "Exec=/usr/local/lib/vorda/vorda %u")},
        {"new APPIMAGE", kHandEdited, std::nullopt, "/home/u/Apps/VORDA-0.1.3.AppImage",
         replaced(kHandEdited, exec_line, "Exec=/home/u/Apps/VORDA-0.1.3.AppImage %u")},
        {"moved to a path that must be quoted", kHandEdited, "/home/u/My Apps/vorda", std::nullopt,
         replaced(kHandEdited, exec_line, "Exec=\"/home/u/My Apps/vorda\" %u")},
        // The same program with the link, quoted or not, is the same entry.
        {"the same target unquoted", replaced(kHandEdited, exec_line, "Exec=/opt/vorda/vorda %u"),
         std::nullopt, std::nullopt, replaced(kHandEdited, exec_line, "Exec=/opt/vorda/vorda %u")},
        {"the same target quoted, with more spaces",
         replaced(kHandEdited, exec_line, "Exec=\"/opt/vorda/vorda\"   %u"), std::nullopt, std::nullopt,
         replaced(kHandEdited, exec_line, "Exec=\"/opt/vorda/vorda\"   %u")},
        // Anything else that Exec starts is not the link's handler.
        {"the same program without the link",
         replaced(kHandEdited, exec_line, "Exec=/opt/vorda/vorda"), std::nullopt, std::nullopt,
         replaced(kHandEdited, exec_line, "Exec=/opt/vorda/vorda %u")},
        {"the same program with another argument",
         replaced(kHandEdited, exec_line, "Exec=/opt/vorda/vorda --hidden %u"), std::nullopt, std::nullopt,
         replaced(kHandEdited, exec_line, "Exec=/opt/vorda/vorda %u")},
        {"an Exec the format does not allow",
         replaced(kHandEdited, exec_line, "Exec=\"/opt/vorda/vorda %u"), std::nullopt, std::nullopt,
         replaced(kHandEdited, exec_line, "Exec=/opt/vorda/vorda %u")},
        {"MimeType text/html", replaced(kHandEdited, mime_line, "MimeType=text/html\n"),
         std::nullopt, std::nullopt,
         replaced(kHandEdited, mime_line, "MimeType=x-scheme-handler/vorda;text/html;\n")},
        {"MimeType with a final ;",
         replaced(kHandEdited, mime_line, "MimeType=text/html;image/png;\n"), std::nullopt,
         std::nullopt,
         replaced(kHandEdited, mime_line,
                  "MimeType=x-scheme-handler/vorda;text/html;image/png;\n")},
        {"MimeType already listed among others",
         replaced(kHandEdited, mime_line, "MimeType=text/html;x-scheme-handler/vorda;\n"),
         std::nullopt, std::nullopt,
         replaced(kHandEdited, mime_line, "MimeType=text/html;x-scheme-handler/vorda;\n")},
        // Keys that were missing are added at the end of their own group, before the next
        // group's header, every other line staying where it was.
        {"MimeType absent and Exec absent",
         replaced(replaced(kHandEdited, mime_line, ""), exec_line + "\n", ""), std::nullopt,
         std::nullopt,
         replaced(replaced(replaced(kHandEdited, mime_line, ""), exec_line + "\n", ""),
                  "X-Custom=keep me\n",
                  "X-Custom=keep me\nMimeType=x-scheme-handler/vorda;\nExec=/opt/vorda/vorda %u\n"),
         true},
        {"a lookalike scheme is another MIME type",
         replaced(kHandEdited, mime_line, "MimeType=x-scheme-handler/vordax\n"), std::nullopt,
         std::nullopt,
         replaced(kHandEdited, mime_line,
                  "MimeType=x-scheme-handler/vorda;x-scheme-handler/vordax;\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vorda::test::write_file(handler(), c.before);
        auto changed = env();
        if (c.executable) changed.executable = *c.executable;
        changed.appimage = c.appimage;
        ASSERT_TRUE(register_scheme("vorda", changed).ok());
        const std::string written = read_file(handler());
        if (c.adds_keys) {
            EXPECT_EQ(lines_with_content(written), lines_with_content(c.after));
            // The blank line that set the second group apart is still there.
            EXPECT_NE(written.find("\n\n[Desktop Action extra]\n"), std::string::npos) << written;
        } else {
            EXPECT_EQ(written, c.after);
        }
    }
}

// The text parses as a key file but has no [Desktop Entry] group. Registration then counts as a
// success, leaves the file alone and still runs both commands.
TEST_F(RegistrationTest, AFileWithoutADesktopEntryGroupIsLeftUntouched) {
    const std::string foreign = "# someone else's\n[Other Group]\nExec=elsewhere\n";
    vorda::test::write_file(handler(), foreign);
    const auto before = vorda::test::stat_of(handler());

    ASSERT_TRUE(register_scheme("vorda", env()).ok());
    const auto after = vorda::test::stat_of(handler());
    EXPECT_EQ(read_file(handler()), foreign);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(commands(), one_round());
}

// Unlike a key file with foreign groups, text that does not parse is overwritten with the standard
// seven lines. The three samples are a line that is neither group nor key, a group header without
// its closing bracket, and a key before the first group.
TEST_F(RegistrationTest, AFileThatIsNoKeyFileIsReplaced) {
    for (const std::string& junk :
         {std::string("this is not a key file\n"), std::string("[Desktop Entry\nExec=x\n"),
          std::string("Exec=x\n[Desktop Entry]\n")}) {
        vorda::test::write_file(handler(), junk);
        ASSERT_TRUE(register_scheme("vorda", env()).ok());
        EXPECT_EQ(read_file(handler()), kSevenLines);
    }
}

TEST_F(RegistrationTest, TheDataDirectoryComesFromAnAbsoluteXdgDataHomeOrTheHome) {
    struct Case {
        std::optional<std::string> xdg_data_home;
        std::optional<std::string> home;
        std::optional<std::string> expected;
    };
    // An absolute XDG_DATA_HOME is taken as it is. A relative, empty or unset one falls back to
    // the home plus ".local/share", without a double slash when the home ends in one: "/home/u/"
    // gives "/home/u/.local/share". An empty home counts as no home, so the last case has no
    // result.
    const std::vector<Case> cases = {
        {"/x/data", "/home/u", "/x/data"},
        {"relative/data", "/home/u", "/home/u/.local/share"},
        {"", "/home/u", "/home/u/.local/share"},
        {std::nullopt, "/home/u/", "/home/u/.local/share"},
        {std::nullopt, std::nullopt, std::nullopt},
        {"relative", "", std::nullopt},
    };
    for (const auto& c : cases) {
        RegistrationEnv e;
        e.xdg_data_home = c.xdg_data_home;
        e.home = c.home;
        EXPECT_EQ(user_data_dir(e), c.expected)
            << c.xdg_data_home.value_or("(unset)") << " " << c.home.value_or("(unset)");
    }

    // The whole registration with a relative XDG_DATA_HOME writes under the home.
    auto relative = env();
    relative.xdg_data_home = "data";
    ASSERT_TRUE(register_scheme("vorda", relative).ok());
    const auto in_home = home() / ".local/share/applications/vorda-handler.desktop";
    EXPECT_EQ(read_file(in_home), kSevenLines);
    // handler() lies under the absolute data directory, which must play no part once the variable
    // is relative.
    EXPECT_FALSE(fs::exists(handler()));
    EXPECT_EQ(commands().at(0), "update-desktop-database\t" + in_home.parent_path().string());
}

// The two values part ways once an AppImage is set: the file name still follows the executable,
// while the launch target becomes the AppImage. The handler file therefore keeps its name when the
// AppImage is renamed or moved.
TEST_F(RegistrationTest, NamesAndTargetsFollowTheExecutableOrAppImage) {
    auto e = env();
    e.executable = "/opt/vorda/vorda-desktop";
    EXPECT_EQ(desktop_file_name(e), "vorda-desktop-handler.desktop");
    EXPECT_EQ(launch_target(e), "/opt/vorda/vorda-desktop");
    e.appimage = "/apps/VORDA.AppImage";
    EXPECT_EQ(desktop_file_name(e), "vorda-desktop-handler.desktop");
    EXPECT_EQ(launch_target(e), "/apps/VORDA.AppImage");
    // The byte 0xff cannot occur in UTF-8. It comes back as the three bytes ef bf bd, the encoding
    // of the replacement character U+FFFD, and the rest of the path is kept.
    e.appimage = std::string("/apps/V\xff.AppImage");
    EXPECT_EQ(launch_target(e), "/apps/V\xef\xbf\xbd.AppImage");
}

// A missing update-desktop-database is tolerated and xdg-mime still runs. If it is present but
// cannot be started, exits non-zero or dies by a signal, registration stops there and xdg-mime is
// not called. For xdg-mime, being missing is an error too.
TEST_F(RegistrationTest, CommandOutcomes) {
    struct Case {
        const char* what;
        // Runs after both tools have been reset, so it needs to describe only the difference from
        // two working tools.
        std::function<void()> arrange;
        std::optional<std::string> error;  // nullopt: success
        std::vector<std::string> ran;      // the log's first word of each line
    };
    const std::vector<Case> cases = {
        {"update-desktop-database missing",
         [&] { remove_tool("update-desktop-database"); },
         std::nullopt,
         {"xdg-mime"}},
        {"xdg-mime missing",
         [&] { remove_tool("xdg-mime"); },
         "failed to run `xdg-mime`: No such file or directory",
         {"update-desktop-database"}},
        {"xdg-mime exits 3",
         [&] { install_tool("xdg-mime", {.exit_code = 3}); },
         "OS command `xdg-mime` failed: exit status: 3",
         {"update-desktop-database", "xdg-mime"}},
        {"update-desktop-database exits 1",
         [&] { install_tool("update-desktop-database", {.exit_code = 1}); },
         "OS command `update-desktop-database` failed: exit status: 1",
         {"update-desktop-database"}},
        {"update-desktop-database killed",
         [&] { install_tool("update-desktop-database", {.end_by_signal = SIGKILL}); },
         "OS command `update-desktop-database` failed: signal: 9",
         {"update-desktop-database"}},
        {"update-desktop-database not executable",
         [&] { m_tools.add_not_executable("update-desktop-database"); },
         "failed to run `update-desktop-database`: Permission denied",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before may have removed a tool or made it fail, so both are installed afresh
        // before arrange() changes one of them.
        install_tool("update-desktop-database");
        install_tool("xdg-mime");
        m_tools.clear_calls();
        c.arrange();
        const auto result = register_scheme("vorda", env());
        if (c.error) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), *c.error);
        } else {
            EXPECT_TRUE(result.ok()) << result.error();
        }
        std::vector<std::string> ran;
        // Keeps the program name before the first tab; a line without a tab stays whole, because
        // substr accepts npos as a length. A tool that fails is still listed, since it records its
        // call before it ends, but one that could not be started is not.
        for (const auto& line : commands()) ran.push_back(line.substr(0, line.find('\t')));
        EXPECT_EQ(ran, c.ran);
    }
}

// Takes the three failures in the order registration can meet them: no data directory, a folder
// that cannot be created, and a file that cannot be written.
TEST_F(RegistrationTest, FolderAndFileFailuresAreErrors) {
    auto e = env();
    e.xdg_data_home.reset();
    e.home.reset();
    auto no_home = register_scheme("vorda", e);
    ASSERT_FALSE(no_home.ok());
    EXPECT_NE(no_home.error().find("data directory"), std::string::npos) << no_home.error();

    // The data directory is a regular file: the folder cannot be created.
    vorda::test::write_file(m_dir.path() / "plain", "x");
    e = env();
    e.xdg_data_home = (m_dir.path() / "plain").string();
    auto no_folder = register_scheme("vorda", e);
    ASSERT_FALSE(no_folder.ok());
    // rfind with position 0 matches only at the start of the text, so this is a prefix check. The
    // end of the message may vary without breaking the test.
    EXPECT_EQ(no_folder.error().rfind("failed to create " + (m_dir.path() / "plain").string(), 0),
              0u)
        << no_folder.error();

    // The handler path is a directory: it is no key file and cannot be written.
    fs::create_directories(handler());
    auto no_file = register_scheme("vorda", env());
    ASSERT_FALSE(no_file.ok());
    EXPECT_EQ(no_file.error().rfind("failed to write " + handler().string(), 0), 0u)
        << no_file.error();
    // Covers all three attempts above: each one ended before a command was started.
    EXPECT_TRUE(commands().empty());
}

}  // namespace
}  // namespace vorda::deep_link

namespace vorda::deep_link {
namespace {

// Absence and a wrong type are treated differently. A missing "desktop" or "schemes" gives an
// empty list, while a value of the wrong type is refused at whatever level it stands: the root,
// "desktop", "schemes" or one element. The single 7 in ["vorda", 7] rejects the whole list instead
// of being skipped.
TEST(DesktopSchemes, ReadFromTheServiceSettings) {
    struct Case {
        const char* block;
        // An empty vector is a valid result with no schemes and must not be confused with nullopt.
        std::optional<std::vector<std::string>> schemes;  // nullopt: refused
    };
    const Case cases[] = {
        {R"({"desktop": {"schemes": ["vorda"]}})", std::vector<std::string>{"vorda"}},
        {R"({"desktop": {"schemes": ["vorda", "vorda-dev"]}})", std::vector<std::string>{"vorda", "vorda-dev"}},
        {R"({"desktop": {"schemes": []}})", std::vector<std::string>{}},
        {R"({"desktop": {}})", std::vector<std::string>{}},
        {R"({})", std::vector<std::string>{}},
        {R"([])", std::nullopt},
        {R"({"desktop": ["vorda"]})", std::nullopt},
        {R"({"desktop": {"schemes": "vorda"}})", std::nullopt},
        {R"({"desktop": {"schemes": ["vorda", 7]}})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        // Every block is well-formed JSON, so a refusal comes from the shape of the settings and
        // not from the JSON parser.
        const auto parsed = parse_desktop_schemes(nlohmann::json::parse(c.block));
        if (!c.schemes) {
            ASSERT_FALSE(parsed.ok());
            EXPECT_EQ(parsed.error().rfind("the deep-link settings are not valid: ", 0), 0u) << parsed.error();
        } else {
            ASSERT_TRUE(parsed.ok()) << parsed.error();
            EXPECT_EQ(parsed.value(), *c.schemes);
        }
    }
}

}  // namespace
}  // namespace vorda::deep_link
