#include "vorda/machine/sandbox.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "vorda/base/files.h"
#include "vorda/base/glib_ptr.h"
#include "vorda/base/main_thread.h"
#include "vorda/base/startup_trace.h"
#include "vorda/machine/folders.h"

namespace vorda::machine {

namespace {

// Where the engine's Debian build starts its helpers from; it looks nowhere else.
constexpr const char* kBwrap = "/usr/bin/bwrap";
constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

// A kernel file's whole text (its size shows as 0, and it belongs to root); nullopt when it cannot
// be read.
std::optional<std::string> read_text(const char* path) {
    gchar* text = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path, &text, &length, nullptr)) return std::nullopt;
    const base::GCharPtr owned(text);
    return std::string(text, length);
}

std::optional<long> read_number(const char* path) {
    const auto text = read_text(path);
    if (!text) return std::nullopt;
    char* end = nullptr;
    const long value = std::strtol(text->c_str(), &end, 10);
    return end != text->c_str() ? std::optional<long>(value) : std::nullopt;
}

bool executable(const char* path) { return access(path, X_OK) == 0; }

// One bubblewrap run with the namespaces the engine asks for its web process, and the mounts
// that fail in some containers (a fresh /proc, a /dev).
bool run_trial() {
    const char* argv[] = {kBwrap,      "--unshare-uts", "--unshare-pid", "--unshare-net", "--unshare-ipc",
                          "--die-with-parent", "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev",
                          "true",      nullptr};
    gint status = 0;
    const gboolean spawned =
        g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                     nullptr, nullptr, nullptr, &status, nullptr);
    return spawned && g_spawn_check_wait_status(status, nullptr);
}

// The bubblewrap program as a file: a new or changed program calls for a new trial. Empty when
// it cannot be looked at.
std::string bwrap_identity() {
    struct stat info;
    if (stat(kBwrap, &info) != 0) return {};
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) + ":" +
           std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + ":" +
           std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec);
}

// This boot's id, made by the kernel at start; empty when it cannot be read.
std::string boot_id() {
    auto id = read_text("/proc/sys/kernel/random/boot_id");
    if (!id) return {};
    while (!id->empty() && g_ascii_isspace(id->back())) id->pop_back();
    return *id;
}

// The record is used only in a private folder of this user's own (made for it when `make`).
bool in_private_folder(const std::string& file, bool make) {
    return private_folder(std::filesystem::path(file).parent_path().string(), make);
}

// The record is read as the app's own small file: a FIFO, a link or a huge file planted there is
// no record (and is replaced when the trial succeeds).
bool record_matches(const std::string& file, const std::string& record) {
    if (!in_private_folder(file, false)) return false;
    const auto read = base::read_small_file(file, 4096);
    return read.read() && read.text == record;
}

// A record that cannot be written is only a trial run again at the next start.
void remember(const std::string& file, const std::string& record) {
    if (in_private_folder(file, true)) (void)base::write_file_whole(file, record, 0600, 0700);
}

void forget(const std::string& file) {
    if (in_private_folder(file, false)) unlink(file.c_str());
}

SandboxFacts gather_facts() {
    SandboxFacts facts;
    facts.bwrap_present = executable(kBwrap);
    facts.dbus_proxy_present = executable(kDbusProxy);
    facts.privileged = geteuid() == 0;
    facts.max_user_namespaces = read_number("/proc/sys/user/max_user_namespaces");
    facts.unprivileged_userns_clone = read_number("/proc/sys/kernel/unprivileged_userns_clone");
    facts.apparmor_restrict_userns = read_number("/proc/sys/kernel/apparmor_restrict_unprivileged_userns");
    return facts;
}

}  // namespace

std::string sandbox_trial_record(const SandboxFacts& facts, const std::string& bwrap_identity,
                                 const std::string& boot_id) {
    if (bwrap_identity.empty() || boot_id.empty()) return {};
    const auto number = [](const std::optional<long>& value) { return value ? std::to_string(*value) : "-"; };
    return "sandbox trial succeeded\nbwrap " + bwrap_identity + "\nproxy " + (facts.dbus_proxy_present ? "1" : "0") +
           "\nprivileged " + (facts.privileged ? "1" : "0") + "\nuser " + std::to_string(geteuid()) +
           "\nmax_user_namespaces " + number(facts.max_user_namespaces) + "\nunprivileged_userns_clone " +
           number(facts.unprivileged_userns_clone) + "\napparmor_restrict_unprivileged_userns " +
           number(facts.apparmor_restrict_userns) + "\nboot " + boot_id + "\n";
}

