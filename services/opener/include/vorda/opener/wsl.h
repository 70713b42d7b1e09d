#pragma once

#include <string>

namespace vorda::opener {

// Where the Windows Subsystem for Linux probe reads. Tests point these at their own files.
struct WslProbePaths {
    std::string osrelease = "/proc/sys/kernel/osrelease";
    std::string version = "/proc/version";
    std::string dockerenv = "/.dockerenv";
    std::string cgroup = "/proc/self/cgroup";
};

// True when the kernel's release or version text, lower-cased, contains "microsoft" and the
// process is not in a container (no docker marker file, no "docker" in the cgroup list).
// Missing or unreadable files count as empty.
bool detect_wsl(const WslProbePaths& paths);

// detect_wsl() on the real paths, probed on first use and kept for the life of the process.
bool running_under_wsl();

}  // namespace vorda::opener
