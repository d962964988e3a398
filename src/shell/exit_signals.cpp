#include "shell/exit_signals.h"

#include <glib-unix.h>
#include <signal.h>

#include <initializer_list>

#include "shell/launcher_exit.h"

namespace veltrin {

namespace {

// Runs on the main loop, not inside the signal handler, so it may take locks and wait.
gboolean exit_like_the_tray(gpointer data) {
    exit_launcher(*static_cast<Application*>(data));
    return G_SOURCE_CONTINUE;
}

}  // namespace

void end_on_exit_signals(Application& app) {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(signal_number, exit_like_the_tray, &app);
}

}  // namespace veltrin
