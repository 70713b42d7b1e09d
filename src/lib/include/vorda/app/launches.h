#pragma once

#include <string>

#include "vorda/base/serial_queue.h"

namespace vorda::app {

// The managed queue of addresses handed to the desktop's launchers. Each launch waits up to about
// 250 ms per launcher tried, so it runs on one background thread instead of the window's, one
// after another in the order asked; the window keeps drawing meanwhile. Their results are the
// user's to notice, as before.
class Launches {
public:
    // Queues `url` for opener::open_url(); returns at once.
    void open(std::string url);

    // Runs the launches still queued, then stops the thread. At the end of the event loop.
    void finish();

private:
    base::SerialQueue m_queue;
};

}  // namespace vorda::app
