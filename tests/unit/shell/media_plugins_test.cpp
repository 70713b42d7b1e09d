// The media framework's plugin list: when the engine's cache folder holds one, and the helper
// that makes it, run for real against the framework the engine comes with.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/media_plugins.h"
#include "vorda/test/child.h"
#include "vorda/test/temp_dir.h"

using namespace vorda;
namespace fs = std::filesystem;

namespace {

struct ListCase {
    const char* name;
    std::vector<const char*> files;    // made under gstreamer-1.0/, empty
    std::vector<const char*> folders;  // made under gstreamer-1.0/
    bool present;
};

const ListCase kListCases[] = {
    {"no framework folder", {}, {}, false},
    {"an empty framework folder", {}, {}, false},
    {"the list", {"registry.x86_64.bin"}, {}, true},
    {"another machine's list", {"registry.aarch64.bin"}, {}, true},
    {"a list being written", {"registry.x86_64.bin.tmpA1B2C3"}, {}, false},
    {"a name without a machine", {"registry..bin", "registry.bin"}, {}, false},
    {"a folder of the list's name", {}, {"registry.x86_64.bin"}, false},
    {"other files only", {"plugins.txt"}, {"plugins"}, false},
};

TEST(MediaPlugins, TheListIsPresentOnlyAsARegistryFileOfTheFramework) {
    for (const auto& c : kListCases) {
        SCOPED_TRACE(c.name);
        test::TempDir cache("vorda-media-plugins");
        if (std::string(c.name) != "no framework folder") fs::create_directories(cache / "gstreamer-1.0");
        for (const char* file : c.files) cache.write(fs::path("gstreamer-1.0") / file, "");
        for (const char* folder : c.folders) fs::create_directories(cache / "gstreamer-1.0" / folder);
        EXPECT_EQ(shell::media_plugin_list_present(cache.path().string()), c.present);
    }
}

TEST(MediaPlugins, TheHelperMakesTheListInTheCacheFolderItIsGiven) {
    test::TempDir home("vorda-media-plugins-home");
    const fs::path cache = home / "cache" / "app";
    fs::create_directories(cache);
    ASSERT_FALSE(shell::media_plugin_list_present(cache.string()));
    const auto result = test::run({.argv = {VORDA_TEST_MEDIA_PLUGINS_HELPER},
                                   .env = {{"HOME", home.path().string()},
                                           {"XDG_CACHE_HOME", cache.string()},
                                           {"GST_REGISTRY", std::nullopt},
                                           {"GST_REGISTRY_1_0", std::nullopt}}},
                                  std::chrono::seconds(60));
    ASSERT_TRUE(result.status);
    EXPECT_TRUE(result.status->exited_with(0)) << result.status->describe() << "\n" << result.err;
    EXPECT_TRUE(shell::media_plugin_list_present(cache.string()));
    // Nothing of it lands outside the folder it was given.
    EXPECT_FALSE(fs::exists(home / ".cache"));
    EXPECT_EQ(result.out, "");
}

TEST(MediaPlugins, TheHelperIsFoundBesideTheModuleThatAsks) {
    // Here the "module" is this test program, which links the shell.
    const std::string helper = shell::helper_beside_module("some-helper");
    ASSERT_FALSE(helper.empty());
    EXPECT_EQ(fs::path(helper).filename(), "some-helper");
    EXPECT_EQ(fs::path(helper).parent_path(), fs::canonical("/proc/self/exe").parent_path());
}

}  // namespace
