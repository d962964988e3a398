#pragma once
// The desktop session's log-out (SIGTERM), Ctrl-C in a terminal (SIGINT) and a closed terminal
// (SIGHUP) end the launcher the way Exit does, so the agent core never outlives it.

namespace veltrin {

class Application;

// Installs the handlers on the main loop; each signal then ends the agent core and asks the
// event loop to end with status 0. Call on the main thread, before the loop runs.
void end_on_exit_signals(Application& app);

}  // namespace veltrin