SandboxDecision decide_sandbox(const SandboxFacts& facts) {
    using Verdict = SandboxDecision::Verdict;
    if (!facts.bwrap_present) return {Verdict::Unavailable, std::string(kBwrap) + " is not installed"};
    if (!facts.dbus_proxy_present) return {Verdict::Unavailable, std::string(kDbusProxy) + " is not installed"};
    // The super-user makes namespaces with its own privileges; the limits below are for
    // everyone else.
    if (!facts.privileged) {
        if (facts.max_user_namespaces && *facts.max_user_namespaces <= 0)
            return {Verdict::Unavailable, "user namespaces are turned off (user.max_user_namespaces is 0)"};
        if (facts.unprivileged_userns_clone && *facts.unprivileged_userns_clone == 0)
            return {Verdict::Unavailable,
                    "user namespaces are not allowed to unprivileged users (kernel.unprivileged_userns_clone is 0)"};
    }
    if (!facts.trial_succeeded) return {Verdict::Try, {}};
    if (*facts.trial_succeeded) return {Verdict::Enable, {}};
    if (!facts.privileged && facts.apparmor_restrict_userns && *facts.apparmor_restrict_userns != 0) {
        return {Verdict::Unavailable,
                "the security policy forbids user namespaces to unprivileged programs "
                "(kernel.apparmor_restrict_unprivileged_userns is " +
                    std::to_string(*facts.apparmor_restrict_userns) + ")"};
    }
    return {Verdict::Unavailable, std::string(kBwrap) + " cannot create its namespaces on this machine"};
}

RootVerdict decide_root(bool root, bool sandbox_required) {
    if (!root) return RootVerdict::Fine;
    return sandbox_required ? RootVerdict::Refuse : RootVerdict::Warn;
}

std::string root_notice(const std::string& product) {
    return product + ": the web content sandbox protects little when run as root";
}

std::string root_refusal(const std::string& product) {
    return "error while running " + product +
           ": this build requires the web content sandbox, which protects little when run as root; start it as "
           "another user";
}

std::string sandbox_off_notice(const std::string& product, const std::string& reason) {
    return product + ": the web content sandbox is off: " + reason;
}

std::string sandbox_required_message(const std::string& product, const std::string& reason) {
    return "error while running " + product + ": this build requires the web content sandbox, which cannot start: " +
           reason;
}

SandboxProbe::SandboxProbe(std::optional<std::string> record_file) : m_record_file(std::move(record_file)) {
    std::promise<SandboxDecision> promise;
    m_result = promise.get_future().share();
    // The record's path is set before the thread starts and never changes.
    m_thread = std::thread([this, promise = std::move(promise)]() mutable {
        const auto& record_file = m_record_file;
        base::name_this_thread("vorda:probe");
        SandboxFacts facts = gather_facts();
        SandboxDecision decision = decide_sandbox(facts);
        if (decision.verdict == SandboxDecision::Verdict::Try) {
            const std::string record = record_file ? sandbox_trial_record(facts, bwrap_identity(), boot_id()) : "";
            if (!record.empty() && record_matches(*record_file, record)) {
                facts.trial_succeeded = true;
                m_remembered = true;
                // Trusted by this start only: should the engine's sandbox fail after all, the
                // start may end before it can say so (the engine aborts), and the next one must
                // not trust the same record.
                {
                    const std::lock_guard lock(m_mutex);
                    if (!m_forgotten) m_trusted_record = record;
                    forget(*record_file);
                }
                base::startup_moment("sandbox trial remembered");
            } else {
                facts.trial_succeeded = run_trial();
                base::startup_moment("sandbox trial run");
                if (!record.empty()) {
                    if (*facts.trial_succeeded)
                        remember(*record_file, record);
                    else
                        forget(*record_file);
                }
            }
            decision = decide_sandbox(facts);
        }
        base::startup_moment("sandbox probed");
        promise.set_value(std::move(decision));
    });
}

void SandboxProbe::forget_trial() {
    if (!m_record_file) return;
    const std::lock_guard lock(m_mutex);
    m_forgotten = true;
    m_trusted_record.reset();
    forget(*m_record_file);
}

void SandboxProbe::first_page_reached() {
    if (!m_record_file) return;
    const std::lock_guard lock(m_mutex);
    if (!m_trusted_record || m_forgotten) return;
    remember(*m_record_file, *m_trusted_record);
    m_trusted_record.reset();
}

SandboxProbe::~SandboxProbe() {
    if (m_thread.joinable()) m_thread.join();
}

std::optional<SandboxDecision> SandboxProbe::wait_for(std::chrono::milliseconds limit) {
    if (m_result.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return m_result.get();
}

}  // namespace vorda::machine
