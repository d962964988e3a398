#pragma once
// Key presses for the display tests, delivered the way GTK hands them over from the display
// server, so the page gets them through WebKit's own input handling (input method included) into
// whatever element has the focus.

#include <webkit2/webkit2.h>

#include <string>

namespace veltrin::testing {

// Presses and releases the key that gives `keyval`, with `modifiers` held (Shift is added where
// the keyboard map needs it).
void press_key(WebKitWebView* view, guint keyval, GdkModifierType modifiers = GdkModifierType(0));

// Types `text` (UTF-8) one character at a time.
void type_text(WebKitWebView* view, const std::string& text);

}  // namespace veltrin::testing
