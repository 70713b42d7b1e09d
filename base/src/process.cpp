#include "vorda/base/process.h"

#include <glib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "vorda/base/text.h"

namespace vorda::base {

std::vector<std::string> split_arguments(std::string_view all) {
    std::vector<std::string> args;
    while (!all.empty()) {
        const auto end = all.find('\0');
        args.push_back(lossy_utf8(all.substr(0, end)));
        // Only a last argument without its NUL ends the loop here. For the bytes of a, NUL, NUL,
        // b, NUL the result is "a", "" and "b": the empty argument is kept, and the closing NUL
        // adds none.
        if (end == std::string_view::npos) break;
        all.remove_prefix(end + 1);
    }
    return args;
}

std::string executable_of(long pid) {
    const std::string link = pid > 0 ? "/proc/" + std::to_string(pid) + "/exe" : "/proc/self/exe";
    gchar* target = g_file_read_link(link.c_str(), nullptr);
    if (!target) return {};
    std::string path(target);
    g_free(target);
    return path;
}

std::vector<std::string> own_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    if (!file) return {};
    const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return split_arguments(all);
}

std::optional<std::string> appimage_of_this_process(const char* appimage, const char* appdir,
                                                    const std::string& executable) {
    if (!appimage || appimage[0] != '/' || !appdir || appdir[0] != '/') return std::nullopt;
    std::string folder = appdir;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder == "/" || !executable.starts_with(folder + "/")) return std::nullopt;
    struct stat facts;
    if (stat(appimage, &facts) != 0 || !S_ISREG(facts.st_mode)) return std::nullopt;
    return std::string(appimage);
}

namespace {

std::optional<std::string> xdg_home(const char* xdg_value, const char* home, std::string_view under_home) {
    std::string folder;
    if (xdg_value && xdg_value[0] == '/') {
        folder = xdg_value;
    } else if (home && home[0] != '\0') {
        folder = home;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        // A home of "/" gives "/.config", not "//.config".
        if (folder != "/") folder += '/';
        folder += under_home;
    } else {
        return std::nullopt;
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

std::optional<std::string> data_home(const char* xdg_data_home, const char* home) {
    return xdg_home(xdg_data_home, home, ".local/share");
}

std::optional<std::string> state_home(const char* xdg_state_home, const char* home) {
    return xdg_home(xdg_state_home, home, ".local/state");
}

std::optional<std::string> config_home(const char* xdg_config_home, const char* home) {
    return xdg_home(xdg_config_home, home, ".config");
}

std::optional<std::string> user_data_home() {
    return data_home(g_getenv("XDG_DATA_HOME"), g_get_home_dir());
}

void abort_with(const std::string& message) {
    std::fputs((message + "\n").c_str(), stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace vorda::base
