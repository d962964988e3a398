#include "shell/tray_menu.h"

#include "core_control/process_control.h"
#include "shell/application.h"
#include "shell/web_ui.h"

namespace veltrin {

std::vector<TrayMenuEntry> tray_menu_entries(bool running) {
    return {
        {"open_launcher", "Open Launcher"},
        {"open_ui", "Open Web UI"},
        {"", ""},
        running ? TrayMenuEntry{"stop_veltrin", "Stop Veltrin"}
                : TrayMenuEntry{"start_veltrin", "Start Veltrin"},
        {"", ""},
        {"exit", "Exit"},
    };
}

void tray_menu_event_handler(Application& app, std::string_view entry_id) {
    if (entry_id == "open_launcher") {
        if (const auto window = app.main_window()) {
            window->show();
            window->set_focus();
            window->unminimize();
        }
    } else if (entry_id == "open_ui") {
        open_web_ui();
    } else if (entry_id == "start_veltrin") {
        // The start needs a window to send its events through; its result is its own business.
        if (const auto window = app.main_window())
            start_veltrin(app, window.get(), std::nullopt);
    } else if (entry_id == "stop_veltrin") {
        if (app.main_window())
            stop_veltrin(app);
    } else if (entry_id == "exit") {
        terminate_veltrin_processes(app.state());
        app.exit(0);
    }
}

void tray_icon_event_handler(Application& app, const TrayIconEvent& event) {
    if (event.button != TrayIconEvent::Button::Left)
        return;
    const bool click = event.kind == TrayIconEvent::Kind::Click && event.button_up;
    const bool double_click = event.kind == TrayIconEvent::Kind::DoubleClick;
    if (!click && !double_click)
        return;
    const auto window = app.main_window();
    if (!window)
        return;
    if (click && window->is_visible()) {
        window->hide();
        return;
    }
    window->show();
    window->set_focus();
}

}  // namespace veltrin
