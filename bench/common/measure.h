#pragma once

// What the benchmarks measure of processes from outside, and how they sum up runs.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vorda::bench {

// The median of `values` (the mean of the middle two for an even count); 0 for none.
double median(std::vector<double> values);

// The process and every descendant of it, from /proc.
std::set<pid_t> process_tree(pid_t root);

// A process's user and system time, in clock ticks; 0 once it has gone.
long cpu_ticks(pid_t pid);

// A process's proportional set size (its private pages and its share of pages mapped with
// others), in KiB; 0 once it has gone.
long pss_kib(pid_t pid);

// The summed PSS of the process and its descendants, in MiB.
double tree_pss_mib(pid_t root);

// A process's memory as /proc/<pid>/smaps_rollup tells it, in KiB: its PSS, and of that what no
// other process maps (private, clean or dirty).
struct MemoryFacts {
    long pss_kib = 0;
    long private_kib = 0;
};
MemoryFacts memory_facts(pid_t pid);

// Waits until every one of `pids` has gone (or is a zombie), at most `timeout`; false when some
// still run. A program's helpers (the engine's sandboxed processes) end a while after it, and
// while they live they share pages with the next program measured, whose PSS they lower.
bool wait_gone(const std::set<pid_t>& pids, std::chrono::milliseconds timeout);

// A process's command name (/proc/<pid>/comm); empty once it has gone.
std::string command_of(pid_t pid);

// How often each thread of a process gave up the CPU of its own accord (to wait for an event or
// a timer): its voluntary context switches, by thread id. Each is a wakeup when the wait ends.
// Empty once the process has gone.
std::map<pid_t, long> voluntary_switches(pid_t pid);

// The wakeups of a process between two readings of voluntary_switches: of the threads at the
// second, what each switched since the first (all of it for a thread that started between). A
// thread that ended between takes its count with it.
long switches_between(const std::map<pid_t, long>& before, const std::map<pid_t, long>& after);

// What a process is to its program, for tables: the engine's processes by their role ("web",
// "network"), a browser's by its --type (with the utility's service), helpers by their command
// name, the program itself as "UI".
std::string role_of(pid_t pid, pid_t program);

}  // namespace vorda::bench
