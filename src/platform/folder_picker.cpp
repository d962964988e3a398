#include "platform/folder_picker.h"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "common/os_error.h"
#include "platform/child_process.h"
#include "platform/gobject_ptr.h"

namespace veltrin {

namespace {

// How one picker ended. `unavailable` lets the next picker try.
enum class Outcome { chosen, cancelled, unavailable };

struct PickResult {
    Outcome outcome = Outcome::unavailable;
    std::filesystem::path folder;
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
class ConnectionPtr {
  public:
    ConnectionPtr(std::nullptr_t) {}
    explicit ConnectionPtr(GDBusConnection* bus) : bus_(GObjectPtr<GDBusConnection>::adopt(bus)) {}
    ConnectionPtr(ConnectionPtr&&) = default;
    ConnectionPtr& operator=(ConnectionPtr&&) = delete;
    ~ConnectionPtr() {
        if (bus_)
            g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
    }
    GDBusConnection* get() const { return bus_.get(); }
    explicit operator bool() const { return static_cast<bool>(bus_); }

  private:
    GObjectPtr<GDBusConnection> bus_;
};

// A connection of our own to the session bus, so the shared connection of the rest of the
// process is left alone; none when there is no bus.
ConnectionPtr open_session_bus() {
    GErrorPtr error;
    const GCharPtr address(
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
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
    const GVariantPtr results(results_raw);
    wait->done = true;
    // Any answer ends the pick: 1 is a cancel and 2 a dialog closed some other way (Escape, its
    // close button), and showing a second dialog after either would ask the user twice.
    wait->result.outcome = Outcome::cancelled;
    if (response != 0)
        return;
    const GVariantPtr uris(
        g_variant_lookup_value(results.get(), "uris", G_VARIANT_TYPE_STRING_ARRAY));
    const gchar* first = nullptr;
    if (uris && g_variant_n_children(uris.get()) > 0)
        g_variant_get_child(uris.get(), 0, "&s", &first);
    if (first == nullptr)
        return;
    GErrorPtr error;
    const GCharPtr path(g_filename_from_uri(first, nullptr, error.out()));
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
    const GMainContextPtr context(g_main_context_new());
    const ThreadDefaultContext scope(context.get());
    const ConnectionPtr bus = open_session_bus();
    if (!bus)
        return {};

    PortalWait wait;
    const std::string expected_path = expected_request_path(bus.get());
    const SignalSubscription expected(bus.get(),
                                      subscribe_response(bus.get(), expected_path.c_str(), wait));

    GErrorPtr error;
    const GVariantPtr reply(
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
    SpawnRequest request;
    request.program = arguments.front();
    request.arguments.assign(arguments.begin() + 1, arguments.end());
    request.search_path = true;
    request.input = ChildStream::discard;
    request.error = ChildStream::discard;
    std::optional<CapturedRun> run;
    try {
        run = run_and_capture(request);
    } catch (const OsError&) {
        return {};  // not installed or not runnable: the next picker may be
    }
    const std::optional<int> code = run->status.exit_code();
    if (!code)
        return {};
    if (*code == 1)
        return {Outcome::cancelled, {}};
    if (*code != 0)
        return {};
    std::string folder = std::move(run->output);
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
