#pragma once
// The D-Bus calls of GIO, opened when the folder picker first needs them rather than linked into
// the program. Only the picker talks D-Bus; GIO and the libraries it pulls in (mount, SELinux,
// block-device ids, GModule) would otherwise be loaded and set up by every start of a program that
// never shows a picker, veltrin-invoke above all. The desktop launcher has GIO loaded already
// (GTK needs it), so there the opening finds it in memory.

#include <gio/gio.h>

namespace veltrin {

struct GioBusCalls {
    decltype(&g_dbus_address_get_for_bus_sync) address_get_for_bus_sync;
    decltype(&g_dbus_connection_new_for_address_sync) connection_new_for_address_sync;
    decltype(&g_dbus_connection_close_sync) connection_close_sync;
    decltype(&g_dbus_connection_get_unique_name) connection_get_unique_name;
    decltype(&g_dbus_connection_call_sync) connection_call_sync;
    decltype(&g_dbus_connection_signal_subscribe) connection_signal_subscribe;
    decltype(&g_dbus_connection_signal_unsubscribe) connection_signal_unsubscribe;
    decltype(&g_bus_watch_name_on_connection) watch_name_on_connection;
    decltype(&g_bus_unwatch_name) unwatch_name;
};

// GIO's D-Bus calls, the library opened by the first call (from any thread; the first call runs
// alone). Null when GIO cannot be opened; the first call decides for the whole run.
const GioBusCalls* gio_bus_calls();

}  // namespace veltrin
