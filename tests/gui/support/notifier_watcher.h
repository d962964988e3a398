#pragma once
// A stand-in StatusNotifierWatcher on the session bus, so a tray icon registers with the test the
// way it would with a desktop's tray, and helpers that read and click the icon's exported menu
// (com.canonical.dbusmenu). Serviced by the default main context.

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

namespace veltrin::testing {

struct NotifierItem {
    std::string service;  // the unique bus name of the registering process
    std::string path;     // its StatusNotifierItem object
};

class NotifierWatcher {
  public:
    NotifierWatcher();
    ~NotifierWatcher();
    NotifierWatcher(const NotifierWatcher&) = delete;
    NotifierWatcher& operator=(const NotifierWatcher&) = delete;

    bool owns_name() const { return owns_name_; }
    // The item that the process `pid` registered, if it has.
    std::optional<NotifierItem> item_of(const std::string& pid) const;
    GDBusConnection* connection() const { return connection_; }

  private:
    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar* property, GError**, gpointer self);

    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    guint registration_ = 0;
    guint name_ = 0;
    bool owns_name_ = false;
    std::vector<NotifierItem> items_;
};

// A string or object-path property of the item (org.kde.StatusNotifierItem); empty on failure.
std::string item_property(GDBusConnection* connection, const NotifierItem& item, const char* name);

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
