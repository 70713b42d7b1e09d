// The shared reader of the app's small files: what it reads, and what it refuses without waiting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "vorda/base/files.h"

using namespace vorda::base;
namespace fs = std::filesystem;

namespace {

struct Folder {
    fs::path path;
    Folder() {
        char name[] = "/tmp/vorda-files-test-XXXXXX";
        path = mkdtemp(name);
    }
    ~Folder() { fs::remove_all(path); }
};

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

TEST(SmallFile, ReadsTheAppsOwnFilesAndRefusesEverythingElseAtOnce) {
    Folder folder;
    const fs::path at = folder.path / "file";
    struct Case {
        const char* what;
        std::function<void()> plant;
        SmallFile::State state;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"nothing", [] {}, SmallFile::State::Missing, ""},
        {"an empty file", [&] { write(at, ""); }, SmallFile::State::Read, ""},
        {"a file with a NUL", [&] { write(at, std::string("a\0b", 3)); }, SmallFile::State::Read, std::string("a\0b", 3)},
        {"a file at the cap", [&] { write(at, std::string(100, 'x')); }, SmallFile::State::Read, std::string(100, 'x')},
        {"a byte over the cap", [&] { write(at, std::string(101, 'x')); }, SmallFile::State::Damaged, ""},
        {"a sparse gibibyte", [&] { write(at, ""); fs::resize_file(at, 1ull << 30); }, SmallFile::State::Damaged, ""},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }, SmallFile::State::Damaged, ""},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", at); }, SmallFile::State::Damaged, ""},
        {"a link to a good file",
         [&] {
             write(folder.path / "target", "good");
             fs::create_symlink(folder.path / "target", at);
         },
         SmallFile::State::Damaged, ""},
        {"a dangling link", [&] { fs::create_symlink(folder.path / "none", at); }, SmallFile::State::Damaged, ""},
        {"a folder", [&] { fs::create_directory(at); }, SmallFile::State::Damaged, ""},
    };
    // Only the super-user can give a file away; elsewhere the case is left out.
    std::vector<Case> all = cases;
    if (geteuid() == 0)
        all.push_back({"a file of another user",
                       [&] {
                           write(at, "theirs");
                           ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);
                       },
                       SmallFile::State::Damaged, ""});
    for (const auto& c : all) {
        SCOPED_TRACE(c.what);
        fs::remove_all(at);
        fs::remove_all(folder.path / "target");
        c.plant();
        const auto started = std::chrono::steady_clock::now();
        const SmallFile file = read_small_file(at.string(), 100);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
        EXPECT_EQ(file.state, c.state) << file.problem;
        EXPECT_EQ(file.text, c.text);
        if (c.state == SmallFile::State::Damaged) {
            EXPECT_EQ(file.problem.rfind(at.string(), 0), 0u) << file.problem;
        }
    }
    // Under a path whose folder is a file: missing, not damaged.
    write(folder.path / "plain", "x");
    EXPECT_EQ(read_small_file((folder.path / "plain" / "below").string(), 100).state, SmallFile::State::Missing);
}

// A descriptor the reader opened is not left open, nor passed on.
TEST(SmallFile, LeavesNoDescriptorOpen) {
    Folder folder;
    write(folder.path / "file", "text");
    const int before = open("/dev/null", O_RDONLY);
    ASSERT_GE(before, 0);
    close(before);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(read_small_file((folder.path / "file").string(), 100).read());
    ASSERT_EQ(mkfifo((folder.path / "fifo").c_str(), 0600), 0);
    for (int i = 0; i < 50; ++i) ASSERT_FALSE(read_small_file((folder.path / "fifo").string(), 100).read());
    const int after = open("/dev/null", O_RDONLY);
    EXPECT_EQ(after, before);
    close(after);
}
