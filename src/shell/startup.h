#pragma once
// The last steps of start-up: building the application context on a thread with a large stack,
// then bringing up the toolkit, the window and the tray, and running the event loop.

#include "shell/app_context.h"
#include "shell/desktop_application.h"

namespace veltrin {

// Runs create_app_context on a thread with an 8 MiB stack and waits for it. Ends the process with
// status 101 when the thread cannot be started or the context cannot be built.
AppContext create_app_context_on_startup_thread(AssetTable assets);

// Initialises GTK (without an application id, which would make the launcher single-instance over
// D-Bus), creates the window, runs the set-up step and then the event loop until Exit. Ends the
// process: with the exit status, or with 101 when no display can be reached.
[[noreturn]] void run_desktop_application(ApplicationParts parts, AppContext context);

}  // namespace veltrin
