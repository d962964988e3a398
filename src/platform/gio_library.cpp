#include "platform/gio_library.h"

#include <dlfcn.h>

#include <optional>

namespace veltrin {

namespace {

// GIO's soname since GLib 2.0; the headers the build uses describe it.
constexpr const char* kGioLibrary = "libgio-2.0.so.0";

template <typename Function>
bool find(void* library, const char* name, Function& out) {
    out = reinterpret_cast<Function>(::dlsym(library, name));
    return out != nullptr;
}

std::optional<GioBusCalls> open_gio() {
    // Never closed: GIO keeps threads and type registrations for the rest of the process.
    void* library = ::dlopen(kGioLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return std::nullopt;
    GioBusCalls calls{};
    const bool found =
        find(library, "g_dbus_address_get_for_bus_sync", calls.address_get_for_bus_sync) &&
        find(library, "g_dbus_connection_new_for_address_sync",
             calls.connection_new_for_address_sync) &&
        find(library, "g_dbus_connection_close_sync", calls.connection_close_sync) &&
        find(library, "g_dbus_connection_get_unique_name", calls.connection_get_unique_name) &&
        find(library, "g_dbus_connection_call_sync", calls.connection_call_sync) &&
        find(library, "g_dbus_connection_signal_subscribe", calls.connection_signal_subscribe) &&
        find(library, "g_dbus_connection_signal_unsubscribe",
             calls.connection_signal_unsubscribe) &&
        find(library, "g_bus_watch_name_on_connection", calls.watch_name_on_connection) &&
        find(library, "g_bus_unwatch_name", calls.unwatch_name);
    if (!found)
        return std::nullopt;
    return calls;
}

}  // namespace

const GioBusCalls* gio_bus_calls() {
    // A function-local static is initialised exactly once; a second caller waits for the first.
    static const std::optional<GioBusCalls> calls = open_gio();
    return calls ? &*calls : nullptr;
}

}  // namespace veltrin
