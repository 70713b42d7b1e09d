/*
 * Builds a closed world for launcher tests: a temporary folder with fake programs in bin, their
 * recordings in records and made-up kernel files in probe. SetUp points PATH at bin, install()
 * writes shell scripts there, and each script leaves its arguments in records, where
 * recorded_args() and recorded() pick them up. The file named release is the signal that lets
 * lingering scripts end. TearDown creates it first, waits for those processes, and only then
 * restores PATH and deletes the folder.
 */
#include "launcher_fixture.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace vorda::opener::testing {

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // A failed ASSERT_TRUE leaves only this helper; the caller carries on with the failure
    // recorded.
    ASSERT_TRUE(out.good()) << path;
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

void LauncherFixture::SetUp() {
    std::string pattern = (fs::temp_directory_path() / "vorda-opener-XXXXXX").string();
    // mkdtemp replaces the X's in place, so afterwards the pattern holds the real path.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_root = pattern;
    m_bin = m_root / "bin";
    m_records = m_root / "records";
    m_probe = m_root / "probe";
    fs::create_directories(m_bin);
    fs::create_directories(m_records);
    fs::create_directories(m_probe);
    write_file(m_probe / "osrelease", "6.1.0-18-amd64\n");
    write_file(m_probe / "version", "Linux version 6.1.0-18-amd64 (gcc-12) #1 SMP Debian\n");
    write_file(m_probe / "cgroup", "0::/user.slice/user-1000.slice/session-2.scope\n");

    // Stays empty when PATH was unset, so TearDown can tell unset from an empty value.
    if (const char* path = ::getenv("PATH")) m_saved_path = path;
    ::setenv("PATH", m_bin.c_str(), 1);
}

void LauncherFixture::TearDown() {
    // Let children that were told to keep running finish, whatever the test's outcome.
    write_file(m_root / "release", "");
    // Signal 0 only tests for existence, and it still succeeds for a zombie. The wait therefore
    // ends early only once the process has also been reaped.
    for (const pid_t pid : m_lingering)
        wait_for([pid] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(5));
    if (m_saved_path)
        ::setenv("PATH", m_saved_path->c_str(), 1);
    else
        ::unsetenv("PATH");
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
}

void LauncherFixture::install(const std::string& name, int exit_code, const std::string& body) {
    const std::string rec = (m_records / name).string();
    std::string script = "#!/bin/sh\n";
    // The inherited PATH holds only the fake programs, so mv would not be found without this.
    script += "PATH=/usr/bin:/bin\n";
    script += "rec='" + rec + "'\n";
    script += "release='" + (m_root / "release").string() + "'\n";
    // Writing to a .part file and renaming it means a reader sees either no record or a complete
    // one. Called without arguments, printf still emits one NUL, which reads back as a single
    // empty argument.
    script += "printf '%s\\0' \"$@\" > \"$rec.args.part\" && mv \"$rec.args.part\" \"$rec.args\"\n";
    script += body;
    script += "\nexit " + std::to_string(exit_code) + "\n";
    const fs::path file = m_bin / name;
    write_file(file, script);
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

void LauncherFixture::install_not_executable(const std::string& name) {
    const fs::path file = m_bin / name;
    write_file(file, "#!/bin/sh\nexit 0\n");
    // Without an execute bit the file is found on PATH but starting it is denied.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
}

std::optional<std::vector<std::string>> LauncherFixture::recorded_args(
    const std::string& name) const {
    const auto text = read_file(m_records / (name + ".args"));
    if (!text) return std::nullopt;
    std::vector<std::string> args;
    size_t begin = 0;
    // Each NUL ends an argument: "open", NUL, "x", NUL gives {"open", "x"}. Empty arguments are
    // kept, and text after the last NUL is dropped.
    for (size_t end; (end = text->find('\0', begin)) != std::string::npos; begin = end + 1)
        args.push_back(text->substr(begin, end - begin));
    return args;
}

std::optional<std::string> LauncherFixture::recorded(const std::string& name,
                                                     const std::string& suffix) const {
    return read_file(m_records / (name + "." + suffix));
}

LaunchOptions LauncherFixture::options() const {
    LaunchOptions options;
    WslProbePaths paths;
    paths.osrelease = (m_probe / "osrelease").string();
    paths.version = (m_probe / "version").string();
    // SetUp creates no file of this name, so the probe finds it absent.
    paths.dockerenv = (m_probe / "dockerenv").string();
    paths.cgroup = (m_probe / "cgroup").string();
    options.wsl_probe = paths;
    return options;
}

void LauncherFixture::make_wsl() {
    write_file(m_probe / "osrelease", "5.15.153.1-microsoft-standard-WSL2\n");
}

bool LauncherFixture::wait_for(const std::function<bool()>& condition,
                               std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it runs at least once even with a zero limit,
    // and once more after the last sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace vorda::opener::testing
