#pragma once

#include <functional>

namespace vorda::base {

// Queues `task` to the default main context (the GTK main thread) and returns without
// waiting. When called on the main thread itself the task still runs later, from the loop,
// so callers never re-enter themselves.
void post_to_main(std::function<void()> task);

// Records the calling thread as the main thread; is_main_thread() answers for the caller.
void mark_main_thread();
bool is_main_thread();

}  // namespace vorda::base
