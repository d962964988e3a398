#include "platform/tray_host_watch.h"

#include <spdlog/spdlog.h>

#include <map>
#include <mutex>
#include <utility>

#include "platform/main_queue.h"

namespace veltrin {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
// A watcher answers a property read in a few milliseconds; one that takes longer counts as having
// said nothing, so the icon does not count as shown.
constexpr int kReadTimeoutMs = 5000;
// How long a registration may wait for the watcher's answer: the bus's default call time-out,
// which the tray library's registration uses. Past it the library has given up on that call.
constexpr Clock::duration kRegistrationCallBound = std::chrono::seconds(25);

bool is_cancelled(const GErrorPtr& error) {
    return g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace

// What an asynchronous callback reaches the watch through; cleared when the watch goes, so a
// callback that comes later does nothing. Touched on the main thread only.
struct TrayHostWatch::Link {
    TrayHostWatch* watch = nullptr;
};

// The registrations this process sent and the watcher has not answered, by call serial. Shared
// with the bus connection's message filter, which runs on GLib's D-Bus thread.
struct TrayHostWatch::Calls {
    std::shared_ptr<Link> link;  // set before the filter is added, never changed
    std::mutex mutex;
    std::map<guint32, std::pair<std::string, Clock::time_point>> unanswered;
};

struct TrayHostWatch::PropertyRead {
    std::shared_ptr<Link> link;
    unsigned generation = 0;
};

// Sees, on the D-Bus thread, each registration call this process sends (the tray library's own
// calls among them, whose answers go to the library alone) and the answer that ends it, and hands
// both to the main thread. Lets every message through untouched.
GDBusMessage* TrayHostWatch::watch_registrations(GDBusConnection*, GDBusMessage* message,
                                                 gboolean incoming, gpointer data) {
    auto& calls = **static_cast<std::shared_ptr<Calls>*>(data);
    const GDBusMessageType type = g_dbus_message_get_message_type(message);
    if (!incoming) {
        if (type != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
            g_strcmp0(g_dbus_message_get_interface(message), kWatcherInterface) != 0 ||
            g_strcmp0(g_dbus_message_get_member(message), "RegisterStatusNotifierItem") != 0)
            return message;
        GVariant* body = g_dbus_message_get_body(message);
        if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(s)")))
            return message;
        const gchar* item = nullptr;
        g_variant_get(body, "(&s)", &item);
        const std::string path = item;
        const Clock::time_point now = Clock::now();
        {
            std::lock_guard guard(calls.mutex);
            // A call the bus timed out is never answered: its entry goes once it is past bound.
            std::erase_if(calls.unanswered, [&](const auto& entry) {
                return now - entry.second.second > kRegistrationCallBound;
            });
            calls.unanswered[g_dbus_message_get_serial(message)] = {path, now};
        }
        post_to_main_loop([link = calls.link, path, now] {
            if (link->watch != nullptr)
                link->watch->on_registration_sent(path, now);
        });
        return message;
    }
    if (type != G_DBUS_MESSAGE_TYPE_METHOD_RETURN && type != G_DBUS_MESSAGE_TYPE_ERROR)
        return message;
    std::string path;
    {
        std::lock_guard guard(calls.mutex);
        const auto found = calls.unanswered.find(g_dbus_message_get_reply_serial(message));
        if (found == calls.unanswered.end())
            return message;
        path = std::move(found->second.first);
        calls.unanswered.erase(found);
    }
    const bool accepted = type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN;
    const gchar* sender = g_dbus_message_get_sender(message);
    post_to_main_loop([link = calls.link, path = std::move(path),
                       watcher = std::string(sender != nullptr ? sender : ""), accepted] {
        if (link->watch != nullptr)
            link->watch->on_registration_answered(path, watcher, accepted);
    });
    return message;
}

void TrayHostWatch::release_calls(gpointer data) {
    const std::unique_ptr<std::shared_ptr<Calls>> owned(static_cast<std::shared_ptr<Calls>*>(data));
}

TrayHostWatch::TrayHostWatch(std::function<void()> on_change)
    : on_change_(std::move(on_change)),
      link_(std::make_shared<Link>(Link{this})),
      calls_(std::make_shared<Calls>()),
      cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
    calls_->link = link_;
    // The tray library takes the same shared connection; nothing waits for it here, and until it
    // comes there is no icon to count as shown.
    g_bus_get(G_BUS_TYPE_SESSION, cancellable_.get(), on_bus,
              std::make_unique<std::shared_ptr<Link>>(link_).release());
}

TrayHostWatch::~TrayHostWatch() {
    link_->watch = nullptr;
    g_cancellable_cancel(cancellable_.get());
    if (name_watch_ != 0)
        g_bus_unwatch_name(name_watch_);
    if (watcher_signals_ != 0)
        g_dbus_connection_signal_unsubscribe(bus_.get(), watcher_signals_);
    if (property_signals_ != 0)
        g_dbus_connection_signal_unsubscribe(bus_.get(), property_signals_);
    if (filter_ != 0)
        g_dbus_connection_remove_filter(bus_.get(), filter_);
}

void TrayHostWatch::on_bus(GObject*, GAsyncResult* result, gpointer link_pointer) {
    const std::unique_ptr<std::shared_ptr<Link>> link(
        static_cast<std::shared_ptr<Link>*>(link_pointer));
    GErrorPtr error;
    auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
    TrayHostWatch* self = (*link)->watch;
    if (self == nullptr || is_cancelled(error))
        return;
    if (!bus) {
        spdlog::debug("No tray host can show the tray icon without the session bus: {}",
                      error.message());
        self->ready_ = true;
        self->changed();
        return;
    }
    self->start(std::move(bus));
}

void TrayHostWatch::start(GObjectPtr<GDBusConnection> connection) {
    bus_ = std::move(connection);
    GDBusConnection* bus = bus_.get();
    const gchar* unique = g_dbus_connection_get_unique_name(bus);
    unique_name_ = unique != nullptr ? unique : "";
    filter_ = g_dbus_connection_add_filter(
        bus, watch_registrations, std::make_unique<std::shared_ptr<Calls>>(calls_).release(),
        release_calls);
    // Any sender: a signal counts only from the watcher's present owner, which the name watch
    // tells, so one from a watcher that has just gone is not taken for its successor's.
    watcher_signals_ = g_dbus_connection_signal_subscribe(
        bus, nullptr, kWatcherInterface, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_watcher_signal, this, nullptr);
    property_signals_ = g_dbus_connection_signal_subscribe(
        bus, nullptr, kPropertiesInterface, "PropertiesChanged", kWatcherPath, kWatcherInterface,
        G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, this, nullptr);
    name_watch_ =
        g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       on_watcher_appeared, on_watcher_vanished, this, nullptr);
    ready_ = true;
    changed();
}

