#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace vorda::test {

using namespace std::chrono_literals;

// Polls `condition` until it holds or `timeout` has passed; true when it held. The condition is
// checked once more at the deadline, so a zero timeout still checks once.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval = 20ms);

// Whether a server accepts connections on the Unix socket `path` now: what a wait for a server's
// start polls. A `path` that begins with a zero byte is an abstract name.
bool unix_socket_accepts(const std::string& path);

// The same, iterating the thread-default GLib main context between checks so that signals and
// replies for the test's own D-Bus connections or soup sessions are delivered.
bool wait_until_dispatching(const std::function<bool()>& condition,
                            std::chrono::milliseconds timeout,
                            std::chrono::milliseconds interval = 10ms);

// Polls `entries` (a log read afresh each time) until one satisfies `match`; that entry, or
// nullopt after `timeout`.
template <typename Entries, typename Match>
auto wait_for_entry(const Entries& entries, const Match& match, std::chrono::milliseconds timeout,
                    std::chrono::milliseconds interval = 20ms)
    -> std::optional<typename decltype(entries())::value_type> {
    std::optional<typename decltype(entries())::value_type> found;
    wait_until(
        [&] {
            for (auto& entry : entries()) {
                if (match(entry)) {
                    found = std::move(entry);
                    return true;
                }
            }
            return false;
        },
        timeout, interval);
    return found;
}

}  // namespace vorda::test
