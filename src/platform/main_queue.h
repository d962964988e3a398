#pragma once
// The one FIFO queue through which other threads hand work to the main loop. Events and replies
// go through it in the order they were posted, so a reply always follows the events its command
// caused. Posting never blocks on the main thread.

#include <functional>

namespace veltrin {

// Runs `task` on the thread of the default GLib main context, after every task posted before it.
void post_to_main_loop(std::function<void()> task);

}  // namespace veltrin
