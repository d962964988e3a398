// Trivial stand-ins so the shell builds and runs on its own; replaced when the agent core control
// lands. They touch only the shared state and the tray, so the shell's own behaviour can be seen.

#include "core_control/paths.h"
#include "core_control/pending_update.h"
#include "core_control/process_control.h"
#include "core_control/process_monitor.h"
#include "core_control/veltrin_location.h"
#include "shell/application.h"

namespace veltrin {

void start_process_monitor(Application&) {}

StatusOrError start_veltrin(Application& app, Window*, std::optional<std::string>) {
    if (app.state().veltrin_running.get())
        return std::string("Veltrin is already running");
    app.state().veltrin_running.set(true);
    app.update_tray_menu(true);
    return get_status(app.state());
}

StatusOrError stop_veltrin(Application& app) {
    if (!app.state().veltrin_running.get())
        return std::string("Veltrin is not running");
    app.state().veltrin_running.set(false);
    app.update_tray_menu(false);
    return get_status(app.state());
}

void terminate_veltrin_processes(AppState& state) {
    state.veltrin_running.set(false);
}

std::filesystem::path get_veltrin_path() {
    const auto exe = current_exe_path();
    return exe ? exe->parent_path() / "veltrin" : std::filesystem::path("veltrin");
}

void apply_pending_update_if_any() {}

}  // namespace veltrin
