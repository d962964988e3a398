#pragma once
// What the session bus says about the tray an icon of this process registers with: whether a
// StatusNotifierWatcher is there, whether it says a host is registered that draws the items it
// takes, which items of this process it has taken, and which registrations it has not answered
// yet. Main thread only.
//
// A watcher can own its name with no host behind it, refuse a registration, or answer it late, so
// "a watcher is there" says nothing about an icon on screen: only an item the watcher took, with a
// host registered, is.

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/gobject_ptr.h"

namespace veltrin {

class TrayHostWatch {
  public:
    // `on_change` runs on the main thread after any of the answers below may have changed.
    explicit TrayHostWatch(std::function<void()> on_change);
    ~TrayHostWatch();
    TrayHostWatch(const TrayHostWatch&) = delete;
    TrayHostWatch& operator=(const TrayHostWatch&) = delete;

    // Whether the session bus has answered (with a connection or a failure). From then on every
    // registration this process sends is seen, so an item is best made only after it.
    bool ready() const { return ready_; }
    bool watcher_present() const { return !watcher_owner_.empty(); }
    bool host_registered() const { return watcher_present() && host_registered_; }
    // Whether the present watcher has taken the item that this process exports at `object_path`:
    // it lists the item, or it answered the item's registration without an error and has not
    // announced its removal since (a watcher may list items in a form of its own).
    bool item_accepted(const std::string& object_path) const;
    // Whether a registration of that item went to the watcher and is still waiting for its
    // answer, within the time the call may take.
    bool registration_pending(const std::string& object_path) const;

  private:
    struct Link;
    struct Calls;
    struct PropertyRead;

    static GDBusMessage* watch_registrations(GDBusConnection*, GDBusMessage* message,
                                             gboolean incoming, gpointer calls);
    static void release_calls(gpointer calls);
    static void on_bus(GObject*, GAsyncResult* result, gpointer link);
    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner,
                                    gpointer self);
    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
    static void on_watcher_signal(GDBusConnection*, const gchar* sender, const gchar*,
                                  const gchar* interface, const gchar* signal, GVariant* parameters,
                                  gpointer self);
    static void on_properties(GObject* bus, GAsyncResult* result, gpointer read);

    void start(GObjectPtr<GDBusConnection> bus);
    void read_properties();
    void apply_properties(GVariant* properties);
    void on_registration_sent(const std::string& object_path,
                              std::chrono::steady_clock::time_point sent);
    void on_registration_answered(const std::string& object_path, const std::string& watcher,
                                  bool accepted);
    bool lists_item(const std::string& object_path) const;
    void forget_watcher();
    void changed() const;

    std::function<void()> on_change_;
    std::shared_ptr<Link> link_;
    std::shared_ptr<Calls> calls_;
    GObjectPtr<GCancellable> cancellable_;
    GObjectPtr<GDBusConnection> bus_;
    std::string unique_name_;
    guint filter_ = 0;
    guint name_watch_ = 0;
    guint watcher_signals_ = 0;
    guint property_signals_ = 0;
    bool ready_ = false;
    std::string watcher_owner_;
    // Counts watcher owners, so a reply to a read made of an earlier one is dropped.
    unsigned owner_generation_ = 0;
    bool host_registered_ = false;
    std::set<std::string> items_;
    // The watcher (by unique bus name) that last answered each item's registration without an
    // error, by item path; an answer counts only while that watcher is the present one.
    std::map<std::string, std::string> answered_;
    // Send times of the registrations still unanswered, by item path.
    std::multimap<std::string, std::chrono::steady_clock::time_point> pending_;
};

}  // namespace veltrin
