#include "session.h"

#include <glib.h>
#include <unistd.h>

#include <cstdio>

#include "measure.h"

namespace vorda::bench {

const std::filesystem::path& runtime_folder() {
    static const test::TempDir folder("vorda-bench-runtime");
    return folder.path();
}

std::map<std::string, std::optional<std::string>> desktop_env(const e2e::DesktopSession& session) {
    auto env = session.app_env();
    if (!env.count("XDG_RUNTIME_DIR") || !env["XDG_RUNTIME_DIR"]) {
        std::filesystem::permissions(runtime_folder(), std::filesystem::perms::owner_all);
        env["XDG_RUNTIME_DIR"] = runtime_folder().string();
    }
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = std::nullopt;
    env["LIBGL_ALWAYS_SOFTWARE"] = std::nullopt;
    env["VORDA_RENDERING"] = std::nullopt;
    return env;
}

test::ChildOptions child_options(const e2e::DesktopSession& session, const Program& program) {
    test::ChildOptions options;
    options.argv = program.argv;
    options.env = desktop_env(session);
    for (const auto& [key, value] : program.env) options.env[key] = value;
    return options;
}

void end_program(test::Child& child, const std::string& name) {
    const auto tree = process_tree(child.pid());
    child.terminate(std::chrono::seconds(5));
    if (!wait_gone(tree, std::chrono::seconds(10)))
        std::fprintf(stderr, "%s: its processes outlived it by 10 s\n", name.c_str());
}

std::vector<std::string> floor_argv(const std::string& program, const std::string& url,
                                    const std::filesystem::path& data, const std::string& options) {
    std::vector<std::string> argv = {program, url, data.string(), test::test_certificate_file().string(), "localhost"};
    if (!options.empty()) argv.push_back(options);
    return argv;
}

std::optional<std::string> chromium_program() {
    for (const char* name : {"chromium", "chromium-browser"}) {
        if (char* found = g_find_program_in_path(name)) {
            std::string path = found;
            g_free(found);
            return path;
        }
    }
    return std::nullopt;
}

std::vector<std::string> chromium_app_argv(const std::string& chromium, const std::string& url,
                                           const std::filesystem::path& data) {
    std::vector<std::string> argv = {chromium,
                                     "--app=" + url,
                                     "--user-data-dir=" + data.string(),
                                     "--ignore-certificate-errors",
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--window-size=1280,820",
                                     "--password-store=basic"};
    if (geteuid() == 0) argv.push_back("--no-sandbox");
    return argv;
}

}  // namespace vorda::bench
