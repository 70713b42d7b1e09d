// vorda-record-launch LOG NAME EXIT_CODE RUN_FOR_MS SIGNAL UNTIL_FILE [ARG...]
//
// What a recording launcher script execs: appends one JSON line to LOG with "program" (NAME),
// "argv", "pid", "sid" (its session), "stdio" (where its standard streams point), "env" (its
// whole environment) and "time_ns" (the CLOCK_REALTIME at which it started, for timing
// measurements). Then it stays running for RUN_FOR_MS and, when UNTIL_FILE is not empty, until
// that file exists; it ends by signal SIGNAL when that is not 0, else exits with EXIT_CODE.
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

std::string link_target(const char* path) {
    std::error_code error;
    auto target = std::filesystem::read_symlink(path, error);
    return error ? std::string() : target.string();
}

}  // namespace

int main(int argc, char** argv) {
    timespec started{};
    clock_gettime(CLOCK_REALTIME, &started);
    if (argc < 7) {
        std::fprintf(stderr,
                     "usage: vorda-record-launch LOG NAME EXIT_CODE RUN_FOR_MS SIGNAL UNTIL_FILE "
                     "[ARG...]\n");
        return 125;
    }
    const char* log = argv[1];
    nlohmann::json args = nlohmann::json::array();
    for (int i = 7; i < argc; ++i) args.push_back(argv[i]);
    nlohmann::json env = nlohmann::json::object();
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* eq = std::strchr(*entry, '=');
        if (eq) env[std::string(*entry, static_cast<size_t>(eq - *entry))] = eq + 1;
    }
    nlohmann::json entry = {{"program", argv[2]},
                            {"argv", args},
                            {"pid", getpid()},
                            {"sid", getsid(0)},
                            {"stdio",
                             {link_target("/proc/self/fd/0"), link_target("/proc/self/fd/1"),
                              link_target("/proc/self/fd/2")}},
                            {"env", env},
                            {"time_ns", int64_t{started.tv_sec} * 1'000'000'000 + started.tv_nsec}};
    // Arguments that are not UTF-8 cannot be JSON text; they are recorded with U+FFFD.
    std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(log);
        return 125;
    }
    // One write on an O_APPEND file: lines of launchers running at once do not interleave.
    ssize_t written;
    do {
        written = write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    close(fd);

    long run_for = std::strtol(argv[4], nullptr, 10);
    if (run_for > 0) std::this_thread::sleep_for(std::chrono::milliseconds(run_for));
    // Told to keep running until the test lets it go: polled, as it has nothing else to wait on.
    const std::string until = argv[6];
    while (!until.empty() && access(until.c_str(), F_OK) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (int sig = static_cast<int>(std::strtol(argv[5], nullptr, 10)); sig > 0) {
        signal(sig, SIG_DFL);
        kill(getpid(), sig);
    }
    return static_cast<int>(std::strtol(argv[3], nullptr, 10));
}
