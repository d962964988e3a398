#pragma once
// Pointer input for the display tests, delivered the way GTK hands it over from the display
// server, so the page sees it through WebKit's own hit testing.

#include <webkit2/webkit2.h>

namespace veltrin::testing {

// A primary-button event (press or release) at (x, y) in the web view's coordinates.
void send_button(WebKitWebView* view, GdkEventType type, double x, double y);

}  // namespace veltrin::testing
