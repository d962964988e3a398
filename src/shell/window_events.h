#pragma once
// What happens to the launcher's window on its events: a close request puts it away instead.

namespace veltrin {

class Application;
class Window;

struct WindowEvent {
    enum class Kind { CloseRequested, Other };
    Kind kind = Kind::Other;
    // Set by the handler to keep the window (and the process) alive.
    bool close_prevented = false;
};

// On a close request: put the window away (see put_window_away) and cancel the close. Every other
// event is left alone.
void window_event_handler(Application& app, Window& window, WindowEvent& event);

// Hides the window to the tray while a tray host shows the launcher's icon. Without one a hidden
// window could never be brought back, so it is minimised instead and stays in the task list; the
// first time that happens the process-wide log says so.
void put_window_away(Application& app, Window& window);

}  // namespace veltrin
