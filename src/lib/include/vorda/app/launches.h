#pragma once

#include <functional>
#include <string>

#include "vorda/base/worker_pool.h"

namespace vorda::app {

// The managed queue of the desktop's programs that the application waits for: addresses handed to
// the launchers, and the registration of the application's schemes. Each launch waits up to about
// 250 ms per launcher tried, so they run on one background thread instead of the window's, one
// after another in the order asked; the window keeps drawing meanwhile. The launches' results
// are the user's to notice, as before.
class Launches {
public:
    // Queues `url` for opener::open_url(); returns at once.
    void open(std::string url);

    // Queues other work with the desktop's programs, in the same order as the launches.
    void run(std::function<void()> task);

    // Runs the launches still queued, then stops the thread. At the end of the event loop.
    void finish();

private:
    base::WorkerPool m_queue{1};
};

}  // namespace vorda::app
