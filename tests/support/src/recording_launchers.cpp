/*
 * Fills a bin directory with scripts that take the place of real programs and record how they were
 * started. A test puts that directory first in the PATH of the code it runs; each script hands
 * over to the recorder, which is given the log to write. calls() and the methods built on it then
 * read that log.
 */
#include "vorda/test/recording_launchers.h"

#include <cstdlib>

#include "vorda/test/json_lines.h"
#include "vorda/test/wait.h"

namespace vorda::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Single-quoted for /bin/sh: everything literal, a quote as '\''.
std::string shell_quote(const std::string& text) {
    // For example, it's becomes 'it'\''s': the quoting is closed, an escaped quote added, and the
    // quoting opened again.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace

RecordingLaunchers::RecordingLaunchers() : m_bin(m_dir / "bin"), m_log(m_dir / "calls.jsonl") {
    fs::create_directories(m_bin);
}

// The recorder gets its settings by position, followed by the caller's own arguments, which "$@"
// passes on unsplit. An empty run_until_exists is still written as '' so that nothing after it
// shifts.
void RecordingLaunchers::add(const std::string& program, LauncherBehaviour behaviour) {
    // The recorder is exec'd so that the pid it logs is the pid the caller started.
    std::string script = "#!/bin/sh\nexec " + shell_quote(VORDA_RECORD_LAUNCH_EXE) + " " +
                         shell_quote(m_log.string()) + " " + shell_quote(program) + " " +
                         std::to_string(behaviour.exit_code) + " " +
                         std::to_string(behaviour.run_for.count()) + " " +
                         std::to_string(behaviour.end_by_signal) + " " +
                         shell_quote(behaviour.run_until_exists.string()) + " \"$@\"\n";
    m_dir.write(fs::path("bin") / program, script, fs::perms::owner_all);
}

void RecordingLaunchers::add_not_executable(const std::string& program) {
    // Without an execute bit the file is there to be found, but starting it fails.
    m_dir.write(fs::path("bin") / program, "#!/bin/sh\nexit 0\n",
                fs::perms::owner_read | fs::perms::owner_write);
}

void RecordingLaunchers::remove(const std::string& program) {
    fs::remove(m_bin / program);
}

void RecordingLaunchers::remove_all() {
    for (const auto& entry : fs::directory_iterator(m_bin)) fs::remove(entry.path());
}

// nullopt appends the PATH of the test process, whereas an empty string gives the bin directory
// alone. No colon is added then, because an empty PATH element means the current directory.
std::string RecordingLaunchers::path_with_bin_first(std::optional<std::string> rest) const {
    if (!rest) {
        const char* path = std::getenv("PATH");
        rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    }
    return m_bin.string() + (rest->empty() ? "" : ":" + *rest);
}

std::vector<LauncherCall> RecordingLaunchers::calls() const {
    std::vector<LauncherCall> result;
    for (const auto& line : read_json_lines(m_log)) {
        LauncherCall call;
        call.program = line.value("program", "");
        call.argv = line.value("argv", std::vector<std::string>{});
        call.pid = line.value("pid", 0);
        call.sid = line.value("sid", 0);
        call.stdio = line.value("stdio", std::vector<std::string>{});
        call.env = line.value("env", std::map<std::string, std::string>{});
        result.push_back(std::move(call));
    }
    return result;
}

std::vector<LauncherCall> RecordingLaunchers::calls_of(const std::string& program) const {
    std::vector<LauncherCall> result;
    // calls() returns a fresh list, so its elements can be moved out.
    for (auto& call : calls())
        if (call.program == program) result.push_back(std::move(call));
    return result;
}

void RecordingLaunchers::clear_calls() {
    // Removing a log that does not exist is no error, so this may be called before any launch.
    fs::remove(m_log);
}

// Keeps a variable that was not set (nullopt) apart from one set to an empty string.
std::optional<std::string> LauncherCall::getenv(const std::string& name) const {
    auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
}

std::optional<LauncherCall> RecordingLaunchers::wait_for_call(
    const std::function<bool(const LauncherCall&)>& match,
    std::chrono::milliseconds timeout) const {
    return wait_for_entry([this] { return calls(); }, match, timeout);
}

}  // namespace vorda::test
