#pragma once
// The background thread that notices when the agent core ends without the launcher ending it.

namespace veltrin {

class Application;

// One round of the monitor: the pending-update check, then a non-blocking poll of the agent core
// child while it counts as running. An ended child is logged ("Veltrin exited with code: N",
// -1 for a signal), the running state cleared and "veltrin-status-changed" sent.
void process_monitor_tick(Application& app);

// Starts the monitor thread: a first tick after 1 second, then a tick every 2 seconds for the rest
// of the run. The launcher does not run without it: when the thread cannot be created the
// process ends.
void start_process_monitor(Application& app);

}  // namespace veltrin
