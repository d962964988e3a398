#include "platform/folder_picker.h"

#include <gio/gio.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

namespace veltrin {

namespace {

// How one picker ended. `unavailable` lets the next picker try.
enum class Outcome { chosen, cancelled, unavailable };

struct PickResult {
    Outcome outcome = Outcome::unavailable;
    std::filesystem::path folder;
};

struct GFreeDeleter {
    void operator()(void* memory) const { g_free(memory); }
};
struct GVariantDeleter {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct GMainContextDeleter {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};

using GText = std::unique_ptr<gchar, GFreeDeleter>;
using VariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;
using ContextPtr = std::unique_ptr<GMainContext, GMainContextDeleter>;

// An out-parameter for GLib calls that frees whatever error they leave behind.
class ErrorSlot {
  public:
    ~ErrorSlot() {
        if (error_ != nullptr)
            g_error_free(error_);
    }
    GError** out() { return &error_; }

  private:
    GError* error_ = nullptr;
};

// The private context is the thread default for as long as this lives, so the D-Bus callbacks
// below are delivered there and nowhere else: no other event of the thread runs meanwhile.
class ThreadDefaultContext {
  public:
    explicit ThreadDefaultContext(GMainContext* context) : context_(context) {
        g_main_context_push_thread_default(context_);
    }
    ~ThreadDefaultContext() { g_main_context_pop_thread_default(context_); }
    ThreadDefaultContext(const ThreadDefaultContext&) = delete;
    ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;

