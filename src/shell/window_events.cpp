/*
 * Keeps the launcher alive when its window is closed, by hiding or minimising the window instead.
 */
#include "shell/window_events.h"

#include <spdlog/spdlog.h>

#include <atomic>

#include "host/application.h"

namespace veltrin {

void put_window_away(Application& app, Window& window) {
    if (app.tray_icon_shown()) {
        window.hide();
        return;
    }
    // Static and atomic, so the notice is logged once per process even when several threads put a
    // window away.
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        spdlog::info("No tray icon is shown, so the closed window is minimised instead of hidden");
    window.minimize();
}

void window_event_handler(Application& app, Window& window, WindowEvent& event) {
    if (event.kind != WindowEvent::Kind::CloseRequested)
        return;
    put_window_away(app, window);
    event.close_prevented = true;
}

}  // namespace veltrin
