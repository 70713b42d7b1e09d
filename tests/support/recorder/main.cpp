// vorda-record-launch LOG NAME EXIT_CODE RUN_FOR_MS [ARG...]
//
// What a recording launcher script execs: appends {"program", "argv", "pid"} as one JSON line to
// LOG, stays running for RUN_FOR_MS, then exits with EXIT_CODE. The line also carries "time_ns",
// the CLOCK_REALTIME at which the recorder started, for timing measurements.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
    timespec started{};
    clock_gettime(CLOCK_REALTIME, &started);
    if (argc < 5) {
        std::fprintf(stderr, "usage: vorda-record-launch LOG NAME EXIT_CODE RUN_FOR_MS [ARG...]\n");
        return 125;
    }
    const char* log = argv[1];
    nlohmann::json args = nlohmann::json::array();
    for (int i = 5; i < argc; ++i) args.push_back(argv[i]);
    nlohmann::json entry = {{"program", argv[2]}, {"argv", args}, {"pid", getpid()},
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
    return static_cast<int>(std::strtol(argv[3], nullptr, 10));
}
