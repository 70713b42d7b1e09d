#include "vorda/base/worker_pool.h"

#include <system_error>

#include "vorda/base/main_thread.h"

namespace vorda::base {

WorkerPool::WorkerPool(unsigned max_threads, const char* name)
    : m_max_threads(max_threads > 0 ? max_threads : 1), m_name(name) {}

WorkerPool::~WorkerPool() { finish(); }

bool WorkerPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) return false;
        m_tasks.push_back(std::move(task));
        if (m_tasks.size() > m_idle && m_threads.size() < m_max_threads) {
            try {
                m_threads.emplace_back([this] { run(); });
            } catch (const std::system_error&) {
                // The threads there are take it; without any, nobody would.
                if (m_threads.empty()) {
                    m_tasks.pop_back();
                    return false;
                }
            }
        }
    }
    m_wake.notify_one();
    return true;
}

void WorkerPool::finish() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        // Taken out under the lock: a second finish() finds nothing left to join.
        threads = std::move(m_threads);
        m_threads.clear();
    }
    m_wake.notify_all();
    for (auto& thread : threads) thread.join();
}

void WorkerPool::run() {
    name_this_thread(m_name);
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            ++m_idle;
            m_wake.wait(lock, [this] { return m_closed || !m_tasks.empty(); });
            --m_idle;
            if (m_tasks.empty()) return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        try {
            task();
        } catch (...) {
            // A failing task never takes the pool down; its poster reports its own errors.
        }
    }
}

}  // namespace vorda::base
