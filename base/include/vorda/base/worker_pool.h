#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vorda::base {

// Background threads running posted tasks in the order they arrive, at most `max_threads` at
// once. A thread starts only when a task finds no idle one, so a pool nobody uses costs no
// thread; with one thread the tasks run one at a time, in the order posted. finish() (or the
// destructor) runs every task already posted, then joins the threads; tasks posted after that
// are refused. Any thread may post; finish() must not be called from one of the pool's tasks.
class WorkerPool {
public:
    // The threads are named `name` (see name_this_thread).
    explicit WorkerPool(unsigned max_threads, const char* name = "vorda:worker");
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False, and the task dropped, once the pool is finishing or finished, or when it has no
    // thread and none could be started.
    bool post(std::function<void()> task);

    // Runs what is queued, then stops and joins the threads. Waits for the tasks in progress.
    void finish();

private:
    void run();

    const unsigned m_max_threads;
    const char* m_name;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::thread> m_threads;
    unsigned m_idle = 0;  // threads waiting for a task
    bool m_closed = false;
};

}  // namespace vorda::base
