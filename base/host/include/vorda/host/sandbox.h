#pragma once

#include <chrono>
#include <future>
#include <thread>
#include <optional>
#include <string>

namespace vorda::host {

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
// its own ("vorda:probe"; a bubblewrap run costs tens of milliseconds), started when the probe is
// made; the result is waited for when the web context is made. The thread is joined when the
// probe goes.
class SandboxProbe {
public:
    SandboxProbe();
    ~SandboxProbe();
    SandboxProbe(const SandboxProbe&) = delete;
    SandboxProbe& operator=(const SandboxProbe&) = delete;

    // The decision, waiting at most `limit` for it; nullopt when the probe has not ended by then.
    std::optional<SandboxDecision> wait_for(std::chrono::milliseconds limit);

private:
    std::shared_future<SandboxDecision> m_result;
    std::thread m_thread;
};

}  // namespace vorda::host
