// Loaded into the launcher with LD_PRELOAD: the tray library's first session-bus callback comes
// 300 ms late, as it can when GLib completes the connection on its worker thread under load. The
// library's watch of the tray host then answers first.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gio/gio.h>
#include <string.h>

struct Delivery {
    GAsyncReadyCallback callback;
    gpointer user_data;
    GAsyncResult* result;
};

static gboolean deliver(gpointer data) {
    struct Delivery* delivery = data;
    delivery->callback(NULL, delivery->result, delivery->user_data);
    g_object_unref(delivery->result);
    g_free(delivery);
    return G_SOURCE_REMOVE;
}

static void hold(GObject* source, GAsyncResult* result, gpointer data) {
    (void)source;
    struct Delivery* delivery = data;
    delivery->result = g_object_ref(result);
    g_timeout_add(300, deliver, delivery);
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
