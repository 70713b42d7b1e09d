#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vorda::base {

// One background thread running posted tasks one at a time, in the order they were posted. The
// thread starts with the first task, so a queue nobody uses costs no thread. finish() (or the
// destructor) runs every task already posted, then joins the thread; tasks posted after that are
// refused. Any thread may post; finish() must not be called from one of the queue's own tasks.
class SerialQueue {
public:
    SerialQueue() = default;
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // False, and the task dropped, once the queue is finishing or finished (or no thread could be
    // started for it).
    bool post(std::function<void()> task);

    // Runs what is queued, then stops and joins the thread. Waits for the task in progress.
    void finish();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::thread m_thread;
    bool m_closed = false;
};

}  // namespace vorda::base
