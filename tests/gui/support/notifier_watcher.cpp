/*
 * Plays a desktop tray on the session bus. It claims the org.kde.StatusNotifierWatcher name,
 * serves the watcher interface at /StatusNotifierWatcher, and records which connections ask to
 * register items and which items it accepted. The behaviour flags decide whether registrations are
 * refused, held unanswered until answer_held, and listed in the RegisteredStatusNotifierItems
 * property and signal. Free functions then talk to a registered item directly: they read its
 * string properties, resolve its icon name through a GTK icon theme, and read or click its
 * dbusmenu entries. Every outgoing call is blocking with a 5 s time-out.
 */
#include "gui/support/notifier_watcher.h"

#include <gtk/gtk.h>

#include <memory>

namespace veltrin::testing {

namespace {

// The interface described here is the node's first and only one, which the constructor registers
// as interfaces[0].
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in" name="service"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in" name="service"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s" name="service"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s" name="service"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)";

using VariantPtr = std::unique_ptr<GVariant, decltype(&g_variant_unref)>;

// Errors are dropped: a failed call or a reply of another type than reply_type gives an empty
// pointer, which callers check. A null reply_type accepts any reply.
VariantPtr call(GDBusConnection* connection, const std::string& service, const std::string& path,
                const char* interface, const char* method, GVariant* parameters,
                const char* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, service.c_str(), path.c_str(), interface, method, parameters,
        reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    g_clear_error(&error);
    return VariantPtr(reply, g_variant_unref);
}

// Asks the bus daemon for the process that owns the name. A failure gives "0", and the result is
// decimal text so that it compares with pid strings.
std::string pid_of(GDBusConnection* connection, const std::string& service) {
    auto reply =
        call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
             "GetConnectionUnixProcessID", g_variant_new("(s)", service.c_str()), "(u)");
    guint32 owner = 0;
    if (reply)
        g_variant_get(reply.get(), "(u)", &owner);
    return std::to_string(owner);
}

// "&s" borrows the string from the dictionary, and a missing key gives "".
std::string text_entry(GVariant* properties, const char* key) {
    const gchar* value = nullptr;
    if (g_variant_lookup(properties, key, "&s", &value) && value != nullptr)
        return value;
    return "";
}

}  // namespace

NotifierWatcher::NotifierWatcher(WatcherBehaviour behaviour) : behaviour_(behaviour) {
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Without a session bus every member stays zero or null, and the destructor checks each of
    // them.
    if (connection_ == nullptr)
        return;
    node_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
    registration_ =
        g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                          node_->interfaces[0], &vtable, this, nullptr, nullptr);
    // Owning the name completes later on the main loop, which sets owns_name_. There is no handler
    // for losing the name.
    name_ = g_bus_own_name_on_connection(
        connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
            static_cast<NotifierWatcher*>(self)->owns_name_ = true;
        },
        nullptr, this, nullptr);
}

NotifierWatcher::~NotifierWatcher() {
    // Held registrations get an error here so their callers are not left waiting for a reply that
    // would never come. These items never entered items_.
    for (const auto& [item, invocation] : held_) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NoReply",
                                                   "the tray went away");
    }
    if (name_ != 0)
        g_bus_unown_name(name_);
    if (registration_ != 0)
        g_dbus_connection_unregister_object(connection_, registration_);
    if (node_ != nullptr)
        g_dbus_node_info_unref(node_);
    if (connection_ != nullptr)
        g_object_unref(connection_);
}

void NotifierWatcher::on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                              const gchar* method, GVariant* parameters,
                              GDBusMethodInvocation* invocation, gpointer self_pointer) {
    auto* self = static_cast<NotifierWatcher*>(self_pointer);
    const gchar* argument = nullptr;
    // Both methods take a single string, so this one format fits either.
    g_variant_get(parameters, "(&s)", &argument);
    // Only item registrations are recorded; a host registration gets an empty reply and changes
    // nothing.
    if (g_strcmp0(method, "RegisterStatusNotifierItem") != 0) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    // The caller is recorded before any refusal, so registrations_from counts refused attempts
    // too.
    self->callers_.emplace_back(sender);
    if (self->behaviour_.refuse_items) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.AccessDenied", "this tray takes no items");
        return;
    }
    // The argument is either the item's object path or a bus name with the default path.
    const std::string given = argument != nullptr ? argument : "";
    // For example, ":1.42" sending "/Item" gives {":1.42", "/Item"}, while an argument ":1.50"
    // gives {":1.50", "/StatusNotifierItem"}.
    NotifierItem item = given.starts_with('/') ? NotifierItem{sender, given}
                                               : NotifierItem{given, "/StatusNotifierItem"};
    if (self->behaviour_.hold_answers) {
        // The invocation is kept without a reply, and the caller waits until answer_held or the
        // destructor answers it.
        self->held_.emplace_back(item, invocation);
        return;
    }
    self->take_item(item, invocation);
}

void NotifierWatcher::answer_held() {
    // held_ is emptied before the loop, and the held items are answered in the order they arrived.
    for (const auto& [item, invocation] : std::exchange(held_, {}))
        take_item(item, invocation);
}

