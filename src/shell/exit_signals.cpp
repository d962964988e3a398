#include "shell/exit_signals.h"

#include <glib-unix.h>
#include <signal.h>

#include "core_control/process_control.h"
#include "host/application.h"

namespace veltrin {

namespace {

// Runs on the main loop, not inside the signal handler, so it may take locks and wait.
gboolean exit_like_the_tray(gpointer data) {
    auto& app = *static_cast<Application*>(data);
    terminate_veltrin_processes(app.state());
    app.exit(0);
    return G_SOURCE_CONTINUE;
}

}  // namespace

void end_on_exit_signals(Application& app) {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(signal_number, exit_like_the_tray, &app);
}

}  // namespace veltrin
