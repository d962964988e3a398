/*
 * Builds the tray icon's spec from the context and hands it to the TrayIcons sink. Only once that
 * succeeds does it start the process monitor and write the start-up log entries.
 */
#include "shell/startup_step.h"

#include <stdexcept>

#include "core_control/process_monitor.h"
#include "host/app_state.h"
#include "host/application.h"
#include "setup_config/setup_state.h"

namespace veltrin {

std::optional<std::string> setup_app(Application& app, TrayIcons& trays,
                                     const AppContext& context) {
    TrayIconSpec tray;
    tray.id = std::string(kTrayIconId);
    tray.tooltip = std::string(kTrayTooltip);
    tray.icon = context.default_window_icon;
    tray.menu = tray_menu_entries(false);
    tray.menu_on_left_click = false;
    // Both handlers capture app by reference, so the application must outlive the tray icon.
    tray.on_menu_entry = [&app](std::string_view id) { tray_menu_event_handler(app, id); };
    tray.on_icon_event = [&app](const TrayIconEvent& event) {
        tray_icon_event_handler(app, event);
    };
    // A thrown tray failure becomes the answer text, and the early return keeps the monitor from
    // starting.
    try {
        trays.add_tray_icon(std::move(tray));
    } catch (const std::exception& e) {
        return std::string(e.what());
    }

    start_process_monitor(app);
    add_log(app.state(), "info", "Veltrin Launcher initialized");
    if (compute_setup_state(app.state()).needs_setup) {
        add_log(app.state(), "info", "Launcher is ready to guide first-time setup");
    }
    return std::nullopt;
}

}  // namespace veltrin
