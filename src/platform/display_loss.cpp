#include "platform/display_loss.h"

#include <gdk/gdkx.h>
#include <unistd.h>

#include <mutex>

namespace veltrin {

namespace {

XIOErrorHandler gdk_handler = nullptr;
void (*before_end_hook)() = nullptr;
std::once_flag before_end_once;

int on_connection_lost(Display* display) {
    std::call_once(before_end_once, before_end_hook);
    if (gdk_handler != nullptr)
        gdk_handler(display);  // ends the process
    _exit(1);
}

}  // namespace

void run_before_display_loss_ends_the_process(void (*before_end)()) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display))
        return;
    before_end_hook = before_end;
    // The handler is process-wide; the one it replaces is GDK's, set while the display was opened.
    gdk_handler = XSetIOErrorHandler(on_connection_lost);
}

}  // namespace veltrin
