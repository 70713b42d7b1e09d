/*
 * Gives tests a scratch directory, a temporary change to the environment, small file helpers and a
 * way to run a program and collect its output. The two guard classes undo their work in their
 * destructors, so a guard must outlive the code that relies on it. The environment belongs to the
 * whole process, so nested ScopedEnv objects for one variable have to end in reverse order.
 */
#include "test_env.h"

#include <glib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorda::deep_link::test {

TempDir::TempDir() {
    GError* error = nullptr;
    gchar* made = g_dir_make_tmp("vorda-deep-link-XXXXXX", &error);
    if (!made) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("temp dir: " + message);
    }
    m_path = made;
    g_free(made);
}

TempDir::~TempDir() {
    // With an error_code, filesystem failures are reported through the argument instead of being
    // thrown out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : m_name(std::move(name)) {
    // Copied before the change, because setenv may invalidate the pointer from getenv. A variable
    // set to "" counts as set, unlike an absent one.
    if (const char* old = std::getenv(m_name.c_str())) m_old = old;
    if (value)
        setenv(m_name.c_str(), value->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (m_old)
        setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

std::string read_file(const std::filesystem::path& path) {
    // A file that cannot be opened yields "", just as an empty one does.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& data) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_script(const std::filesystem::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}

struct stat stat_of(const std::filesystem::path& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path.string());
    return info;
}

RunResult run(const std::vector<std::string>& argv) {
    std::vector<gchar*> args;
    for (const auto& arg : argv) args.push_back(const_cast<gchar*>(arg.c_str()));
    args.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    RunResult result;
    if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                      &err, &status, &error)) {
        // A failed spawn keeps exit_status at -1 and puts GLib's message into err.
        result.err = error->message;
        g_error_free(error);
        return result;
    }
    result.out = out ? out : "";
    result.err = err ? err : "";
    g_free(out);
    g_free(err);
    // The raw wait status has to be decoded: `exit 3` gives 3, a program killed by a signal gives
    // -1.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // "a\n\nb\n" gives "a", "" and "b"; an empty text gives no lines.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace vorda::deep_link::test
