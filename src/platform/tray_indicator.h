#pragma once
// A tray icon with a menu, as an application indicator. The indicator library is loaded when the
// first icon is built, so the launcher links nothing of it. Main thread only.
//
// The icon counts as shown only while the tray watcher has taken its item and says a host is
// registered (see TrayHostWatch): the library's own "connected" is true as soon as any watcher
// owns its name, also one with no host behind it or one that refused the item.
//
// The library's own registration with the tray host can be lost: its two asynchronous D-Bus
// callbacks (its bus connection, the host's name appearing) come in no fixed order, and in the
// wrong one it never registers until the host restarts. So when a watcher is present but has
// neither taken the item nor still owes an answer to its registration after a grace time, the
// icon registers a fresh indicator under a new id and makes the stuck one passive; once the fresh
// one is shown, the stuck ones are disposed, which takes their objects off the bus.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

#include "platform/gobject_ptr.h"
#include "platform/tray_host_watch.h"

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
    // Throws std::runtime_error when the indicator library cannot be loaded, TrayIconUnwritable
    // when the icon cannot be written anywhere. The icon is given as RGBA pixels (not
    // premultiplied) and written as a PNG into a folder of its own that only this user can read.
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

    // Whether a tray host shows the icon now: the watcher has taken the item of the indicator in
    // use and says a host is registered.
    bool is_shown() const;

    // The folder that holds the icon file.
    const std::string& icon_folder() const { return icon_folder_; }

  private:
    struct Registration;

    void add_registration();
    void attach_menu(Registration& registration);
    void release_stuck_registrations();
    void start_grace_timer();
    void on_grace_over();
    void on_host_changed();
    void say_not_shown();

    static void on_item_activate(GtkMenuItem* item, gpointer self);

    std::function<void(std::string_view)> on_activate_;
    std::string id_;
    std::string title_;
    std::string icon_name_;
    std::string icon_folder_;
    std::vector<TrayMenuItem> items_;
    // The indicators kept, the one in use last; the earlier ones are passive.
    std::vector<Registration> registrations_;
    // Indicators made in all, the disposed ones among them: the next one's id follows it.
    int made_ = 0;
    guint grace_timer_ = 0;
    bool was_shown_ = false;
    bool watcher_was_present_ = false;
    bool said_shown_ = false;
    bool said_not_shown_ = false;
    // Last, so it goes first: its callbacks reach the members above.
    std::unique_ptr<TrayHostWatch> host_;
};

}  // namespace veltrin