  private:
    GMainContext* context_;
};

// Closes the connection before letting it go: its subscriptions and its bus name end with the pick.
struct ClosingConnectionDeleter {
    void operator()(GDBusConnection* bus) const {
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ClosingConnectionDeleter>;

// A connection of our own to the session bus, so the shared connection of the rest of the
// process is left alone; none when there is no bus.
ConnectionPtr open_session_bus() {
    ErrorSlot error;
    const GText address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!address)
        return nullptr;
    return ConnectionPtr(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
}

// One signal subscription, ended with the object.
class SignalSubscription {
  public:
    SignalSubscription(GDBusConnection* bus, guint id) : bus_(bus), id_(id) {}
    ~SignalSubscription() { g_dbus_connection_signal_unsubscribe(bus_, id_); }
    SignalSubscription(const SignalSubscription&) = delete;
    SignalSubscription& operator=(const SignalSubscription&) = delete;

  private:
    GDBusConnection* bus_;
    guint id_;
};

// A watch on a bus name, ended with the object.
class NameWatch {
  public:
    explicit NameWatch(guint id) : id_(id) {}
    ~NameWatch() { g_bus_unwatch_name(id_); }
    NameWatch(const NameWatch&) = delete;
    NameWatch& operator=(const NameWatch&) = delete;

  private:
    guint id_;
};

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kHandleToken = "veltrin_folder_picker";

// What the wait on the portal has learnt so far.
struct PortalWait {
    bool done = false;
    PickResult result;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer data) {
    auto* wait = static_cast<PortalWait*>(data);
    if (wait->done || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
        return;
    guint32 response = 2;
    GVariant* results_raw = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results_raw);
    const VariantPtr results(results_raw);
    wait->done = true;
    if (response == 1) {
        wait->result.outcome = Outcome::cancelled;
        return;
    }
    if (response != 0)
        return;  // the portal could not show its dialog: let the next picker try
    const VariantPtr uris(
        g_variant_lookup_value(results.get(), "uris", G_VARIANT_TYPE_STRING_ARRAY));
    const gchar* first = nullptr;
    if (uris && g_variant_n_children(uris.get()) > 0)
        g_variant_get_child(uris.get(), 0, "&s", &first);
    if (first == nullptr) {
        wait->result.outcome = Outcome::cancelled;
        return;
    }
    ErrorSlot error;
    const GText path(g_filename_from_uri(first, nullptr, error.out()));
    if (!path)
        return;
    wait->result = {Outcome::chosen, std::filesystem::path(path.get())};
}

void on_portal_vanished(GDBusConnection*, const gchar*, gpointer data) {
    // The portal left (or never was) without answering: waiting longer would hang the launcher.
    static_cast<PortalWait*>(data)->done = true;
}

guint subscribe_response(GDBusConnection* bus, const char* request_path, PortalWait& wait) {
    return g_dbus_connection_signal_subscribe(bus, kPortalName, kRequest, "Response", request_path,
                                              nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &wait,
                                              nullptr);
}

// The request object the portal will answer on: known before the call, so the answer cannot
// arrive before we listen for it.
std::string expected_request_path(GDBusConnection* bus) {
    std::string sender = g_dbus_connection_get_unique_name(bus);
    if (!sender.empty() && sender.front() == ':')
        sender.erase(0, 1);
    for (char& c : sender) {
        if (c == '.')
            c = '_';
    }
    return std::string(kPortalPath) + "/request/" + sender + "/" + kHandleToken;
}

GVariant* open_file_arguments(const std::filesystem::path& start_folder) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(kHandleToken));
    g_variant_builder_add(&options, "{sv}", "directory", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&options, "{sv}", "current_folder",
                          g_variant_new_bytestring(start_folder.c_str()));
    return g_variant_new("(ssa{sv})", "", "", &options);
}

PickResult pick_with_portal(const std::filesystem::path& start_folder) {
    const ContextPtr context(g_main_context_new());
    const ThreadDefaultContext scope(context.get());
    const ConnectionPtr bus = open_session_bus();
    if (!bus)
        return {};

    PortalWait wait;
    const std::string expected_path = expected_request_path(bus.get());
    const SignalSubscription expected(bus.get(),
                                      subscribe_response(bus.get(), expected_path.c_str(), wait));

    ErrorSlot error;
    const VariantPtr reply(
        g_dbus_connection_call_sync(bus.get(), kPortalName, kPortalPath, kFileChooser, "OpenFile",
                                    open_file_arguments(start_folder), G_VARIANT_TYPE("(o)"),
                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
    if (!reply)
        return {};
    const gchar* handle = nullptr;
    g_variant_get(reply.get(), "(&o)", &handle);
    // Older portals chose the request path themselves.
    std::unique_ptr<SignalSubscription> returned;
    if (expected_path != handle)
        returned = std::make_unique<SignalSubscription>(
            bus.get(), subscribe_response(bus.get(), handle, wait));

    {
        const NameWatch watch(g_bus_watch_name_on_connection(bus.get(), kPortalName,
                                                             G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                                             on_portal_vanished, &wait, nullptr));
        while (!wait.done)
            g_main_context_iteration(context.get(), TRUE);
    }
    // Let the watch finish its own bookkeeping before the context goes.
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
    return wait.result;
}

// Runs a dialog program with an argument vector and reads the folder it prints.
PickResult pick_with_program(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    gchar* output_raw = nullptr;
    gint status = 0;
    ErrorSlot error;
    const gboolean started =
        g_spawn_sync(nullptr, argv.data(), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, &output_raw, nullptr, &status, error.out());
    const GText output(output_raw);
    if (!started || !WIFEXITED(status))
        return {};
    if (WEXITSTATUS(status) == 1)
        return {Outcome::cancelled, {}};
    if (WEXITSTATUS(status) != 0)
        return {};
    std::string folder = output ? output.get() : "";
    if (!folder.empty() && folder.back() == '\n')
        folder.pop_back();
    if (folder.empty())
        return {Outcome::cancelled, {}};
    return {Outcome::chosen, std::filesystem::path(folder)};
}

// An absolute path cannot be read as an option by the dialog programs.
std::filesystem::path absolute_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    return error ? std::filesystem::path("/") : absolute;
}

}  // namespace

std::optional<std::filesystem::path> pick_folder(const std::filesystem::path& start_folder) {
    const std::filesystem::path start = absolute_folder(start_folder);
    std::string with_slash = start.string();
    if (with_slash.back() != '/')
        with_slash += '/';

    PickResult result = pick_with_portal(start);
    if (result.outcome == Outcome::unavailable)
        result = pick_with_program(
            {"zenity", "--file-selection", "--directory", "--filename=" + with_slash});
    if (result.outcome == Outcome::unavailable)
        result = pick_with_program({"kdialog", "--getexistingdirectory", start.string()});
    if (result.outcome != Outcome::chosen)
        return std::nullopt;
    return result.folder;
}

}  // namespace veltrin
