#pragma once
// The one FIFO queue through which other threads hand work to the main loop. Events and replies
// go through it in the order they were posted, so a reply always follows the events its command
// caused. Posting never blocks on the main thread.

#include <functional>

namespace veltrin {

// Runs `task` on the thread of the default GLib main context, after every task posted before it.
void post_to_main_loop(std::function<void()> task);

// Makes the calling thread the main thread for on_main_thread() and run_on_main(). The
// application calls it once, on the thread that runs the main loop.
void set_main_thread();
bool on_main_thread();

// Runs `task` at once when called on the main thread, else posts it like post_to_main_loop.
void run_on_main(std::function<void()> task);

}  // namespace veltrin
