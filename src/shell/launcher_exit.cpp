/*
 * Terminates the processes first, then asks the application to exit with status 0.
 */
#include "shell/launcher_exit.h"

#include "core_control/process_control.h"
#include "host/application.h"

namespace veltrin {

void exit_launcher(Application& app) {
    terminate_veltrin_processes(app.state());
    app.exit(0);
}

}  // namespace veltrin
