#pragma once
// A stand-in StatusNotifierWatcher on the session bus, so a tray icon registers with the test the
// way it would with a desktop's tray, and helpers that read and click the icon's exported menu
// (com.canonical.dbusmenu). Serviced by the default main context.

#include <gio/gio.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veltrin::testing {

struct NotifierItem {
    std::string service;  // the unique bus name of the registering process
    std::string path;     // its StatusNotifierItem object
};

// How the stand-in answers. The default is a desktop's tray: a host registered, every item taken
// at once.
struct WatcherBehaviour {
    // What IsStatusNotifierHostRegistered says until register_host().
    bool host_registered = true;
    // Answers RegisterStatusNotifierItem with an error and lists nothing.
    bool refuse_items = false;
    // Holds each registration, answering it and listing its item only at answer_held(), as a
    // tray that answers late.
    bool hold_answers = false;
    // Lists the items it takes and announces them; a watcher that lists them in a form of its
    // own is one that does not, as far as an item can tell.
    bool list_items = true;
};

class NotifierWatcher {
  public:
    explicit NotifierWatcher(WatcherBehaviour behaviour = {});
    ~NotifierWatcher();
    NotifierWatcher(const NotifierWatcher&) = delete;
    NotifierWatcher& operator=(const NotifierWatcher&) = delete;

    bool owns_name() const { return owns_name_; }
    // The item that the process `pid` registered, if it has.
    std::optional<NotifierItem> item_of(const std::string& pid) const;
    // The RegisterStatusNotifierItem calls the process `pid` made, answered or not.
    int registrations_from(const std::string& pid) const;
    // A host registers, as a panel does when it starts: the property turns true and
    // StatusNotifierHostRegistered is sent.
    void register_host();
    // The host leaves: the property turns false and StatusNotifierHostUnregistered is sent. With
    // `readable` false the watcher then answers no call on its object, its properties included, as
    // one that is busy or going away.
    void unregister_host(bool readable);
    // Takes and answers the registrations held so far.
    void answer_held();
    GDBusConnection* connection() const { return connection_; }

  private:
    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar* property, GError**, gpointer self);
    void take_item(const NotifierItem& item, GDBusMethodInvocation* invocation);

    WatcherBehaviour behaviour_;
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    guint registration_ = 0;
    guint name_ = 0;
    bool owns_name_ = false;
    std::vector<NotifierItem> items_;
    std::vector<std::string> callers_;  // the bus name of each registration's caller
    // Registrations held, each with its invocation (one reference owned).
    std::vector<std::pair<NotifierItem, GDBusMethodInvocation*>> held_;
};

// A string or object-path property of the item (org.kde.StatusNotifierItem); empty on failure.
std::string item_property(GDBusConnection* connection, const NotifierItem& item, const char* name);

// The picture file that a tray host which looks icons up by name finds for the item: its
// IconName looked up in an icon theme with its IconThemePath appended to the theme's search path,
// as GTK-based hosts do. Empty when the name is a path or nothing is found.
std::string icon_found_by_name(GDBusConnection* connection, const NotifierItem& item);

struct MenuEntry {
    int id = 0;
    std::string label;  // "-" for a separator
};

// The visible top-level entries of the exported menu.
std::vector<MenuEntry> menu_entries(GDBusConnection* connection, const std::string& service,
                                    const std::string& menu_path);
std::string menu_text(const std::vector<MenuEntry>& entries);  // "Open Launcher|Open Web UI|-|..."

// Sends the "clicked" event for an entry, as a tray host does when the user chooses it.
void click_menu_entry(GDBusConnection* connection, const std::string& service,
                      const std::string& menu_path, int id);

}  // namespace veltrin::testing
