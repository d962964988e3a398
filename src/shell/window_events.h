#pragma once
// What happens to the launcher's window on its events: a close request hides it instead.

namespace veltrin {

class Window;

struct WindowEvent {
    enum class Kind { CloseRequested, Other };
    Kind kind = Kind::Other;
    // Set by the handler to keep the window (and the process) alive.
    bool close_prevented = false;
};

// On a close request: hide the window and cancel the close. Every other event is left alone.
void window_event_handler(Window& window, WindowEvent& event);

}  // namespace veltrin
