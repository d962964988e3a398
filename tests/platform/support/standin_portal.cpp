#include "platform/support/standin_portal.h"

#include <memory>
#include <stdexcept>

namespace veltrin::test_support {

namespace {

// Only one interface with one method: run registers `interfaces[0]`.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
  </interface>
</node>)xml";

// For example, sender ":1.42" and token "t" give ".../request/1_42/t".
std::string request_path(const std::string& sender, const std::string& token) {
    std::string name = sender.substr(sender.starts_with(':') ? 1 : 0);
    for (char& c : name) {
        if (c == '.')
            c = '_';
    }
    return "/org/freedesktop/portal/desktop/request/" + name + "/" + token;
}

// On failure it returns null and puts the GError's message in `problem`. MESSAGE_BUS_CONNECTION
// makes the new connection say Hello, so it gets a unique name.
GDBusConnection* connect_to_session_bus(std::string& problem) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) {
        problem = error->message;
        g_error_free(error);
        return nullptr;
    }
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (bus == nullptr) {
        problem = error->message;
        g_error_free(error);
    }
    return bus;
}

// The reply is dropped and errors are ignored. The floating `parameters` are consumed by the call.
void call_bus(GDBusConnection* bus, const char* method, GVariant* parameters) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply != nullptr)
        g_variant_unref(reply);
}

}  // namespace

StandinPortal::StandinPortal(Answer answer, std::string chosen_uri)
    : answer_(answer), chosen_uri_(std::move(chosen_uri)) {
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    thread_ = std::thread(&StandinPortal::run, this, std::move(ready));
    try {
        // Rethrows what run set. The thread is joined first, since destroying a joinable
        // std::thread calls std::terminate.
        started.get();
    } catch (...) {
        thread_.join();
        throw;
    }
}

StandinPortal::~StandinPortal() {
    // The callback is queued on `context_` and runs on the portal thread. `loop_` and `context_`
    // were written before the promise was set, so they are visible here.
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
}

// Returns a copy, because open_file appends on the portal thread.
std::vector<StandinPortal::Call> StandinPortal::calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
}

void StandinPortal::run(std::promise<void> ready) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // Pushed as thread default so method calls for the object registered below are dispatched on
    // this context.
    g_main_context_push_thread_default(context_);

    std::string problem;
    GDBusConnection* bus = connect_to_session_bus(problem);
    if (bus == nullptr) {
        g_main_context_pop_thread_default(context_);
        ready.set_exception(
            std::make_exception_ptr(std::runtime_error("no private bus: " + problem)));
        return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // Static because GDBus keeps the vtable's address for as long as the object stays registered.
    static const GDBusInterfaceVTable vtable = {
        &StandinPortal::on_method_call, nullptr, nullptr, {}};
    const guint object =
        g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop",
                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
    // DO_NOT_QUEUE: the name is ours before the test goes on.
    call_bus(bus, "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u));
    // Set only after RequestName has returned, so the constructor returns with the name owned.
    ready.set_value();

    g_main_loop_run(loop_);

    g_dbus_connection_unregister_object(bus, object);
    g_dbus_node_info_unref(node);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_main_context_pop_thread_default(context_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void StandinPortal::on_method_call(GDBusConnection* bus, const gchar*, const gchar*, const gchar*,
                                   const gchar*, GVariant* parameters,
                                   GDBusMethodInvocation* invocation, gpointer self) {
    // The interface has only OpenFile, so the method name goes unchecked.
    static_cast<StandinPortal*>(self)->open_file(bus, invocation, parameters);
}

void StandinPortal::open_file(GDBusConnection* bus, GDBusMethodInvocation* invocation,
                              GVariant* parameters) {
    const gchar* parent = nullptr;
    const gchar* title = nullptr;
    GVariant* options = nullptr;
    // `&s` borrows the strings from `parameters`; `@a{sv}` gives a new reference to `options`.
    g_variant_get(parameters, "(&s&s@a{sv})", &parent, &title, &options);

    Call call;
    call.parent_window = parent;
    call.title = title;
    // The token is used when the options carry no handle_token.
    std::string token = "t";
    GVariantIter iter;
    g_variant_iter_init(&iter, options);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        const std::string name = key;
        if (name == "directory" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
            call.directory = g_variant_get_boolean(value);
        } else if (name == "current_folder" &&
                   g_variant_is_of_type(value, G_VARIANT_TYPE_BYTESTRING)) {
            gsize size = 0;
            const auto* bytes =
                static_cast<const char*>(g_variant_get_fixed_array(value, &size, 1));
            // For example, the bytes "/tmp\0" (size 5) give "/tmp" with the flag set, while "/tmp"
            // without the NUL gives the same string with the flag clear.
            call.folder_nul_terminated = size > 0 && bytes[size - 1] == '\0';
            call.current_folder.assign(bytes, call.folder_nul_terminated ? size - 1 : size);
        } else if (name == "handle_token" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
            token = g_variant_get_string(value, nullptr);
        } else {
            // Unknown keys, and known keys of an unexpected type, both land here.
            call.other_options.push_back(name);
        }
        g_variant_unref(value);
    }
    g_variant_unref(options);
    {
        const std::lock_guard lock(mutex_);
        // Recorded before answering, so calls() sees every call whatever the answer.
        calls_.push_back(call);
    }

    if (answer_ == Answer::refuse) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownInterface", "No file chooser here");
        return;
    }
    const std::string sender = g_dbus_method_invocation_get_sender(invocation);
    const std::string handle = request_path(sender, token);
    // The handle goes back before any Response, so the caller knows the path before the signal is
    // emitted.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));

    if (answer_ == Answer::vanish) {
        // Gone a little later, while the picker waits for the answer.
        GSource* later = g_timeout_source_new(200);
        g_source_set_callback(
            later,
            [](gpointer data) {
                call_bus(static_cast<GDBusConnection*>(data), "ReleaseName",
                         g_variant_new("(s)", "org.freedesktop.portal.Desktop"));
                return G_SOURCE_REMOVE;
            },
            bus, nullptr);
        // Attached to `context_`, so the release runs on the portal thread.
        g_source_attach(later, context_);
        g_source_unref(later);
        return;
    }
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    // 2 stays for `close`.
    guint32 code = 2;
    if (answer_ == Answer::choose) {
        code = 0;
        const gchar* uris[] = {chosen_uri_.c_str(), nullptr};
        g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(uris, -1));
    } else if (answer_ == Answer::cancel) {
        code = 1;
    }
    // Sent only to the caller at the request path. g_variant_new consumes the builder.
    g_dbus_connection_emit_signal(bus, sender.c_str(), handle.c_str(),
                                  "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", code, &results), nullptr);
}

}  // namespace veltrin::test_support
