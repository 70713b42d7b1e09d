#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vorda::app {

// A sign-in started in the system browser and not yet completed.
struct PendingSignIn {
    std::string verifier;  // 43 characters of base64url
    std::string next;      // site path to show after the exchange
};

// The managed sign-in state: at most one pending sign-in, under one lock.
class Login {
public:
    void replace(PendingSignIn pending) {
        std::lock_guard lock(m_mutex);
        m_pending = std::move(pending);
    }
    std::optional<PendingSignIn> take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_pending, std::nullopt);
    }

private:
    std::mutex m_mutex;
    std::optional<PendingSignIn> m_pending;
};

}  // namespace vorda::app
