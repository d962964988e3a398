/*
 * Builds the tray menu and turns its entries and icon clicks into window, browser, agent-core and
 * exit actions. The entry ids built here are the ones the handler compares against, so the two
 * must change together.
 */
#include "shell/tray_menu.h"

#include "core_control/process_control.h"
#include "host/application.h"
#include "shell/launcher_exit.h"
#include "shell/web_ui.h"

namespace veltrin {

std::vector<TrayMenuItem> tray_menu_entries(bool running) {
    // Entries with an empty id and label are the separators.
    return {
        {"open_launcher", "Open Launcher"},
        {"open_ui", "Open Web UI"},
        {"", ""},
        running ? TrayMenuItem{"stop_veltrin", "Stop Veltrin"}
                : TrayMenuItem{"start_veltrin", "Start Veltrin"},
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
        open_web_ui(app.state());
    } else if (entry_id == "start_veltrin" || entry_id == "stop_veltrin") {
        // The start needs a window to send its events through; a refusal is already in the log
        // list where one matters, and the tray has nowhere else to show it.
        const auto window = app.main_window();
        if (!window)
            return;
        // Only a CommandError is swallowed; any other exception still leaves the handler.
        try {
            if (entry_id == "start_veltrin")
                start_veltrin(app, window.get(), std::nullopt);
            else
                stop_veltrin(app);
        } catch (const CommandError&) {
        }
    } else if (entry_id == "exit") {
        exit_launcher(app);
    }
}

void tray_icon_event_handler(Application& app, const TrayIconEvent& event) {
    if (event.button != TrayIconEvent::Button::Left)
        return;
    // A click counts only on button up, so one press does not act twice. A double click counts
    // whatever its button_up says.
    const bool click = event.kind == TrayIconEvent::Kind::Click && event.button_up;
    const bool double_click = event.kind == TrayIconEvent::Kind::DoubleClick;
    if (!click && !double_click)
        return;
    const auto window = app.main_window();
    if (!window)
        return;
    // A click hides a visible window. A click on a hidden one, or any double click, shows and
    // focuses it without unminimising it, unlike Open Launcher.
    if (click && window->is_visible()) {
        window->hide();
        return;
    }
    window->show();
    window->set_focus();
}

}  // namespace veltrin
