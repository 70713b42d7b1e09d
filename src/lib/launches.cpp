/*
 * Puts launches and other tasks on one single-threaded queue, dropping the results of posting and
 * of opening.
 */
#include "vorda/app/launches.h"

#include "vorda/opener/launcher.h"

namespace vorda::app {

void Launches::open(std::string url) {
    (void)m_queue.post([url = std::move(url)] { (void)opener::open_url(url); });
}

void Launches::run(std::function<void()> task) { (void)m_queue.post(std::move(task)); }

void Launches::finish() { m_queue.finish(); }

}  // namespace vorda::app
