/*
 * Builds a GDK button event by hand and dispatches it through GTK's main event handler, as one
 * from the display server would be.
 */
#include "gui/support/pointer.h"

namespace veltrin::testing {

void send_button(WebKitWebView* view, GdkEventType type, double x, double y) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(view));
    GdkEvent* event = gdk_event_new(type);
    // The event holds its own reference to the window, which gdk_event_free releases.
    event->button.window = GDK_WINDOW(g_object_ref(surface));
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    int origin_x = 0;
    int origin_y = 0;
    gdk_window_get_origin(surface, &origin_x, &origin_y);
    // Root coordinates add the window's screen origin.
    event->button.x_root = origin_x + x;
    event->button.y_root = origin_y + y;
    event->button.button = 1;
    gdk_event_set_device(
        event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(surface))));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

}  // namespace veltrin::testing
