// Fuzzes the remembered sandbox trial: the record a trial is remembered by, and the decision the
// machine's facts lead to.
//
// Bytes 0-1: the facts (helpers present, privileged, which settings are known, the trial's
// outcome); bytes 2-13: three settings' values; the rest is split at the first NUL into the
// bubblewrap identity and the boot's id.
//
// Checked: a record is made exactly when both the identity and the boot's id are known, holds
// both, and changes with every fact it stands for; the sandbox is switched on only when both
// helpers are there and a trial succeeded, a trial is asked for only when none ran, and a
// refusal always says why.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "check.h"
#include "vorda/machine/sandbox.h"

using namespace vorda::machine;

namespace {

std::optional<long> setting(const uint8_t* at, bool known) {
    int32_t value = 0;
    std::memcpy(&value, at, 4);
    return known ? std::optional<long>(value) : std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 14) return 0;
    SandboxFacts facts;
    facts.bwrap_present = data[0] & 1;
    facts.dbus_proxy_present = data[0] & 2;
    facts.privileged = data[0] & 4;
    facts.max_user_namespaces = setting(data + 2, data[0] & 8);
    facts.unprivileged_userns_clone = setting(data + 6, data[0] & 16);
    facts.apparmor_restrict_userns = setting(data + 10, data[0] & 32);
    if (data[1] & 1) facts.trial_succeeded = (data[1] & 2) != 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 14), size - 14);
    const size_t split = std::min(rest.find('\0'), rest.size());
    const std::string identity(rest.substr(0, split));
    const std::string boot(split < rest.size() ? rest.substr(split + 1) : std::string_view());
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string record = sandbox_trial_record(facts, identity, boot);
    if (record.empty() != (identity.empty() || boot.empty())) fail("a record was made (or not) wrongly", input, record);
    if (!record.empty()) {
        if (record.find(identity) == std::string::npos || record.find(boot) == std::string::npos)
            fail("the record lacks the identity or the boot's id", input, record);
        SandboxFacts other = facts;
        other.dbus_proxy_present = !other.dbus_proxy_present;
        if (sandbox_trial_record(other, identity, boot) == record) fail("the proxy's presence does not show", input, record);
        other = facts;
        other.max_user_namespaces = facts.max_user_namespaces ? std::nullopt : std::optional<long>(7);
        if (sandbox_trial_record(other, identity, boot) == record)
            fail("the namespace setting does not show", input, record);
    }

    const SandboxDecision decision = decide_sandbox(facts);
    using Verdict = SandboxDecision::Verdict;
    if (decision.verdict == Verdict::Enable &&
        !(facts.bwrap_present && facts.dbus_proxy_present && facts.trial_succeeded.value_or(false)))
        fail("the sandbox was switched on without a successful trial", input, decision.reason);
    if (decision.verdict == Verdict::Try && facts.trial_succeeded) fail("a trial asked for again", input, "");
    if (decision.verdict == Verdict::Unavailable && decision.reason.empty()) fail("a refusal without a reason", input, "");
    return 0;
}
