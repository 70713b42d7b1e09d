/*
 * Decides whether the process runs under WSL from the kernel's own texts: "microsoft" in either
 * one counts, unless the process appears to be in a Docker container. Unreadable files read as
 * empty text and so count as no evidence. running_under_wsl keeps the first answer for the life of
 * the process.
 */
#include "vorda/opener/wsl.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>

namespace vorda::opener {

namespace {

// Kernel and cgroup texts are a few hundred bytes; the cap keeps a misdirected path (a device,
// a huge file) from filling memory.
constexpr std::streamsize kProbeReadLimit = 64 * 1024;

std::string read_probe_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text(static_cast<size_t>(kProbeReadLimit), '\0');
    in.read(text.data(), kProbeReadLimit);
    // A file shorter than the cap ends the read in a failed stream state, yet gcount still gives
    // the bytes received, so the text is cut to those.
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

bool mentions_microsoft(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text.find("microsoft") != std::string::npos;
}

bool path_exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

bool in_container(const WslProbePaths& paths) {
    return path_exists(paths.dockerenv) ||
           read_probe_file(paths.cgroup).find("docker") != std::string::npos;
}

}  // namespace

bool detect_wsl(const WslProbePaths& paths) {
    const bool microsoft_kernel = mentions_microsoft(read_probe_file(paths.osrelease)) ||
                                  mentions_microsoft(read_probe_file(paths.version));
    return microsoft_kernel && !in_container(paths);
}

bool running_under_wsl() {
    // The static is initialised once, even with several threads calling, so later calls read no
    // files.
    static const bool under_wsl = detect_wsl(WslProbePaths{});
    return under_wsl;
}

}  // namespace vorda::opener
