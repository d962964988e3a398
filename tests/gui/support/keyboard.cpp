/*
 * Builds synthetic key press and release events from a keyval and hands them to GTK's own event
 * dispatch, as though the display server had sent them. position_of looks the keyval up in the
 * display's keyboard map for a hardware keycode, group and Shift level. send_key fills in one
 * event from that. press_key sends a press and then a release, and type_text presses one key for
 * each UTF-8 code point.
 */
#include "gui/support/keyboard.h"

#include <glib.h>

#include <cstring>

namespace veltrin::testing {

namespace {

// The defaults (keycode 0, group 0, no Shift) are what a keyval the map lacks is sent with.
struct KeyPosition {
    guint16 keycode = 0;
    guint8 group = 0;
    bool shifted = false;
};

// Where the display's keyboard map has the key; a key it lacks is sent by its value alone.
KeyPosition position_of(GdkDisplay* display, guint keyval) {
    KeyPosition position;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                          &count) &&
        count > 0) {
        // Only the first entry of the map is used, and level 1 of it is taken to need Shift.
        position.keycode = static_cast<guint16>(keys[0].keycode);
        position.group = static_cast<guint8>(keys[0].group);
        position.shifted = keys[0].level == 1;
    }
    // g_free accepts null, so this is right whether or not the lookup returned entries.
    g_free(keys);
    return position;
}

void send_key(WebKitWebView* view, GdkEventType type, guint keyval, GdkModifierType modifiers) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(view));
    GdkDisplay* display = gdk_window_get_display(surface);
    const KeyPosition position = position_of(display, keyval);
    GdkEvent* event = gdk_event_new(type);
    // The event holds a reference of its own to the window, which gdk_event_free drops.
    event->key.window = GDK_WINDOW(g_object_ref(surface));
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = modifiers | (position.shifted ? GDK_SHIFT_MASK : 0);
    event->key.keyval = keyval;
    event->key.hardware_keycode = position.keycode;
    event->key.group = position.group;
    // The deprecated text fields, which GdkEvent frees with the event.
    gchar text[8] = {};
    // gdk_keyval_to_unicode gives 0 for keys with no character, such as arrows, and those keep an
    // empty text. The zeroed 8-byte buffer terminates the at most 6 bytes g_unichar_to_utf8
    // writes.
    const gunichar character = gdk_keyval_to_unicode(keyval);
    if (character != 0 && (modifiers & GDK_CONTROL_MASK) == 0)
        g_unichar_to_utf8(character, text);
    event->key.string = g_strdup(text);
    event->key.length = static_cast<gint>(strlen(text));
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    // Dispatched at once, before the event is freed.
    gtk_main_do_event(event);
    gdk_event_free(event);
}

}  // namespace

void press_key(WebKitWebView* view, guint keyval, GdkModifierType modifiers) {
    send_key(view, GDK_KEY_PRESS, keyval, modifiers);
    send_key(view, GDK_KEY_RELEASE, keyval, modifiers);
}

void type_text(WebKitWebView* view, const std::string& text) {
    // A code point with no keysym of its own still gets a keyval from gdk_unicode_to_keyval, with
    // no modifiers.
    for (const gchar* at = text.c_str(); *at != '\0'; at = g_utf8_next_char(at))
        press_key(view, gdk_unicode_to_keyval(g_utf8_get_char(at)));
}

}  // namespace veltrin::testing
