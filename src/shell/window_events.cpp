#include "shell/window_events.h"

#include "host/application.h"

namespace veltrin {

void window_event_handler(Window& window, WindowEvent& event) {
    if (event.kind != WindowEvent::Kind::CloseRequested)
        return;
    window.hide();
    event.close_prevented = true;
}

}  // namespace veltrin
