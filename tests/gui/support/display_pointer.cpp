#include "gui/support/display_pointer.h"

#include <gtest/gtest.h>

// Xlib's headers define macros (None, True, Status) that would rename what comes after them.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace veltrin::testing {

namespace {

constexpr unsigned kPrimaryButton = 1;

// The connection the launcher's own GTK uses, so that the server takes these requests before any
// the launcher sends after them.
Display* server() {
    GdkDisplay* display = gdk_display_get_default();
    EXPECT_TRUE(GDK_IS_X11_DISPLAY(display)) << "the display tests run under X";
    return gdk_x11_display_get_xdisplay(display);
}

// Waits until the server has acted on every request sent so far.
void finish(Display* connection) {
    XSync(connection, False);
}

}  // namespace

void move_pointer_to(int x_root, int y_root) {
    Display* connection = server();
    XTestFakeMotionEvent(connection, -1, x_root, y_root, CurrentTime);
    finish(connection);
}

void press_primary_button() {
    Display* connection = server();
    XTestFakeButtonEvent(connection, kPrimaryButton, True, CurrentTime);
    finish(connection);
}

void release_primary_button() {
    Display* connection = server();
    XTestFakeButtonEvent(connection, kPrimaryButton, False, CurrentTime);
    finish(connection);
}

void tap_primary_button() {
    Display* connection = server();
    XTestFakeButtonEvent(connection, kPrimaryButton, True, CurrentTime);
    XTestFakeButtonEvent(connection, kPrimaryButton, False, CurrentTime);
    finish(connection);
}

}  // namespace veltrin::testing