bool TrayHostWatch::item_accepted(const std::string& object_path) const {
    if (!watcher_present())
        return false;
    const auto answered = answered_.find(object_path);
    return lists_item(object_path) ||
           (answered != answered_.end() && answered->second == watcher_owner_);
}

bool TrayHostWatch::lists_item(const std::string& object_path) const {
    if (unique_name_.empty() || !watcher_present())
        return false;
    // Watchers list an item as its bus name followed by its object path; one that keeps the bus
    // name alone cannot tell this process's items apart, and any of them counts.
    return items_.contains(unique_name_ + object_path) || items_.contains(unique_name_);
}

bool TrayHostWatch::registration_pending(const std::string& object_path) const {
    const Clock::time_point now = Clock::now();
    const auto [first, last] = pending_.equal_range(object_path);
    for (auto entry = first; entry != last; ++entry) {
        if (now - entry->second < kRegistrationCallBound)
            return true;
    }
    return false;
}

void TrayHostWatch::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner,
                                        gpointer self_pointer) {
    auto* self = static_cast<TrayHostWatch*>(self_pointer);
    self->forget_watcher();
    self->watcher_owner_ = owner != nullptr ? owner : "";
    self->read_properties();
    self->changed();
}

void TrayHostWatch::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self_pointer) {
    auto* self = static_cast<TrayHostWatch*>(self_pointer);
    const bool was_present = self->watcher_present();
    self->forget_watcher();
    if (was_present)
        self->changed();
}

