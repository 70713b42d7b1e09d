#include "measure.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace vorda::bench {

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

namespace {

// The fields of /proc/<pid>/stat after the command (which may hold spaces and parentheses).
std::string stat_after_command(const fs::path& stat_file) {
    std::ifstream stat(stat_file);
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 > line.size() ? std::string() : line.substr(close + 2);
}

}  // namespace

std::set<pid_t> process_tree(pid_t root) {
    std::set<pid_t> tree{root};
    bool grew = true;
    while (grew) {
        grew = false;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string rest = stat_after_command(entry.path() / "stat");
            char state;
            pid_t parent = 0;
            if (std::sscanf(rest.c_str(), "%c %d", &state, &parent) != 2) continue;
            const pid_t pid = std::stoi(name);
            if (tree.count(parent) && !tree.count(pid)) {
                tree.insert(pid);
                grew = true;
            }
        }
    }
    return tree;
}

long cpu_ticks(pid_t pid) {
    // After the command: the state is field 3; utime and stime are fields 14 and 15.
    std::istringstream rest(stat_after_command("/proc/" + std::to_string(pid) + "/stat"));
    std::string field;
    long utime = 0, stime = 0;
    for (int index = 3; rest >> field; ++index) {
        if (index == 14) utime = std::stol(field);
        if (index == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

long pss_kib(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (rollup >> key) {
        if (key == "Pss:") {
            rollup >> value;
            return value;
        }
        rollup.ignore(4096, '\n');
    }
    return 0;
}

MemoryFacts memory_facts(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    MemoryFacts facts;
    std::string key;
    long value = 0;
    while (rollup >> key) {
        if (key == "Pss:" || key == "Private_Clean:" || key == "Private_Dirty:") {
            rollup >> value;
            if (key == "Pss:") facts.pss_kib = value;
            else facts.private_kib += value;
        }
        rollup.ignore(4096, '\n');
    }
    return facts;
}

bool wait_gone(const std::set<pid_t>& pids, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The state, the first field after the command: gone when it cannot be read or is 'Z'.
    const auto running = [](pid_t pid) {
        const std::string rest = stat_after_command("/proc/" + std::to_string(pid) + "/stat");
        return !rest.empty() && rest[0] != 'Z';
    };
    for (;;) {
        bool any = false;
        for (const pid_t pid : pids) any = any || running(pid);
        if (!any) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string command_of(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::map<pid_t, long> voluntary_switches(pid_t pid) {
    std::map<pid_t, long> threads;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                threads[std::atoi(task.path().filename().c_str())] = std::atol(line.c_str() + line.find(':') + 1);
                break;
            }
        }
    }
    return threads;
}

long switches_between(const std::map<pid_t, long>& before, const std::map<pid_t, long>& after) {
    long total = 0;
    for (const auto& [thread, count] : after) {
        const auto was = before.find(thread);
        total += count - (was == before.end() ? 0 : was->second);
    }
    return total;
}

std::string role_of(pid_t pid, pid_t program) {
    if (pid == program) return "UI";
    const std::string command = command_of(pid);
    // The kernel keeps 15 characters of a command's name.
    if (command.rfind("WebKitWebProces", 0) == 0) return "web";
    if (command.rfind("WebKitNetworkPr", 0) == 0) return "network";
    if (command.rfind("WebKitGPUProces", 0) == 0) return "GPU";
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    std::string type, service;
    // A browser may write its helpers' command lines over as one string: arguments are split at
    // spaces too.
    for (std::string argument; std::getline(file, argument, '\0');) {
        std::istringstream words(argument);
        for (std::string word; words >> word;) {
            if (word.rfind("--type=", 0) == 0) type = word.substr(7);
            if (word.rfind("--utility-sub-type=", 0) == 0) service = word.substr(19);
        }
    }
    if (type.empty()) return command;
    if (!service.empty()) {
        // "network.mojom.NetworkService": the part before the first dot names it well enough.
        return type + " (" + service.substr(0, service.find('.')) + ")";
    }
    return type;
}

double tree_pss_mib(pid_t root) {
    long total = 0;
    for (const pid_t pid : process_tree(root)) total += pss_kib(pid);
    return total / 1024.0;
}

}  // namespace vorda::bench
