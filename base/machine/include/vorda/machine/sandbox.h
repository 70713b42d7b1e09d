#pragma once

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <optional>
#include <string>

namespace vorda::machine {

// What start-up finds out about whether the engine's web content sandbox can run here. The
// engine starts its helpers from fixed paths and cannot fall back once a web process is due:
// a sandbox that fails to start leaves the window without a page, so it is only switched on when
// these facts say it will start.
struct SandboxFacts {
    bool bwrap_present = false;       // the engine's bubblewrap helper is executable
    bool dbus_proxy_present = false;  // the engine's D-Bus proxy helper is executable
    bool privileged = false;          // effective user 0: not bound by the unprivileged limits
    std::optional<long> max_user_namespaces;        // /proc/sys/user/max_user_namespaces
    std::optional<long> unprivileged_userns_clone;  // /proc/sys/kernel/unprivileged_userns_clone
    std::optional<long> apparmor_restrict_userns;   // kernel.apparmor_restrict_unprivileged_userns
    // Whether one bubblewrap run with the engine's namespaces succeeded; nullopt before it ran.
    std::optional<bool> trial_succeeded;
};

struct SandboxDecision {
    enum class Verdict {
        Enable,       // the trial ran and succeeded
        Unavailable,  // it cannot start here; `reason` says why
        Try,          // nothing rules it out: run the trial, then decide again with its result
    };
    Verdict verdict = Verdict::Unavailable;
    std::string reason;
};

// Pure: what a successful trial is remembered by until the next boot: the facts it was run with
// (the helpers, the user, the namespace settings), the bubblewrap program's identity (its
// device, inode, size and times) and the boot's id. A change of any of them calls for a new
// trial. Empty when the identity or the boot's id is unknown: nothing is remembered then.
std::string sandbox_trial_record(const SandboxFacts& facts, const std::string& bwrap_identity,
                                 const std::string& boot_id);

// Pure: the facts above to a decision. Settings that certainly forbid the namespaces end it
// before the trial; a security policy that may still allow the helper (a profile for bubblewrap
// itself) is left to the trial.
SandboxDecision decide_sandbox(const SandboxFacts& facts);

// Run as root, the engine's sandbox keeps the web process in its own mount, process and network
// namespaces but leaves it root, with every capability: it protects little. A build that requires
// the sandbox refuses to start so; any other says so once.
enum class RootVerdict { Fine, Warn, Refuse };
RootVerdict decide_root(bool root, bool sandbox_required);
std::string root_notice(const std::string& product);
std::string root_refusal(const std::string& product);

// The one line on standard error of a start that goes on without the sandbox.
std::string sandbox_off_notice(const std::string& product, const std::string& reason);

// The start-up error of a build that requires the sandbox where it cannot start.
std::string sandbox_required_message(const std::string& product, const std::string& reason);

// Gathers the facts of this machine and runs the trial when they call for one, on a thread of
// its own ("vorda:probe"; a bubblewrap run costs tens of milliseconds, and the namespaces it makes
// and drops are a load on the kernel just when the engine makes its web process's), started when
// the probe is made; the result is waited for when the web context is made. The thread is joined
// when the probe goes.
//
// With `record_file` (a file in the app's private runtime folder, which lasts until the user's
// session or the machine ends), a trial that succeeded is remembered there
// (sandbox_trial_record()), and a later start that finds the same record skips its trial. Only
// success is remembered: a failed trial removes the record, so that a stale record can never turn
// the sandbox off, only on where it would start. A record is trusted once at a time: the start that
// trusts it takes it away at once and puts it back only when its first page is reached
// (first_page_reached()), so that a record which lets the engine's sandbox fail (the start ends,
// or aborts, before a page) leaves the next start without one, and that start runs the trial.
class SandboxProbe {
public:
    explicit SandboxProbe(std::optional<std::string> record_file = std::nullopt);
    ~SandboxProbe();
    SandboxProbe(const SandboxProbe&) = delete;
    SandboxProbe& operator=(const SandboxProbe&) = delete;

    // The decision, waiting at most `limit` for it; nullopt when the probe has not ended by then.
    std::optional<SandboxDecision> wait_for(std::chrono::milliseconds limit);
    // Whether the decision came from a remembered trial instead of a run; valid once wait_for()
    // returned a decision.
    bool trial_remembered() const { return m_remembered; }
    // The sandbox did not let a page process start after all (it ended before its first page):
    // the record goes, and the next start runs the trial again; a first page reached later does
    // not bring it back. Any thread.
    void forget_trial();
    // A page process showed the first page: a record this start trusted (and took away) is
    // written back for the later starts of the session. Once; any thread.
    void first_page_reached();

private:
    std::optional<std::string> m_record_file;
    bool m_remembered = false;
    // Guards the two below, which the probe's thread sets and the main thread reads.
    std::mutex m_mutex;
    std::optional<std::string> m_trusted_record;  // the record taken away until the first page
    bool m_forgotten = false;
    std::shared_future<SandboxDecision> m_result;
    std::thread m_thread;
};

}  // namespace vorda::machine
