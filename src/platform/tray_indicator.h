#pragma once
// A tray icon with a menu, as an application indicator. The indicator library is loaded when the
// first icon is built, so the launcher links nothing of it. Main thread only.
//
// The library's own registration with the tray host can be lost: its two asynchronous D-Bus
// callbacks (its bus connection, the host's name appearing) come in no fixed order, and in the
// wrong one it never registers until the host restarts. So the icon watches the host itself and,
// when a host is present but the icon has not been shown after a grace time, registers a fresh
// indicator under a new id and makes the stuck one passive.

#include <gio/gio.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

#include "platform/gobject_ptr.h"

struct _AppIndicator;

namespace veltrin {

// One entry of a tray menu.
struct TrayMenuItem {
    std::string id;  // empty for a separator
    std::string label;

    bool is_separator() const { return id.empty(); }
};

// Starts, on a thread of its own, the work a tray icon needs that touches no GTK widget: loading
// the indicator library and writing the icon file. Start-up calls it before the window comes up;
// the TrayIndicator made later for the same id then only waits for the result. The pixels must
// stay valid for the life of the process (the launcher's icons are built in). Call it on the main
// thread before gtk_init: the object types the thread needs are registered here first, since two
// threads registering types at once during gtk_init can deadlock.
void prepare_tray_indicator(const std::string& id, int icon_width, int icon_height,
                            std::span<const unsigned char> icon_rgba);

class TrayIndicator {
  public:
    // Throws std::runtime_error when the indicator library cannot be loaded or the icon cannot be
    // written. The icon is given as RGBA pixels (not premultiplied) and written as a PNG into a
    // folder of its own that only this user can read.
    TrayIndicator(const std::string& id, const std::string& title, int icon_width, int icon_height,
                  std::span<const unsigned char> icon_rgba,
                  std::function<void(std::string_view item_id)> on_activate);
    ~TrayIndicator();
    TrayIndicator(const TrayIndicator&) = delete;
    TrayIndicator& operator=(const TrayIndicator&) = delete;

    // Sets the menu. The first call builds it; a later call with the same layout (the same
    // number of entries, separators in the same places) changes the entries' labels and ids in
    // place, so a tray host keeps the menu it holds and only sees the changed properties. A
    // different layout builds a new menu.
    void set_menu(const std::vector<TrayMenuItem>& items);

    // Whether a tray host shows the icon now.
    bool is_shown() const;

    // The folder that holds the icon file.
    const std::string& icon_folder() const { return icon_folder_; }

  private:
    struct Registration;

    void add_registration();
    void attach_menu(Registration& registration);
    void start_grace_timer();
    void on_grace_over();
    void on_shown_changed();

    static void on_item_activate(GtkMenuItem* item, gpointer self);
    static void on_connection_changed(_AppIndicator* indicator, gboolean connected, gpointer self);
    static void on_host_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
    static void on_host_vanished(GDBusConnection*, const gchar*, gpointer self);

    std::function<void(std::string_view)> on_activate_;
    std::string id_;
    std::string title_;
    std::string icon_file_;
    std::string icon_folder_;
    std::vector<TrayMenuItem> items_;
    // Every indicator made, the one in use last; the earlier ones are passive.
    std::vector<Registration> registrations_;
    guint host_watch_ = 0;
    guint grace_timer_ = 0;
    bool host_present_ = false;
    bool said_shown_ = false;
    bool said_not_shown_ = false;
};

}  // namespace veltrin