void NotifierWatcher::take_item(const NotifierItem& item, GDBusMethodInvocation* invocation) {
    // The item is kept even when list_items is off, so item_of still finds it while the property
    // and signal leave it out.
    items_.push_back(item);
    if (behaviour_.list_items) {
        // Service and path joined with nothing between them, for example
        // ":1.42/StatusNotifierItem".
        const std::string announced = item.service + item.path;
        g_dbus_connection_emit_signal(
            connection_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
            "StatusNotifierItemRegistered", g_variant_new("(s)", announced.c_str()), nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void NotifierWatcher::register_host() {
    // The flag changes before the signal goes out, so a reader reacting to the signal sees the new
    // value.
    behaviour_.host_registered = true;
    g_dbus_connection_emit_signal(connection_, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierHostRegistered",
                                  nullptr, nullptr);
}

void NotifierWatcher::unregister_host(bool readable) {
    behaviour_.host_registered = false;
    g_dbus_connection_emit_signal(connection_, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierHostUnregistered",
                                  nullptr, nullptr);
    // Without readable, the object is unregistered so that later property reads fail. Zeroing
    // registration_ keeps the destructor from unregistering it a second time.
    if (!readable && registration_ != 0) {
        g_dbus_connection_unregister_object(connection_, registration_);
        registration_ = 0;
    }
}

// Each request is a separate entry in callers_, so one connection that registered twice counts 2.
// Each entry costs one blocking call to the bus daemon.
int NotifierWatcher::registrations_from(const std::string& pid) const {
    int count = 0;
    for (const std::string& caller : callers_)
        count += pid_of(connection_, caller) == pid ? 1 : 0;
    return count;
}

GVariant* NotifierWatcher::on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* property, GError**, gpointer self_pointer) {
    auto* self = static_cast<NotifierWatcher*>(self_pointer);
    // Any property other than these two falls through to the item list.
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
        return g_variant_new_boolean(self->behaviour_.host_registered);
    if (g_strcmp0(property, "ProtocolVersion") == 0)
        return g_variant_new_int32(0);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const NotifierItem& item : self->items_) {
        // With list_items off the array is empty, though items_ still holds the items.
        if (self->behaviour_.list_items)
            g_variant_builder_add(&items, "s", (item.service + item.path).c_str());
    }
    return g_variant_builder_end(&items);
}

// The first accepted item whose service is owned by the process `pid`, or none.
std::optional<NotifierItem> NotifierWatcher::item_of(const std::string& pid) const {
    for (const NotifierItem& item : items_) {
        if (pid_of(connection_, item.service) == pid)
            return item;
    }
    return std::nullopt;
}

std::string item_property(GDBusConnection* connection, const NotifierItem& item, const char* name) {
    auto reply = call(connection, item.service, item.path, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
    // A failed call gives "". Of the values that come back, only strings and object paths are
    // returned as text; any other type also gives "".
    if (!reply)
        return "";
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    VariantPtr owned(value, g_variant_unref);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
        return g_variant_get_string(value, nullptr);
    }
    return "";
}

std::string icon_found_by_name(GDBusConnection* connection, const NotifierItem& item) {
    const std::string name = item_property(connection, item, "IconName");
    const std::string folder = item_property(connection, item, "IconThemePath");
    // An empty name or one holding '/' gives "", so only a name that must go through a theme
    // lookup is resolved.
    if (name.empty() || name.find('/') != std::string::npos)
        return "";
    // A theme of its own, with the item's IconThemePath added when it has one, looked up at a
    // forced size of 22.
    std::unique_ptr<GtkIconTheme, decltype(&g_object_unref)> theme(gtk_icon_theme_new(),
                                                                   g_object_unref);
    if (!folder.empty())
        gtk_icon_theme_append_search_path(theme.get(), folder.c_str());
    std::unique_ptr<GtkIconInfo, decltype(&g_object_unref)> found(
        gtk_icon_theme_lookup_icon(theme.get(), name.c_str(), 22, GTK_ICON_LOOKUP_FORCE_SIZE),
        g_object_unref);
    if (!found || gtk_icon_info_get_filename(found.get()) == nullptr)
        return "";
    return gtk_icon_info_get_filename(found.get());
}

std::vector<MenuEntry> menu_entries(GDBusConnection* connection, const std::string& service,
                                    const std::string& menu_path) {
    std::vector<MenuEntry> entries;
    // Asks for the layout from root 0, with depth -1 and an empty property list.
    auto reply =
        call(connection, service, menu_path, "com.canonical.dbusmenu", "GetLayout",
             g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (!reply)
        return entries;
    // In the reply (u(ia{sv}av)), child 1 is the root's layout and that layout's child 2 is its
    // array of boxed children. Only the root's direct children are read.
    VariantPtr layout(g_variant_get_child_value(reply.get(), 1), g_variant_unref);
    VariantPtr children(g_variant_get_child_value(layout.get(), 2), g_variant_unref);
    const gsize count = g_variant_n_children(children.get());
    for (gsize i = 0; i < count; ++i) {
        VariantPtr boxed(g_variant_get_child_value(children.get(), i), g_variant_unref);
        VariantPtr child(g_variant_get_variant(boxed.get()), g_variant_unref);
        gint32 id = 0;
        g_variant_get_child(child.get(), 0, "i", &id);
        VariantPtr properties(g_variant_get_child_value(child.get(), 1), g_variant_unref);
        gboolean visible = TRUE;
        // An entry is skipped only when "visible" is present and false; a missing key counts as
        // visible.
        if (g_variant_lookup(properties.get(), "visible", "b", &visible) && !visible)
            continue;
        const bool separator = text_entry(properties.get(), "type") == "separator";
        // A separator is listed as "-" in place of a label.
        entries.push_back({id, separator ? "-" : text_entry(properties.get(), "label")});
    }
    return entries;
}

std::string menu_text(const std::vector<MenuEntry>& entries) {
    std::string text;
    for (const MenuEntry& entry : entries)
        text += (text.empty() ? "" : "|") + entry.label;
    return text;
}

void click_menu_entry(GDBusConnection* connection, const std::string& service,
                      const std::string& menu_path, int id) {
    // Sends a "clicked" event with int32 0 as data and a timestamp of 0. Any reply or error is
    // ignored.
    call(connection, service, menu_path, "com.canonical.dbusmenu", "Event",
         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
}

}  // namespace veltrin::testing
