#pragma once

#include <chrono>
#include <functional>

namespace vorda::test {

using namespace std::chrono_literals;

// Polls `condition` until it holds or `timeout` has passed; true when it held. The condition is
// checked once more at the deadline, so a zero timeout still checks once.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval = 20ms);

// The same, iterating the thread-default GLib main context between checks so that signals and
// replies for the test's own D-Bus connections or soup sessions are delivered.
bool wait_until_dispatching(const std::function<bool()>& condition,
                            std::chrono::milliseconds timeout,
                            std::chrono::milliseconds interval = 10ms);

}  // namespace vorda::test