void TrayHostWatch::on_watcher_signal(GDBusConnection*, const gchar* sender, const gchar*,
                                      const gchar* interface, const gchar* signal,
                                      GVariant* parameters, gpointer self_pointer) {
    auto* self = static_cast<TrayHostWatch*>(self_pointer);
    if (!self->watcher_present() || g_strcmp0(sender, self->watcher_owner_.c_str()) != 0)
        return;
    if (g_strcmp0(interface, kPropertiesInterface) == 0) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)")))
            return;
        const GVariantPtr values(g_variant_get_child_value(parameters, 1));
        const GVariantPtr invalidated(g_variant_get_child_value(parameters, 2));
        self->apply_properties(values.get());
        if (g_variant_n_children(invalidated.get()) > 0)
            self->read_properties();
        self->changed();
        return;
    }
    const std::string name = signal;
    if (name == "StatusNotifierItemRegistered" || name == "StatusNotifierItemUnregistered") {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)")))
            return;
        const gchar* item = nullptr;
        g_variant_get(parameters, "(&s)", &item);
        if (name == "StatusNotifierItemRegistered") {
            self->items_.insert(item);
        } else {
            self->items_.erase(item);
            const std::string removed = item;
            if (removed == self->unique_name_)
                self->answered_.clear();
            else if (removed.starts_with(self->unique_name_ + "/"))
                self->answered_.erase(removed.substr(self->unique_name_.size()));
        }
        self->changed();
    } else if (name == "StatusNotifierHostRegistered") {
        self->host_registered_ = true;
        self->changed();
    } else if (name == "StatusNotifierHostUnregistered") {
        // The host counts as gone at once, so a close meanwhile does not hide the window to an
        // icon no one draws. Another host may still be there: the watcher's property says so, if
        // it can be read.
        self->host_registered_ = false;
        self->changed();
        self->read_properties();
    }
}

void TrayHostWatch::read_properties() {
    if (!bus_ || !watcher_present())
        return;
    g_dbus_connection_call(
        bus_.get(), watcher_owner_.c_str(), kWatcherPath, kPropertiesInterface, "GetAll",
        g_variant_new("(s)", kWatcherInterface), G_VARIANT_TYPE("(a{sv})"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kReadTimeoutMs, cancellable_.get(), on_properties,
        std::make_unique<PropertyRead>(PropertyRead{link_, owner_generation_}).release());
}

void TrayHostWatch::on_properties(GObject* bus, GAsyncResult* result, gpointer read_pointer) {
    const std::unique_ptr<PropertyRead> read(static_cast<PropertyRead*>(read_pointer));
    GErrorPtr error;
    const GVariantPtr reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
    TrayHostWatch* self = read->link->watch;
    if (self == nullptr || is_cancelled(error) || read->generation != self->owner_generation_)
        return;
    if (!reply) {
        spdlog::debug("The tray watcher's properties cannot be read: {}", error.message());
        return;
    }
    const GVariantPtr properties(g_variant_get_child_value(reply.get(), 0));
    self->apply_properties(properties.get());
    self->changed();
}

void TrayHostWatch::apply_properties(GVariant* properties) {
    gboolean host = FALSE;
    if (g_variant_lookup(properties, "IsStatusNotifierHostRegistered", "b", &host))
        host_registered_ = host != FALSE;
    GVariant* listed =
        g_variant_lookup_value(properties, "RegisteredStatusNotifierItems", G_VARIANT_TYPE("as"));
    if (listed == nullptr)
        return;
    const GVariantPtr owned(listed);
    items_.clear();
    GVariantIter iter;
    g_variant_iter_init(&iter, listed);
    const gchar* item = nullptr;
    while (g_variant_iter_next(&iter, "&s", &item))
        items_.insert(item);
}

void TrayHostWatch::on_registration_sent(const std::string& object_path, Clock::time_point sent) {
    const Clock::time_point now = Clock::now();
    std::erase_if(pending_,
                  [&](const auto& entry) { return now - entry.second > kRegistrationCallBound; });
    pending_.emplace(object_path, sent);
}

void TrayHostWatch::on_registration_answered(const std::string& object_path,
                                             const std::string& watcher, bool accepted) {
    const auto found = pending_.find(object_path);
    if (found != pending_.end())
        pending_.erase(found);
    if (accepted) {
        answered_[object_path] = watcher;
    } else if (const auto taken = answered_.find(object_path);
               taken != answered_.end() && taken->second == watcher) {
        answered_.erase(taken);
    }
    changed();
}

void TrayHostWatch::forget_watcher() {
    watcher_owner_.clear();
    ++owner_generation_;
    host_registered_ = false;
    items_.clear();
}

void TrayHostWatch::changed() const {
    if (on_change_)
        on_change_();
}

}  // namespace veltrin
