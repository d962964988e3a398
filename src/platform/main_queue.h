#pragma once
// The one FIFO queue through which other threads hand work to the main loop. Tasks and events go
// through it in the order they were posted, so a reply always follows the events its command
// caused. Posting never blocks on the main thread.
//
// Work that arrives at any rate is handled in batches: any number of posts made while the main
// loop is busy cost one wake, the events that lie next to each other in the queue reach the event
// sink as one batch, and the queue runs for a short time slice before it gives GTK its turn, so
// input and drawing are never starved. Thinnable events (output lines, progress a newer event
// replaces) are bounded: of those still waiting in this queue, whatever their kind, only the newest
// kMaxThinnableEventsInMainQueue are kept.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace veltrin {

// One event on its way to the page: its name and its payload as JSON text.
struct EventMessage {
    std::string name;
    std::string payload;
    // The event reports a state that a newer event of the same name replaces (the progress of a
    // running build): a page that falls behind needs only the newest of them.
    bool replaced_by_newer = false;
};

inline constexpr size_t kMaxThinnableEventsInMainQueue = 1000;
inline constexpr std::chrono::milliseconds kMainQueueTimeSlice{8};

// Receives, on the main thread, every run of events that lie next to each other in the queue.
using EventBatchSink = std::function<void(std::vector<EventMessage>& batch)>;

// Runs `task` on the thread of the default GLib main context, after every task posted before it.
void post_to_main_loop(std::function<void()> task);

// Queues events for the event sink, in order, behind everything posted before them. `thinnable`
// marks them as events of which only the newest may be delivered when the main loop falls behind.
void post_events_to_main_loop(std::vector<EventMessage> events, bool thinnable);

// Installs the receiver of events; call once on the main thread before events are posted. Events
// that reach the queue without a sink are dropped.
void set_main_loop_event_sink(EventBatchSink sink);

// Makes the calling thread the main thread for on_main_thread() and run_on_main(). The
// application calls it once, on the thread that runs the main loop.
void set_main_thread();
bool on_main_thread();

// Runs `task` at once when called on the main thread, else posts it like post_to_main_loop.
void run_on_main(std::function<void()> task);

}  // namespace veltrin
