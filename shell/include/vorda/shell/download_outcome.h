#pragma once

#include <functional>
#include <string>

namespace vorda::shell {

// How a download the window started ended.
struct DownloadOutcome {
    bool ok = false;
    std::string name;    // the file's name: where it landed, or the one it was meant to get
    std::string path;    // the saved file (empty when it failed)
    std::string reason;  // why it failed (empty when it succeeded)
    // A download refused because a frame of another origin started it with no gesture of the
    // user's: the host its address names (empty for every other outcome).
    std::string blocked_host;
};

// Hears of every download that ends, refused ones excepted; runs on the main thread.
using DownloadListener = std::function<void(const DownloadOutcome& outcome)>;

}  // namespace vorda::shell
