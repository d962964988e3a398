#pragma once
// Exit, whichever way it comes: the tray's Exit, the page's `exit_app`, a log-out, Ctrl-C or a
// closed terminal. All of them end the launcher the same way, so none can leave a process behind.

namespace veltrin {

class Application;

// Ends every process the launcher started (the agent core and a developer build's tool, each with
// its process group) and stray cores of this configuration, then asks the event loop to end with
// status 0.
void exit_launcher(Application& app);

}  // namespace veltrin
