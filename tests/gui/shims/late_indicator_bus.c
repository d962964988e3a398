// Loaded into the launcher with LD_PRELOAD: the tray library's first session-bus callback comes
// only after its watch of the tray host has answered, as it can when GLib completes the
// connection on its worker thread under load. Held for that answer rather than for a fixed time,
// so the library loses its race on every start however slow the bus is to answer the watch.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gio/gio.h>
#include <string.h>

// A bound for a library that never watches the host: the launcher still comes up, only without
// the race this shim is for.
enum { kLongestHoldMs = 10000 };

struct Delivery {
    GAsyncReadyCallback callback;
    gpointer user_data;
    GAsyncResult* result;
};

// Both touched on the main loop's thread only: the library's callbacks run there.
static struct Delivery* held_delivery = NULL;
static int host_answered = 0;

static gboolean deliver(gpointer data) {
    struct Delivery* delivery = data;
    if (delivery != held_delivery)
        return G_SOURCE_REMOVE;  // delivered already
    held_delivery = NULL;
    delivery->callback(NULL, delivery->result, delivery->user_data);
    g_object_unref(delivery->result);
    g_free(delivery);
    return G_SOURCE_REMOVE;
}

static void hold(GObject* source, GAsyncResult* result, gpointer data) {
    (void)source;
    struct Delivery* delivery = data;
    delivery->result = g_object_ref(result);
    held_delivery = delivery;
    if (host_answered)
        g_idle_add(deliver, delivery);
    else
        g_timeout_add(kLongestHoldMs, deliver, delivery);
}

static int called_by_tray_library(const void* caller) {
    Dl_info info;
    return dladdr(caller, &info) != 0 && info.dli_fname != NULL &&
           strstr(info.dli_fname, "appindicator") != NULL;
}

void g_bus_get(GBusType bus_type, GCancellable* cancellable, GAsyncReadyCallback callback,
               gpointer user_data) {
    static int delayed = 0;
    void (*real)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer) = (void (*)(
        GBusType, GCancellable*, GAsyncReadyCallback, gpointer))dlsym(RTLD_NEXT, "g_bus_get");
    if (!delayed && called_by_tray_library(__builtin_return_address(0))) {
        delayed = 1;
        struct Delivery* delivery = g_new0(struct Delivery, 1);
        delivery->callback = callback;
        delivery->user_data = user_data;
        real(bus_type, cancellable, hold, delivery);
        return;
    }
    real(bus_type, cancellable, callback, user_data);
}

// The tray library's watch of the tray host, whose first answer releases the held connection.
struct Watch {
    GBusNameAppearedCallback appeared;
    GBusNameVanishedCallback vanished;
    gpointer user_data;
    GDestroyNotify free_user_data;
};

static void watch_appeared(GDBusConnection* connection, const gchar* name, const gchar* owner,
                           gpointer data) {
    struct Watch* watch = data;
    if (watch->appeared != NULL)
        watch->appeared(connection, name, owner, watch->user_data);
    host_answered = 1;
    if (held_delivery != NULL)
        g_idle_add(deliver, held_delivery);
}

static void watch_vanished(GDBusConnection* connection, const gchar* name, gpointer data) {
    struct Watch* watch = data;
    if (watch->vanished != NULL)
        watch->vanished(connection, name, watch->user_data);
}

static void free_watch(gpointer data) {
    struct Watch* watch = data;
    if (watch->free_user_data != NULL)
        watch->free_user_data(watch->user_data);
    g_free(watch);
}

guint g_bus_watch_name(GBusType bus_type, const gchar* name, GBusNameWatcherFlags flags,
                       GBusNameAppearedCallback appeared, GBusNameVanishedCallback vanished,
                       gpointer user_data, GDestroyNotify free_user_data) {
    guint (*real)(GBusType, const gchar*, GBusNameWatcherFlags, GBusNameAppearedCallback,
                  GBusNameVanishedCallback, gpointer, GDestroyNotify) =
        (guint(*)(GBusType, const gchar*, GBusNameWatcherFlags, GBusNameAppearedCallback,
                  GBusNameVanishedCallback, gpointer, GDestroyNotify))dlsym(RTLD_NEXT,
                                                                            "g_bus_watch_name");
    if (!called_by_tray_library(__builtin_return_address(0)))
        return real(bus_type, name, flags, appeared, vanished, user_data, free_user_data);
    struct Watch* watch = g_new0(struct Watch, 1);
    watch->appeared = appeared;
    watch->vanished = vanished;
    watch->user_data = user_data;
    watch->free_user_data = free_user_data;
    return real(bus_type, name, flags, watch_appeared, watch_vanished, watch, free_watch);
}
