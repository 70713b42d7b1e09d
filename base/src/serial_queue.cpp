#include "vorda/base/serial_queue.h"

#include <system_error>

namespace vorda::base {

SerialQueue::~SerialQueue() { finish(); }

bool SerialQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) return false;
        if (!m_thread.joinable()) {
            try {
                m_thread = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                return false;
            }
        }
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
    return true;
}

void SerialQueue::finish() {
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        // Taken out under the lock: a second finish() finds nothing left to join.
        thread = std::move(m_thread);
    }
    m_wake.notify_one();
    if (thread.joinable()) thread.join();
}

void SerialQueue::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_closed || !m_tasks.empty(); });
            if (m_tasks.empty()) return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        try {
            task();
        } catch (...) {
            // A failing task never stops the queue; its poster reports its own errors.
        }
    }
}

}  // namespace vorda::base
